import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { currentWindow, pageTurn } from "./bridge/bridge";
import { trackSuperKey } from "./bridge/desktop";
import { checkSansFont } from "./fonts";
import { AppRoot, preparePage } from "./shell";

// Before any other handler: the key recorder needs to know when Super is down.
trackSuperKey();
const prepared = preparePage(currentWindow.label);
checkSansFont();

// A document that came with a frame of its page keeps it until the page's
// first render can draw the page itself in its place. A first render waits
// while another window's page is waited for (a popup asked for at start).
const root = document.getElementById("root")!;
const framed = root.firstElementChild !== null;
void Promise.all([framed && prepared, pageTurn()]).then(() =>
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  ),
);
