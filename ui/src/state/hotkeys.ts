// The global hotkeys: one key combination per hotkey action, and the
// defaults a missing or broken entry reads as.

import { isPlainObject } from "../util/values";

export interface Hotkeys {
  auto: string;
  review: string;
  reading: string;
  main: string;
  subtitles: string;
}

export type HotkeyAction = keyof Hotkeys;
export const hotkeyActions: readonly HotkeyAction[] = ["auto", "review", "reading", "main", "subtitles"];

export const defaultHotkeys: Readonly<Hotkeys> = Object.freeze({
  auto: "Ctrl+Alt+J",
  review: "Ctrl+Alt+C",
  reading: "Ctrl+Alt+R",
  main: "Ctrl+Alt+M",
  subtitles: "Ctrl+Alt+P",
});

/** Each hotkey takes the stored entry unless it is missing or not a text. */
export function completeHotkeys(value: unknown): Hotkeys {
  const stored = isPlainObject(value) ? value : {};
  const out = { ...defaultHotkeys };
  for (const action of hotkeyActions) {
    const v = stored[action];
    if (typeof v === "string") out[action] = v;
  }
  return out;
}
