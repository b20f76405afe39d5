import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./index.css";
import { currentWindow } from "./bridge/bridge";
import { trackSuperKey } from "./bridge/desktop";
import { checkSansFont } from "./fonts";
import { AppRoot, preparePage } from "./shell";

// Before any other handler: the key recorder needs to know when Super is down.
trackSuperKey();
const prepared = preparePage(currentWindow.label);
checkSansFont();

// A document that came with a frame of its page keeps it until the page's
// first render can draw the page itself in its place; any other renders at
// once.
const root = document.getElementById("root")!;
const framed = root.firstElementChild !== null;
void (framed ? prepared : Promise.resolve()).then(() =>
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  ),
);
