// The quick bar's model, shared by the bar and its settings group: the
// settings record with its defaults and normalisation, the catalogue of the
// three actions, and the rules for comparing applications, turning the bar
// off in one and picking the buttons a bar shows.

import { Languages, SpellCheck } from "lucide-react";
import type { ComponentType } from "react";
import { classNames } from "../util/classNames";
import type { HotkeyAction } from "./hotkeys";

export type QuickActionId = "translate" | "review" | "reading";

export interface AppRef {
  exe: string;
  name: string;
}

export interface QuickItem {
  id: QuickActionId;
  enabled: boolean;
}

export interface QuickActions {
  enabled: boolean;
  appScope: "all" | "selected";
  apps: AppRef[];
  hiddenApps: AppRef[];
  display: "iconText" | "iconOnly";
  items: QuickItem[];
}

export const quickActionIds: readonly QuickActionId[] = ["translate", "review", "reading"];

export const defaultQuickApps: readonly AppRef[] = [
  { exe: "teams-for-linux", name: "Teams for Linux" },
  { exe: "slack", name: "Slack" },
];

export const defaultQuickItems: readonly QuickItem[] = quickActionIds.map((id) => ({ id, enabled: true }));

export function defaultQuickActions(): QuickActions {
  return {
    enabled: true,
    appScope: "all",
    apps: defaultQuickApps.map((a) => ({ ...a })),
    hiddenApps: [],
    display: "iconText",
    items: defaultQuickItems.map((i) => ({ ...i })),
  };
}

/**
 * Keeps the first entry of each known action in stored order, drops the rest,
 * and appends the missing actions enabled, in default order.
 */
export function normalizeQuickItems(stored: unknown): QuickItem[] {
  const out: QuickItem[] = [];
  const seen = new Set<string>();
  if (Array.isArray(stored)) {
    for (const entry of stored) {
      if (!entry || typeof entry !== "object") continue;
      const id = (entry as { id?: unknown }).id;
      if (typeof id !== "string" || !(quickActionIds as readonly string[]).includes(id) || seen.has(id)) continue;
      seen.add(id);
      const enabled = (entry as { enabled?: unknown }).enabled;
      out.push({ id: id as QuickActionId, enabled: typeof enabled === "boolean" ? enabled : true });
    }
  }
  for (const id of quickActionIds) if (!seen.has(id)) out.push({ id, enabled: true });
  return out;
}

/**
 * The application references of a stored list that the pages can use: those
 * with a text `exe` and a text `name`. Anything else (a hand-edited or older
 * entry) is dropped, and so is a list that is not a list.
 */
export function normalizeAppRefs(stored: unknown): AppRef[] {
  if (!Array.isArray(stored)) return [];
  return stored.filter(
    (entry): entry is AppRef =>
      !!entry && typeof entry === "object" && typeof (entry as AppRef).exe === "string" && typeof (entry as AppRef).name === "string",
  );
}

// ------------------------------------------------------------ the action catalogue

type IconType = ComponentType<{ size?: number; strokeWidth?: number; className?: string }>;

export interface KanaIconProps {
  size?: number;
  strokeWidth?: number;
  className?: string;
}

/** The reading action's icon: the kana "あ" drawn as text, sized like a line icon. */
export function KanaIcon({ size = 16, className }: KanaIconProps) {
  return (
    <span
      aria-hidden="true"
      lang="ja"
      className={classNames("inline-flex shrink-0 items-center justify-center leading-none font-semibold", className)}
      style={{ width: size, height: size, fontSize: size }}
    >
      あ
    </span>
  );
}

export interface QuickActionInfo {
  id: QuickActionId;
  /** Vietnamese and Japanese texts. */
  name: readonly [string, string];
  label: readonly [string, string];
  description: readonly [string, string];
  icon: IconType;
  primary: boolean;
  /** The entry of the settings key "hotkeys" whose combination the bar shows. */
  hotkey: HotkeyAction;
}

export const quickActionInfo: Readonly<Record<QuickActionId, QuickActionInfo>> = {
  translate: {
    id: "translate",
    name: ["Dịch", "翻訳"],
    label: ["Dịch", "翻訳"],
    description: [
      "Mở popup dịch; tự nhận ra ngôn ngữ của đoạn bôi đen (tiếng Nhật dịch sang Việt, tiếng Việt dịch sang Nhật).",
      "翻訳ポップアップを開きます。選択した文の言語を自動で判別して翻訳します（日本語とベトナム語）。",
    ],
    icon: Languages,
    primary: true,
    hotkey: "auto",
  },
  review: {
    id: "review",
    name: ["Kiểm tra câu", "文章チェック"],
    label: ["Kiểm tra", "チェック"],
    description: [
      "Kiểm tra câu bạn viết bằng chính ngôn ngữ đó (tiếng Nhật hoặc tiếng Việt) và đề xuất cách sửa.",
      "書いた文を、その言語（日本語またはベトナム語）のままチェックし、修正案を出します。",
    ],
    icon: SpellCheck,
    primary: false,
    hotkey: "review",
  },
  reading: {
    id: "reading",
    name: ["Cách đọc", "読み方"],
    label: ["Cách đọc", "読み方"],
    description: [
      "Chỉ hiện khi đoạn bôi đen có tiếng Nhật: xem cách đọc bằng furigana hoặc hiragana, không cần dịch.",
      "選択した文に日本語があるときだけ表示します。ふりがな・ひらがなで読み方を表示します（翻訳はしません）。",
    ],
    icon: KanaIcon,
    primary: false,
    hotkey: "reading",
  },
};

// ------------------------------------------------------------ rules

/** Two references name the same program when their file names match ignoring case. */
export function sameApp(a: { exe: string }, b: { exe: string }): boolean {
  return a.exe.toLowerCase() === b.exe.toLowerCase();
}

/** The record with the bar turned off in one application. */
export function hideQuickBarIn(record: QuickActions, app: AppRef): QuickActions {
  if (record.appScope === "selected") {
    return { ...record, apps: record.apps.filter((a) => !sameApp(a, app)) };
  }
  if (record.hiddenApps.some((a) => sameApp(a, app))) return record;
  return { ...record, hiddenApps: [...record.hiddenApps, { exe: app.exe, name: app.name }] };
}

/** The buttons a bar shows: enabled entries in order, without reading for a text known to hold no Japanese. */
export function visibleQuickActions(items: readonly QuickItem[], japanese: boolean | null): QuickActionId[] {
  return items.filter((i) => i.enabled && !(i.id === "reading" && japanese === false)).map((i) => i.id);
}
