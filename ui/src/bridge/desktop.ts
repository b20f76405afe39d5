// Facts about the desktop session the pages run in: whether the X11 selection
// tools work, who owns the global shortcuts, which shortcuts the desktop
// bound, the key-combination recorder and the paste permission on Wayland.

import { useEffect, useState } from "react";
import { invoke, listen } from "./bridge";
import { pageStart } from "./start";
import { isPlainObject } from "../util/values";
import { pickText } from "../util/text";

export const platformName = "Linux";

/** The name of the desktop's secret store, in the interface language. */
export function keyStoreName(language: string): string {
  return pickText(
    language,
    "kho khóa của hệ thống (GNOME Keyring / KWallet)",
    "システムのキーリング（GNOME Keyring / KWallet）",
  );
}

/** How a modifier of a key-combination text is shown: the Win key is "Super". */
export function modifierLabel(name: string): string {
  return name === "Win" ? "Super" : name;
}

/** A program file name as a user may type it. */
export function isExeName(text: string): boolean {
  return /^[A-Za-z0-9_.+-]+$/.test(text);
}

export function stripExe(name: string): string {
  return name.replace(/\.exe$/i, "");
}

// ------------------------------------------------------------ session facts

export type HotkeyOwner = "gnome" | "portal" | null;

export interface SessionFacts {
  selectionTools: boolean;
  hotkeyOwner: HotkeyOwner;
}

const x11Facts: SessionFacts = { selectionTools: true, hotkeyOwner: null };
let factsAsked: Promise<SessionFacts> | null = null;
let factsKnown: SessionFacts | null = null;

function readFacts(answer: unknown): SessionFacts {
  if (!isPlainObject(answer)) return x11Facts;
  const owner = answer.hotkeyOwner;
  return {
    selectionTools: typeof answer.selectionTools === "boolean" ? answer.selectionTools : true,
    hotkeyOwner: owner === "gnome" || owner === "portal" ? owner : null,
  };
}

/** The facts of the page's start, when it has them. */
function startFacts(): SessionFacts | null {
  const platform = pageStart()?.platform;
  if (platform === undefined) return null;
  factsKnown ??= readFacts(platform);
  return factsKnown;
}

/**
 * The page's one `platform_info` answer (the page's start holds it where the
 * native side served the page); a failure reads as an X11 session.
 */
export function sessionFacts(): Promise<SessionFacts> {
  const known = startFacts();
  factsAsked ??= known ? Promise.resolve(known) : invoke<unknown>("platform_info").then(readFacts, () => x11Facts).then((f) => (factsKnown = f));
  return factsAsked;
}

function useSessionFacts(): SessionFacts {
  const [facts, setFacts] = useState<SessionFacts>(() => startFacts() ?? factsKnown ?? x11Facts);
  useEffect(() => {
    let live = true;
    void sessionFacts().then((f) => live && setFacts(f));
    return () => {
      live = false;
    };
  }, []);
  return facts;
}

export function useSelectionTools(): boolean {
  return useSessionFacts().selectionTools;
}

export function useHotkeyOwner(): HotkeyOwner {
  return useSessionFacts().hotkeyOwner;
}

// ------------------------------------------------------------ key recorder

const superKeys = new Set(["Meta", "Super", "Hyper", "OS"]);
const modifierKeys = new Set(["Control", "Alt", "Shift", "AltGraph", "Meta", "Super", "Hyper", "OS"]);
let superHeld = false;
let superTracking: (() => void) | null = null;

/**
 * Follows the Super key on the page's window ahead of every other handler:
 * some desktops deliver it without the Meta flag on the next key press.
 * Returns the operation that stops following it.
 */
export function trackSuperKey(target: Window = window): () => void {
  if (superTracking) return superTracking;
  const down = (e: KeyboardEvent) => {
    if (superKeys.has(e.key)) superHeld = true;
  };
  const up = (e: KeyboardEvent) => {
    if (superKeys.has(e.key)) superHeld = false;
  };
  // Only the window losing focus clears it, not focus moving between elements.
  const blur = (e: Event) => {
    if (!(e.target instanceof Node)) superHeld = false;
  };
  target.addEventListener("keydown", down, true);
  target.addEventListener("keyup", up, true);
  target.addEventListener("blur", blur, true);
  superTracking = () => {
    target.removeEventListener("keydown", down, true);
    target.removeEventListener("keyup", up, true);
    target.removeEventListener("blur", blur, true);
    superHeld = false;
    superTracking = null;
  };
  return superTracking;
}

