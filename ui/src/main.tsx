import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { trackSuperKey } from "./bridge/desktop";
import { AppRoot } from "./shell";

// Before any other handler: the key recorder needs to know when Super is down.
trackSuperKey();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
