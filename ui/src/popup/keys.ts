// The popup's keys, read on its root element: what each key does depends on
// where the focus is (the reply box, the answer box, a menu) and on what the
// popup shows.

import type { KeyboardEvent } from "react";
import { keigoLevels, targetChoices, type Keigo, type ReadingMode, type Role } from "../state/lang";
import { nextReadingMode, type ReadingDisplay } from "./reading";

/** What the keys read and do. */
export interface PopupKeys {
  role: Role;
  keigo: Keigo;
  readingOnly: boolean;
  translation: boolean;
  windowError: boolean;
  source: string;
  target: string;
  /** The setting for Japanese readings (Ctrl+H goes to the next). */
  japaneseReading: ReadingMode;
  politenessApplies: boolean;
  done: boolean;
  answer: string;
  setSwitcherOpen: (open: (o: boolean) => boolean) => void;
  chooseKeigo: (level: Keigo) => void;
  replyPrimary: () => void;
  replySecondary: () => void;
  togglePin: () => void;
  setDisplay: (display: (d: ReadingDisplay) => ReadingDisplay) => void;
  chooseTarget: (target: string) => void;
  setReadingMode: (mode: ReadingMode) => void;
  copy: (text: string) => void;
  openComposer: () => void;
  primary: () => void;
}

function nextKeigo(k: Keigo): Keigo {
  return keigoLevels[(keigoLevels.indexOf(k) + 1) % keigoLevels.length];
}

function inTextField(el: EventTarget | null): boolean {
  return el instanceof HTMLElement && (el.tagName === "TEXTAREA" || el.tagName === "INPUT" || el.isContentEditable);
}

export function popupKeyDown(e: KeyboardEvent<HTMLElement>, popup: PopupKeys) {
  const { role, keigo, readingOnly, translation, windowError, source, target, politenessApplies, done, answer } = popup;
  const { setSwitcherOpen, chooseKeigo, replyPrimary, replySecondary, togglePin, setDisplay, chooseTarget, openComposer, primary } = popup;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const ctrl = e.ctrlKey;
  const composing = e.nativeEvent.isComposing;
  const stop = () => e.preventDefault();
  if (key === "Escape") return stop();
  const target_ = e.target as HTMLElement;
  if (target_.closest?.('[role="menu"]')) return;
  if (ctrl && key === "m") {
    stop();
    setSwitcherOpen((o) => !o);
    return;
  }
  const inReply = target_.dataset?.role === "reply";
  if (inReply) {
    if (composing) return;
    if (key === "Tab") {
      stop();
      chooseKeigo(nextKeigo(keigo));
    } else if (key === "Enter" && !e.shiftKey) {
      stop();
      if (ctrl) replySecondary();
      else replyPrimary();
    }
    return;
  }
  if (ctrl && key === "p") return (stop(), togglePin());
  if (ctrl && key === "h" && readingOnly) return (stop(), setDisplay((d) => (d === "kana" ? "furigana" : "kana")));
  if (ctrl && key === "l" && translation && !windowError && !readingOnly) {
    stop();
    const options = targetChoices(source);
    chooseTarget(options[(options.indexOf(target as never) + 1) % options.length]);
    return;
  }
  if (ctrl && key === "h" && target === "ja" && translation && !windowError) {
    stop();
    popup.setReadingMode(nextReadingMode(popup.japaneseReading));
    return;
  }
  const inAnswerBox = target_.dataset?.role === "draft";
  if (ctrl && key === "c" && !inAnswerBox && (window.getSelection()?.toString() ?? "") === "") {
    stop();
    if (done) popup.copy(answer);
    return;
  }
  if (key === "Tab" && !composing && politenessApplies) {
    stop();
    chooseKeigo(nextKeigo(keigo));
    return;
  }
  if (key === "Enter" && !e.shiftKey && !composing && (inAnswerBox || !inTextField(target_))) {
    stop();
    if (ctrl) {
      if (role === "read") openComposer();
    } else primary();
  }
}
