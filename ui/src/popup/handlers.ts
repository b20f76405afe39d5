// What the popup's header, language bar and buttons do, handed to them by the
// popup in one object that keeps its identity while an answer streams.

import type { PointerEvent } from "react";
import type { Keigo, ReadingMode } from "../state/lang";
import type { AiRoute } from "../state/providers";
import type { ReadingDisplay } from "./reading";

export type PopupHandlers = {
  onHeaderDown: (e: PointerEvent<HTMLElement>) => void;
  setSwitcherOpen: (open: boolean) => void;
  pick: (route: AiRoute) => void;
  manage: () => void;
  reset: () => void;
  togglePin: () => void;
  close: () => void;
  chooseTarget: (target: string) => void;
  setDisplay: (display: ReadingDisplay) => void;
  setReadingMode: (mode: ReadingMode) => void;
  chooseKeigo: (level: Keigo) => void;
  primary: () => void;
  openComposer: () => void;
};
