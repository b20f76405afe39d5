// The header of the guide's choice pages: the title, its detail and the
// interface language, which switches the whole guide at once.

import type { ReactNode } from "react";
import { KeyCombo, Segmented } from "../kit/kit";
import { useStore } from "../state/store";
import { UI_LANGUAGES, type UiLanguage } from "../state/lang";
import type { Piece } from "./plan";

/** A row of text pieces, bold or soft where asked, key combinations as keys. */
export function Pieces({ pieces }: { pieces: readonly Piece[] }) {
  return (
    <>
      {pieces.map((p, i) =>
        "combo" in p ? (
          <KeyCombo key={i} combo={p.combo} />
        ) : p.tone === "bold" ? (
          <strong key={i} className="font-semibold text-ink">
            {p.text}
          </strong>
        ) : p.tone === "soft" ? (
          <span key={i} className="text-ink-2">
            {p.text}
          </span>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

export function GuideHeader({ title, detail }: { title: string; detail: ReactNode }) {
  const { settings, updateSettings } = useStore();
  return (
    <header className="flex items-start gap-4">
      <div className="min-w-0 flex-1">
        <h1 className="text-[19px] font-semibold text-ink">{title}</h1>
        <p data-detail className="mt-1 text-[13.5px] leading-relaxed text-ink-2">
          {detail}
        </p>
      </div>
      <Segmented
        label="Ngôn ngữ / 言語"
        value={settings.language}
        options={UI_LANGUAGES}
        onChange={(language) => void updateSettings({ language: language as UiLanguage })}
      />
    </header>
  );
}