export interface KeyPress {
  key: string;
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/**
 * The key-combination text of a key press ("Ctrl+Alt+J"), or null for a
 * modifier alone. Letters and digits follow the physical key, so any keyboard
 * layout gives the same text.
 */
export function comboFromKeyEvent(e: KeyPress): string | null {
  if (modifierKeys.has(e.key)) return null;
  let key: string;
  if (e.code.startsWith("Key")) key = e.code.slice(3);
  else if (e.code.startsWith("Digit")) key = e.code.slice(5);
  else if (Array.from(e.key).length === 1) key = e.key.toUpperCase();
  else key = e.key;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push("Ctrl");
  if (e.altKey) parts.push("Alt");
  if (e.shiftKey) parts.push("Shift");
  if (e.metaKey || superHeld) parts.push("Win");
  parts.push(key);
  return parts.join("+");
}

const desktopModifiers: Record<string, string> = {
  control: "Ctrl",
  primary: "Ctrl",
  ctrl: "Ctrl",
  alt: "Alt",
  shift: "Shift",
  super: "Win",
  logo: "Win",
  meta: "Win",
};

const BRACKET_FORM = /^(?:Press )?((?:<[A-Za-z0-9_]+>)+)(\S+)$/;
const PLAIN_FORM = /^((?:(?:Ctrl|Alt|Shift|Meta|Super)\+)+)(\S+)$/;

/** A shortcut description of the desktop ("Press <Control><Alt>j") as a key-combination text. */
export function parseDesktopTrigger(text: string): string | null {
  const trimmed = text.trim();
  const bracket = BRACKET_FORM.exec(trimmed);
  if (bracket) {
    const names = bracket[1].slice(1, -1).split("><");
    const mods: string[] = [];
    for (const name of names) {
      const lower = name.toLowerCase();
      if (!Object.hasOwn(desktopModifiers, lower)) return null;
      mods.push(desktopModifiers[lower]);
    }
    const key = Array.from(bracket[2]).length === 1 ? bracket[2].toUpperCase() : bracket[2];
    return [...mods, key].join("+");
  }
  const plain = PLAIN_FORM.exec(trimmed);
  if (plain) return plain[1].replace(/Meta|Super/, "Win") + plain[2];
  return null;
}

/** The shortcuts the desktop bound, by hotkey action; empty until known. */
export function useDesktopHotkeys(): Record<string, string> {
  const [map, setMap] = useState<Record<string, string>>({});
  useEffect(() => {
    let live = true;
    const take = (value: unknown) => {
      if (!live || !isPlainObject(value)) return;
      const next: Record<string, string> = {};
      for (const [action, text] of Object.entries(value)) if (typeof text === "string") next[action] = text;
      setMap(next);
    };
    invoke<unknown>("desktop_hotkeys").then(take, () => {});
    let unlisten: (() => void) | null = null;
    listen<unknown>("hotkeys:desktop", (e) => take(e.payload)).then(
      (un) => (live ? (unlisten = un) : un()),
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);
  return map;
}

// ------------------------------------------------------------ paste permission

let pasteValue: boolean | null = null;
const pasteUsers = new Set<(v: boolean) => void>();

function publishPaste(value: boolean): void {
  pasteValue = value;
  for (const user of pasteUsers) user(value);
}

/** Whether answers may be pasted into other applications; false while unknown. */
export function usePasteAllowed(): boolean {
  const [value, setValue] = useState(pasteValue ?? false);
  useEffect(() => {
    pasteUsers.add(setValue);
    if (pasteValue === null) {
      invoke<unknown>("paste_allowed").then(
        (v) => publishPaste(v === true),
        () => {},
      );
    } else {
      setValue(pasteValue);
    }
    return () => {
      pasteUsers.delete(setValue);
    };
  }, []);
  return value;
}

/** Asks the desktop for keyboard control; fails with the native error text. */
export async function pasteAllow(): Promise<void> {
  await invoke("paste_allow");
  publishPaste(true);
}

export async function pasteForget(): Promise<void> {
  await invoke("paste_forget");
  publishPaste(false);
}

/** Forgets the page-wide answers (for tests that start a fresh page). */
export function resetDesktopFacts(): void {
  factsAsked = null;
  factsKnown = null;
  pasteValue = null;
  pasteUsers.clear();
  superTracking?.();
}
