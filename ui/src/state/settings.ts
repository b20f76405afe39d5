// The settings object as the pages know it: its keys, defaults and the
// normalisation applied to every object that arrives from the native side.

import { pickText } from "../util/text";
import { isPlainObject, kindOf } from "../util/values";
import { completeHotkeys, defaultHotkeys, type Hotkeys } from "./hotkeys";
import type { Keigo, ReadingMode, UiLanguage } from "./lang";
import { aiProviders, apiProviders, isAiProvider, type AiProvider, type ApiProvider } from "./providers";
import { defaultQuickActions, normalizeAppRefs, normalizeQuickItems, type QuickActions } from "./quickActions";

export type Theme = "system" | "light" | "dark";

export interface StoreRating {
  times: number;
  lastMs: number;
  done: boolean;
}

export interface Settings {
  language: UiLanguage;
  theme: Theme;
  defaultKeigo: Keigo;
  model: string;
  aiProvider: AiProvider;
  codexModel: string;
  cloudModel: string;
  anthropicModel: string;
  openaiModel: string;
  geminiModel: string;
  openrouterModel: string;
  aiFallback: boolean;
  aiQuickModels: Record<ApiProvider, string[]>;
  hotkeys: Hotkeys;
  quickActions: QuickActions;
  glossaryPath: string;
  retentionMonths: number;
  autoUpdateCheck: boolean;
  telemetry: boolean;
  autostart: boolean;
  blockedApps: string[];
  hotkeysPaused: boolean;
  onboarded: boolean;
  trayNoticeShown: boolean;
  popupTipShown: boolean;
  storeRating: StoreRating;
  japaneseReading: ReadingMode;
  meetingSubtitles: boolean;
  /** Keys the pages do not know are kept and written back unchanged. */
  [key: string]: unknown;
}

/** "ja" when the webview's language is Japanese, otherwise "vi". */
export function systemLanguage(): UiLanguage {
  const tag = typeof navigator !== "undefined" ? (navigator.language ?? "") : "";
  return tag.toLowerCase().startsWith("ja") ? "ja" : "vi";
}

function makeDefaults(): Settings {
  return {
    language: systemLanguage(),
    theme: "system",
    defaultKeigo: "formal",
    model: "sonnet",
    aiProvider: "claude",
    codexModel: "",
    cloudModel: "",
    anthropicModel: "",
    openaiModel: "",
    geminiModel: "",
    openrouterModel: "",
    aiFallback: false,
    aiQuickModels: { anthropic: [], openai: [], gemini: [], openrouter: [] },
    hotkeys: { ...defaultHotkeys },
    quickActions: defaultQuickActions(),
    glossaryPath: "",
    retentionMonths: 3,
    autoUpdateCheck: true,
    telemetry: true,
    autostart: true,
    blockedApps: ["1password", "keepassxc"],
    hotkeysPaused: false,
    onboarded: false,
    trayNoticeShown: false,
    popupTipShown: false,
    storeRating: { times: 0, lastMs: 0, done: false },
    japaneseReading: "off",
    meetingSubtitles: false,
  };
}

export const settingsDefaults: Readonly<Settings> = Object.freeze(makeDefaults());

/** Keys that older versions wrote and the pages no longer keep. */
const droppedKeys = ["profilePrompt", "localModel", "localIdleMinutes"];

/** Keys whose value must be one of a few texts. */
const choices: Record<string, readonly string[]> = {
  language: ["vi", "ja"],
  theme: ["system", "light", "dark"],
  defaultKeigo: ["casual", "polite", "formal"],
  japaneseReading: ["off", "furigana", "kana"],
};

function completeQuickActions(value: unknown): QuickActions {
  const defaults = defaultQuickActions();
  const out: Record<string, unknown> = { ...defaults };
  if (isPlainObject(value)) {
    for (const [key, v] of Object.entries(value)) {
      const d = (defaults as unknown as Record<string, unknown>)[key];
      if (d === undefined || kindOf(v) === kindOf(d)) out[key] = v;
    }
  }
  if (!["all", "selected"].includes(out.appScope as string)) out.appScope = defaults.appScope;
  if (!["iconText", "iconOnly"].includes(out.display as string)) out.display = defaults.display;
  out.items = normalizeQuickItems(out.items);
  out.apps = normalizeAppRefs(out.apps);
  out.hiddenApps = normalizeAppRefs(out.hiddenApps);
  return out as unknown as QuickActions;
}

function completeQuickModels(value: unknown): Record<ApiProvider, string[]> {
  const stored = isPlainObject(value) ? value : {};
  const out = {} as Record<ApiProvider, string[]>;
  for (const p of apiProviders) {
    const list = stored[p];
    out[p] = Array.isArray(list) ? list.filter((m): m is string => typeof m === "string") : [];
  }
  return out;
}

/**
 * Completes a settings object with the defaults. Returns null when the value
 * is not an object at all, so the caller keeps what it has. A known key whose
 * value has the wrong kind (a text where a boolean belongs, a null, ...) reads
 * as its default; unknown keys are kept as they are.
 */
export function normalizeSettings(value: unknown): Settings | null {
  if (!isPlainObject(value)) return null;
  const out: Record<string, unknown> = makeDefaults();
  for (const [key, v] of Object.entries(value)) {
    if (droppedKeys.includes(key)) continue;
    if (!Object.hasOwn(settingsDefaults, key)) {
      out[key] = v;
      continue;
    }
    if (kindOf(v) !== kindOf(settingsDefaults[key])) continue;
    if (Object.hasOwn(choices, key) && !choices[key].includes(v as string)) continue;
    out[key] = v;
  }
  out.aiProvider = isAiProvider(value.aiProvider) ? value.aiProvider : aiProviders[0];
  out.hotkeys = completeHotkeys(value.hotkeys);
  out.quickActions = completeQuickActions(value.quickActions);
  out.aiQuickModels = completeQuickModels(value.aiQuickModels);
  return out as Settings;
}

/** The latest settings with every key of the change replacing its namesake. */
export function applyChange(settings: Settings, change: Partial<Settings>): Settings {
  return { ...settings, ...change };
}

/** How long a toast stays: 2.4 s, or 60 ms per UTF-16 code unit for long texts. */
export function toastDuration(text: string): number {
  return Math.max(2400, 60 * text.length);
}

/** The toast after a save whose hotkeys could not all be registered. */
export function failedHotkeysText(language: string, combos: string[]): string {
  return pickText(
    language,
    `Không đăng ký được ${combos.join(", ")}: ứng dụng khác đang dùng tổ hợp này`,
    `${combos.join("、")} を登録できません。別のアプリがこの組み合わせを使っています`,
  );
}

/** The toast after a failed save. */
export function saveFailedText(language: string, error: string): string {
  return `${pickText(language, "Không lưu được cài đặt", "設定を保存できません")}: ${error}`;
}
