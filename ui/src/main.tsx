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
// while another window's page is waited for (a popup asked for at start); a
// page that is itself waited for has its turn with its document.
const root = document.getElementById("root")!;
const framed = root.firstElementChild !== null;
const turn = document.documentElement.dataset.turn === "given" ? null : pageTurn();
void Promise.all([framed && prepared, turn]).then(() =>
  createRoot(root).render(
    <StrictMode>
      <AppRoot />
    </StrictMode>,
  ),
);
