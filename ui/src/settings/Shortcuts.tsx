// The shortcuts group of the section "quick": one recorder per hotkey action,
// or, where the desktop's portal owns the combinations, what it reports.

import { useEffect, useState, type KeyboardEvent } from "react";
import { comboFromKeyEvent, modifierLabel, parseDesktopTrigger, trackSuperKey, useDesktopHotkeys, useHotkeyOwner, useSelectionTools, type KeyPress } from "../bridge/desktop";
import { KeyCombo } from "../kit/kit";
import { classNames } from "../util/classNames";
import type { HotkeyAction, Hotkeys } from "../state/hotkeys";
import { pickText } from "../util/text";
import { useLanguage, useStore, useText } from "../state/store";
import { SettingsGroup, SettingsRow } from "./frame";
import { PastePermissionCard } from "./PastePermissionCard";

export const hotkeyActionLabels: Readonly<Record<HotkeyAction, [string, string]>> = Object.freeze({
  auto: ["Dịch (tự chọn ngôn ngữ đích)", "翻訳（翻訳先の言語を自動で判断）"],
  review: ["Kiểm tra câu đã viết", "書いた文をチェック"],
  reading: ["Xem cách đọc tiếng Nhật", "日本語の読み方を表示"],
  main: ["Mở cửa sổ chính", "メイン画面を開く"],
  subtitles: ["Bật / tắt phụ đề cuộc họp", "会議字幕のオン/オフ"],
});

/** The actions listed: the subtitles action only with meeting subtitles on. */
export function listedActions(meetingSubtitles: boolean): HotkeyAction[] {
  const all: HotkeyAction[] = ["auto", "review", "reading", "main", "subtitles"];
  return meetingSubtitles ? all : all.filter((a) => a !== "subtitles");
}

export type RecorderStep =
  | { kind: "stop" }
  | { kind: "continue" }
  | { kind: "toast"; text: string }
  | { kind: "save"; combo: string };

/** What one key press does while `action` is recording. */
export function recorderStep(
  e: KeyPress,
  action: HotkeyAction,
  hotkeys: Hotkeys,
  listed: readonly HotkeyAction[],
  language: string,
): RecorderStep {
  if (e.key === "Escape") return { kind: "stop" };
  const combo = comboFromKeyEvent(e);
  if (combo === null) return { kind: "continue" };
  // The produced combination decides, so a Super key that arrived without
  // the Meta flag still counts as a modifier.
  const mods = combo.split("+").slice(0, -1);
  if (!mods.some((m) => m === "Ctrl" || m === "Alt" || m === "Win")) {
    const sup = modifierLabel("Win");
    return {
      kind: "toast",
      text: pickText(language, `Phím tắt toàn cục cần có Ctrl, Alt hoặc ${sup}`, `ショートカットには Ctrl、Alt、${sup} のいずれかが必要です`),
    };
  }
  const other = listed.find((a) => a !== action && hotkeys[a] === combo);
  if (other) {
    const label = pickText(language, ...hotkeyActionLabels[other]);
    return { kind: "toast", text: pickText(language, `${combo} đang dùng cho "${label}"`, `${combo} は「${label}」で使用中です`) };
  }
  return { kind: "save", combo };
}

function Recorder({ action, label, recording, onRecord, onStop }: { action: HotkeyAction; label: string; recording: boolean; onRecord: () => void; onStop: () => void }) {
  const t = useText();
  const language = useLanguage();
  const { settings, updateSettings, showToast } = useStore();
  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (!recording) return;
    e.preventDefault();
    const step = recorderStep(e, action, settings.hotkeys, listedActions(settings.meetingSubtitles), language);
    if (step.kind === "stop") onStop();
    else if (step.kind === "toast") showToast(step.text);
    else if (step.kind === "save") {
      void updateSettings({ hotkeys: { ...settings.hotkeys, [action]: step.combo } });
      onStop();
    }
  };
  return (
    <button
      type="button"
      aria-label={t(`Phím tắt: ${label}`, `ショートカット: ${label}`)}
      data-recording={recording ? "" : undefined}
      onClick={onRecord}
      onBlur={() => recording && onStop()}
      onKeyDown={onKeyDown}
      className={classNames(
        "inline-flex h-8 min-w-[150px] items-center justify-center rounded-md border px-3",
        recording ? "border-accent bg-accent-soft text-[12.5px] text-accent" : "border-line bg-surface hover:bg-hover",
      )}
    >
      {recording ? t("Nhấn tổ hợp phím mới...", "新しい組み合わせを押してください…") : <KeyCombo combo={settings.hotkeys[action]} />}
    </button>
  );
}

export function DesktopHotkey({ text }: { text: string | undefined }) {
  const t = useText();
  const combo = text ? parseDesktopTrigger(text) : null;
  return (
    <span className="inline-flex h-8 min-w-[150px] items-center justify-center rounded-md border border-line bg-subtle px-3 text-[12.5px] text-ink-3">
      {combo ? <KeyCombo combo={combo} /> : text || t("Chưa đặt", "未設定")}
    </span>
  );
}

export function ShortcutsGroup() {
  const t = useText();
  const { settings } = useStore();
  const owner = useHotkeyOwner();
  const selectionTools = useSelectionTools();
  const desktop = useDesktopHotkeys();
  const [recording, setRecording] = useState<HotkeyAction | null>(null);
  useEffect(() => trackSuperKey(), []);
  const portal = owner === "portal";
  return (
    <SettingsGroup
      title={t("Phím tắt", "ショートカット")}
      hint={
        portal
          ? t(
              "Phím tắt hoạt động trong mọi ứng dụng. Đổi tổ hợp phím trong cài đặt phím tắt của hệ thống.",
              "どのアプリでも使えます。組み合わせはシステムのショートカット設定で変更します。",
            )
          : t("Phím tắt hoạt động trong mọi ứng dụng. Bấm vào một tổ hợp để đổi.", "どのアプリでも使えます。組み合わせをクリックすると変更できます。")
      }
      notice={selectionTools ? undefined : <PastePermissionCard />}
    >
      {listedActions(settings.meetingSubtitles).map((action) => {
        const label = pickText(settings.language, ...hotkeyActionLabels[action]);
        return (
          <SettingsRow key={action} label={label}>
            {portal ? (
              <DesktopHotkey text={desktop[action]} />
            ) : (
              <Recorder
                action={action}
                label={label}
                recording={recording === action}
                onRecord={() => setRecording(action)}
                onStop={() => setRecording((r) => (r === action ? null : r))}
              />
            )}
          </SettingsRow>
        );
      })}
    </SettingsGroup>
  );
}
