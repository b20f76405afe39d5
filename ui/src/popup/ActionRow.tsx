// The buttons at the foot of the popup under an answer, by the popup's role,
// and the politeness choice of an answer written for the partner.

import { Check, Copy, Languages, Replace, Reply, Undo2 } from "lucide-react";
import { memo, type ReactNode } from "react";
import { Button, Kbd, Segmented } from "../kit/kit";
import { keigoLabel, keigoLevels, type Keigo, type roleOf } from "../state/lang";
import { useLanguage, useText } from "../state/store";
import type { PopupHandlers } from "./handlers";
import type { PopupRequest } from "./window";

export const Politeness = memo(function Politeness({ keigo, onChange }: { keigo: Keigo; onChange: (level: Keigo) => void }) {
  const t = useText();
  const language = useLanguage();
  return (
    <div title={t("Tab để đổi mức kính ngữ", "Tab で丁寧さを切り替え")} data-politeness>
      <Segmented
        label={t("Mức kính ngữ", "丁寧さ")}
        value={keigo}
        onChange={(v) => onChange(v as Keigo)}
        options={keigoLevels.map((k) => ({ value: k, label: keigoLabel(k, language) }))}
      />
    </div>
  );
});

export interface ActionRowProps {
  /** The popup's role, or "reading" for the reading-only view. */
  role: ReturnType<typeof roleOf> | "reading";
  origin: PopupRequest["origin"];
  done: boolean;
  /** The politeness level when its choice is offered. */
  politeness: Keigo | null;
  on: PopupHandlers;
}

/** The buttons under an answer (the composer draws its own). */
export const ActionRow = memo(function ActionRow({ role, origin, done, politeness, on }: ActionRowProps) {
  const t = useText();
  // The reading-only view's Translate is always ready; the others wait for the answer.
  const primary = (icon: ReactNode, label: string, ready = done) => (
    <Button size="sm" variant="accent" disabled={!ready} onClick={on.primary} data-action="primary">
      {icon}
      {label}
      <Kbd className="border-transparent bg-white/20 text-on-accent">↵</Kbd>
    </Button>
  );
  if (role === "reading") {
    return <div className="flex items-center justify-end gap-2 px-3 py-2">{primary(<Languages size={14} aria-hidden />, t("Dịch", "翻訳"), true)}</div>;
  }
  const composer = origin === "composer";
  let actions: ReactNode;
  if (role === "read") {
    actions = (
      <>
        <Button size="sm" onClick={on.openComposer} data-action="reply">
          <Reply size={14} aria-hidden />
          {t("Trả lời", "返信")}
          <Kbd>Ctrl+↵</Kbd>
        </Button>
        <div className="flex-1" />
        {primary(<Copy size={14} aria-hidden />, t("Sao chép", "コピー"))}
      </>
    );
  } else if (role === "write") {
    actions = (
      <>
        {politeness !== null && <Politeness keigo={politeness} onChange={on.chooseKeigo} />}
        <div className="flex-1" />
        {composer
          ? primary(<Replace size={14} aria-hidden />, t("Thay vào chat", "入力欄に貼り付け"))
          : primary(<Copy size={14} aria-hidden />, t("Sao chép", "コピー"))}
      </>
    );
  } else {
    actions = (
      <>
        <div className="flex-1" />
        <Button size="sm" onClick={on.close} data-action="keep">
          <Undo2 size={14} aria-hidden />
          {t("Giữ nguyên", "そのまま")}
        </Button>
        {composer
          ? primary(<Check size={14} aria-hidden />, t("Dùng đề xuất", "修正案を使う"))
          : primary(<Copy size={14} aria-hidden />, t("Sao chép đề xuất", "修正案をコピー"))}
      </>
    );
  }
  return <div className="flex items-center gap-2 px-3 py-2">{actions}</div>;
});
