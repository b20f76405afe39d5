// The app store of one window's page: its copy of the settings object, kept
// in step with the other windows, saved whole on every change, plus the small
// state several components of a page share (toast, main tab, glossary list).

import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { currentWindow, errorText, invoke, listen, type UnlistenFn } from "../bridge/bridge";
import { pageStart } from "../bridge/start";
import type { UiLanguage } from "./lang";
import {
  applyChange,
  failedHotkeysText,
  normalizeSettings,
  saveFailedText,
  settingsDefaults,
  toastDuration,
  type Settings,
} from "./settings";
import { isPlainObject } from "../util/values";
import { pickText } from "../util/text";

export type MainTab = "glossary" | "writing" | "meetings" | "settings";
export type SettingsSection = "ai" | "general" | "quick" | "subtitles" | "updates" | "data";

export const mainTabs: readonly MainTab[] = ["glossary", "writing", "meetings", "settings"];
export const settingsSections: readonly SettingsSection[] = ["ai", "general", "quick", "subtitles", "updates", "data"];

export interface GlossaryTerm {
  id: number;
  ja: string;
  vi: string;
  note: string;
  kind: "term" | "person";
}

export interface Toast {
  id: number;
  text: string;
}

export interface Store {
  settings: Settings;
  settingsReady: boolean;
  /** Saves a change; resolves with the native save's answer, or null when it failed. */
  updateSettings: (change: Partial<Settings>) => Promise<unknown>;
  toast: Toast | null;
  showToast: (text: string) => void;
  mainTab: MainTab;
  setMainTab: (tab: MainTab) => void;
  settingsSection: SettingsSection;
  setSettingsSection: (section: SettingsSection) => void;
  openMain: (tab?: MainTab, section?: SettingsSection) => void;
  glossary: GlossaryTerm[];
  setGlossary: (terms: GlossaryTerm[]) => void;
}

const StoreContext = createContext<Store | null>(null);

// The first read of the settings, when the page starts it before its first
// render (see `readSettingsEarly`); the store takes it over once.
let earlyRead: Promise<unknown> | null = null;

/**
 * Starts the store's first settings read at once, so that its answer is not
 * held up by the page's first render; the store, once mounted, takes this
 * read in place of its own.
 */
export function readSettingsEarly(): Promise<unknown> {
  const start = pageStart()?.settings;
  if (start !== undefined) return Promise.resolve(start);
  earlyRead ??= invoke<unknown>("settings_get");
  return earlyRead;
}

function readSettings(): Promise<unknown> {
  const answer = earlyRead ?? invoke<unknown>("settings_get");
  earlyRead = null;
  return answer;
}

export function useStore(): Store {
  const store = useContext(StoreContext);
  if (!store) throw new Error("useStore must be used inside StoreProvider");
  return store;
}

export function useLanguage(): UiLanguage {
  return useStore().settings.language;
}

/** A picker of an interface-language pair, new only when the language changes. */
export function useText(): (vi: string, ja: string) => string {
  const language = useLanguage();
  return useCallback((vi: string, ja: string) => pickText(language, vi, ja), [language]);
}

export interface StoreProviderProps {
  initialTab?: MainTab;
  children?: ReactNode;
}

