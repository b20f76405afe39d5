// The section "general" (language, theme, start at login, blocked programs,
// the guide again) and the default politeness group closing the AI section.

import { X } from "lucide-react";
import { useState } from "react";
import { Button, inputField, pressable, Segmented, Toggle } from "../kit/kit";
import { classNames } from "../util/classNames";
import { keigoLabel, keigoLevels, UI_LANGUAGES, type UiLanguage } from "../state/lang";
import { useStore, useText } from "../state/store";
import { SettingsGroup, SettingsRow } from "./frame";

export function DefaultPolitenessGroup() {
  const t = useText();
  const { settings, updateSettings } = useStore();
  const label = t("Mức kính ngữ mặc định", "丁寧さ（既定）");
  return (
    <SettingsGroup title={t("Dịch", "翻訳")}>
      <SettingsRow label={label} hint={t("Dùng khi dịch câu bạn viết sang tiếng Nhật.", "ベトナム語で送るときの言葉づかいです。")}>
        <Segmented
          label={label}
          value={settings.defaultKeigo}
          options={keigoLevels.map((k) => ({ value: k, label: keigoLabel(k, settings.language) }))}
          onChange={(v) => void updateSettings({ defaultKeigo: v as typeof settings.defaultKeigo })}
        />
      </SettingsRow>
    </SettingsGroup>
  );
}

/** The blocked list after adding a typed name: trimmed, not blank, not there already. */
export function addBlockedApp(list: readonly string[], typed: string): string[] {
  const name = typed.trim();
  return name === "" || list.includes(name) ? [...list] : [...list, name];
}

function BlockedApps() {
  const t = useText();
  const { settings, updateSettings } = useStore();
  const [typed, setTyped] = useState("");
  const list = settings.blockedApps.filter((a): a is string => typeof a === "string");
  return (
    <div className="flex w-80 max-w-full flex-col gap-2">
      {list.length > 0 && (
        <div className="flex flex-wrap gap-1.5">
          {list.map((app, i) => (
            <span key={`${app}-${i}`} className="inline-flex items-center gap-1 rounded-full border border-line bg-surface py-0.5 pr-1 pl-2.5 text-[12.5px] text-ink">
              {app}
              <button
                type="button"
                aria-label={t(`Bỏ chặn ${app}`, `${app} の除外を解除`)}
                onClick={() => void updateSettings({ blockedApps: list.filter((a) => a !== app) })}
                className={classNames("inline-flex size-4 items-center justify-center rounded-full text-ink-3 hover:bg-hover hover:text-ink", pressable)}
              >
                <X size={11} aria-hidden />
              </button>
            </span>
          ))}
        </div>
      )}
      <form
        className="flex gap-2"
        onSubmit={(e) => {
          e.preventDefault();
          const next = addBlockedApp(list, typed);
          if (next.length !== list.length) void updateSettings({ blockedApps: next });
          setTyped("");
        }}
      >
        <input
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
          placeholder={t("vd: bitwarden", "例: bitwarden")}
          aria-label={t("Ứng dụng bị chặn", "除外するアプリ")}
          className={classNames(inputField, "min-w-0 flex-1")}
        />
        <Button type="submit" disabled={typed.trim() === ""}>
          {t("Thêm", "追加")}
        </Button>
      </form>
    </div>
  );
}

export function GeneralSection() {
  const t = useText();
  const { settings, updateSettings } = useStore();
  const languageLabel = t("Ngôn ngữ của bạn", "あなたの言語");
  const themeLabel = t("Chủ đề", "テーマ");
  const autostartLabel = t("Khởi động khi đăng nhập", "ログイン時に開始");
  const blockedHint = t(
    "Phím tắt và thanh thao tác không hoạt động trong các ứng dụng này.",
    "これらのアプリではショートカットとツールバーが動作しません。",
  );
  return (
    <>
      <SettingsGroup title={t("Ngôn ngữ", "言語")}>
        <SettingsRow
          label={languageLabel}
          hint={t(
            "Ngôn ngữ của app. Bạn đọc tin của bên kia và viết trả lời bằng ngôn ngữ này.",
            "アプリの表示言語です。相手のメッセージをこの言語で読み、この言語で返信を書きます。",
          )}
        >
          <Segmented
            label={languageLabel}
            value={settings.language}
            options={UI_LANGUAGES}
            onChange={(v) => void updateSettings({ language: v as UiLanguage })}
          />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title={t("Giao diện và hệ thống", "表示とシステム")}>
        <SettingsRow label={themeLabel}>
          <Segmented
            label={themeLabel}
            value={settings.theme}
            options={[
              { value: "system", label: t("Theo hệ thống", "システムに合わせる") },
              { value: "light", label: t("Sáng", "ライト") },
              { value: "dark", label: t("Tối", "ダーク") },
            ]}
            onChange={(v) => void updateSettings({ theme: v as typeof settings.theme })}
          />
        </SettingsRow>
        <SettingsRow label={autostartLabel}>
          <Toggle label={autostartLabel} checked={settings.autostart} onChange={(v) => void updateSettings({ autostart: v })} />
        </SettingsRow>
        <SettingsRow label={t("Ứng dụng bị chặn", "除外するアプリ")} hint={blockedHint}>
          <BlockedApps />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title={t("Trợ giúp", "ヘルプ")}>
        <SettingsRow
          label={t("Hướng dẫn ban đầu", "初期設定ガイド")}
          hint={t(
            "Làm lại các bước đầu: kết nối AI, thử dịch và chọn nơi thanh thao tác hiện.",
            "AIへの接続、翻訳のお試し、ツールバーを表示するアプリの選択をもう一度行います。",
          )}
        >
          <Button onClick={() => void updateSettings({ onboarded: false })}>{t("Xem lại", "もう一度見る")}</Button>
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
