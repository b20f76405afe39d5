import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { currentWindow } from "./bridge/bridge";
import { trackSuperKey } from "./bridge/desktop";
import { checkSansFont } from "./fonts";
import { AppRoot, preparePage } from "./shell";

// Before any other handler: the key recorder needs to know when Super is down.
trackSuperKey();
preparePage(currentWindow.label);
checkSansFont();

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <AppRoot />
  </StrictMode>,
);