export function StoreProvider({ initialTab = "glossary", children }: StoreProviderProps) {
  // The settings of the page's start are the store's first read.
  const [started] = useState(() => normalizeSettings(pageStart()?.settings));
  const [settings, setSettings] = useState<Settings>(started ?? (settingsDefaults as Settings));
  const [settingsReady, setSettingsReady] = useState(started !== null);
  const [toast, setToast] = useState<Toast | null>(null);
  const [mainTab, setMainTab] = useState<MainTab>(initialTab);
  const [settingsSection, setSettingsSection] = useState<SettingsSection>("ai");
  const [glossary, setGlossary] = useState<GlossaryTerm[]>([]);

  // The latest settings, so that calls in a row each build on the previous one.
  const latest = useRef<Settings>(started ?? (settingsDefaults as Settings));
  // Saving is held back until one read of the native object has answered:
  // changes made before then wait in `pending` and are laid over that read.
  // So a failed read can never overwrite the user's settings with defaults,
  // and the settings a document was served with, which another window may
  // have saved over since, are never saved back over the newer ones.
  const readOnce = useRef(false);
  const pending = useRef<Partial<Settings> | null>(null);
  // Callers of changes held in `pending`, told once their save has answered.
  const waiting = useRef<((answer: unknown) => void)[]>([]);
  // A page served with its settings reads them once more when it listens
  // (see the effect below); until then its changes wait too.
  const reading = useRef(started !== null);
  // The settings another window saved while a read was on its way: newer
  // than what that read may answer.
  const heard = useRef<Settings | null>(null);
  const alive = useRef(true);
  const toastTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const lastToastId = useRef(0);
  const label = useRef(currentWindow.label);

  const hold = useCallback((next: Settings) => {
    latest.current = next;
    setSettings(next);
  }, []);

  const showToast = useCallback((text: string) => {
    if (!alive.current) return;
    if (toastTimer.current) clearTimeout(toastTimer.current);
    const id = Math.max(Date.now(), lastToastId.current + 1);
    lastToastId.current = id;
    setToast({ id, text });
    toastTimer.current = setTimeout(() => {
      toastTimer.current = null;
      setToast((t) => (t && t.id === id ? null : t));
    }, toastDuration(text));
  }, []);

  const save = useCallback(
    (next: Settings): Promise<unknown> =>
      invoke<unknown>("settings_set", { value: next }).then(
        (saved) => {
          const failed = isPlainObject(saved) && Array.isArray(saved.failedHotkeys) ? saved.failedHotkeys : [];
          const combos = failed.filter((c): c is string => typeof c === "string");
          if (combos.length > 0) showToast(failedHotkeysText(next.language, combos));
          return saved ?? null;
        },
        (e: unknown) => {
          showToast(saveFailedText(next.language, errorText(e)));
          return null;
        },
      ),
    [showToast],
  );

  const release = useCallback((answer: Promise<unknown> | null) => {
    const told = waiting.current;
    waiting.current = [];
    for (const tell of told) {
      if (answer) void answer.then(tell);
      else tell(null);
    }
  }, []);

  const read = useCallback(() => {
    reading.current = true;
    heard.current = null;
    readSettings().then(
      (answer) => {
        reading.current = false;
        if (!alive.current) return;
        const stored = heard.current ?? normalizeSettings(answer);
        heard.current = null;
        if (stored) {
          readOnce.current = true;
          const change = pending.current;
          pending.current = null;
          const next = change ? applyChange(stored, change) : stored;
          // The same settings again (the usual answer to a page's catch-up
          // read) draw nothing anew.
          if (JSON.stringify(next) !== JSON.stringify(latest.current)) hold(next);
          release(change ? save(next) : null);
        } else release(null);
        setSettingsReady(true);
      },
      (e: unknown) => {
        reading.current = false;
        release(null);
        if (!alive.current) return;
        if (pending.current) showToast(saveFailedText(latest.current.language, errorText(e)));
        setSettingsReady(true);
      },
    );
  }, [hold, release, save, showToast]);

  const updateSettings = useCallback(
    (change: Partial<Settings>) => {
      const next = applyChange(latest.current, change);
      hold(next);
      if (readOnce.current) return save(next);
      pending.current = { ...pending.current, ...change };
      const answer = new Promise<unknown>((tell) => waiting.current.push(tell));
      if (!reading.current) read();
      return answer;
    },
    [hold, read, save],
  );

  useEffect(() => {
    alive.current = true;
    const unlisteners: UnlistenFn[] = [];
    let disposed = false;
    const keep = (p: Promise<UnlistenFn>) =>
      p.then(
        (un) => (disposed ? un() : unlisteners.push(un)),
        () => {},
      );

    const changes = listen<unknown>("settings:changed", (e) => {
      const payload = e.payload;
      if (!isPlainObject(payload) || payload.from === label.current) return;
      const stored = normalizeSettings(payload.settings);
      if (!stored) return;
      if (reading.current) heard.current = stored;
      hold(pending.current ? applyChange(stored, pending.current) : stored);
    });
    keep(changes);
    if (started === null) {
      if (!readOnce.current && !reading.current) read();
    } else if (!readOnce.current) {
      // The document's settings are those of the moment it was served: a
      // change saved since then, before this page listened, came as an event
      // it never heard. One read once it listens catches up with it, and the
      // page's own changes are saved over that read's answer.
      void changes.catch(() => {}).then(() => {
        if (alive.current) read();
      });
    }
    keep(
      listen<unknown>("ui:open-tab", (e) => {
        if (typeof e.payload !== "string") return;
        const [tab, section] = e.payload.split(":");
        if (!(mainTabs as readonly string[]).includes(tab)) return;
        setMainTab(tab as MainTab);
        if (section && (settingsSections as readonly string[]).includes(section)) {
          setSettingsSection(section as SettingsSection);
        }
      }),
    );

    return () => {
      disposed = true;
      alive.current = false;
      for (const un of unlisteners) un();
      if (toastTimer.current) clearTimeout(toastTimer.current);
      toastTimer.current = null;
    };
  }, [hold, read, started]);

  useEffect(() => {
    document.documentElement.lang = settings.language;
  }, [settings.language]);

  const openMain = useCallback((tab?: MainTab, section?: SettingsSection) => {
    if (tab) setMainTab(tab);
    if (section) setSettingsSection(section);
  }, []);

  const store = useMemo<Store>(
    () => ({
      settings,
      settingsReady,
      updateSettings,
      toast,
      showToast,
      mainTab,
      setMainTab,
      settingsSection,
      setSettingsSection,
      openMain,
      glossary,
      setGlossary,
    }),
    [settings, settingsReady, updateSettings, toast, showToast, mainTab, settingsSection, openMain, glossary],
  );

  return <StoreContext.Provider value={store}>{children}</StoreContext.Provider>;
}
