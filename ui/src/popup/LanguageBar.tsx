// The bar under the popup's header for a translation: from which language,
// into which (Ctrl+L goes to the next), and the reading menu for Japanese.

import { ArrowRight } from "lucide-react";
import { memo } from "react";
import { Segmented } from "../kit/kit";
import { languageName, targetChoices, type ReadingMode } from "../state/lang";
import { useLanguage, useText } from "../state/store";
import type { PopupHandlers } from "./handlers";
import { ReadingMenu } from "./reading";

export interface LanguageBarProps {
  source: string;
  target: string;
  readingMode: ReadingMode;
  on: PopupHandlers;
}

export const LanguageBar = memo(function LanguageBar({ source, target, readingMode, on }: LanguageBarProps) {
  const t = useText();
  const language = useLanguage();
  return (
    <div data-language-bar className="flex h-9 items-center gap-2 border-b border-line px-4">
      <span className="text-[12px] text-ink-2">{languageName(language, source)}</span>
      <ArrowRight size={12} aria-hidden className="text-ink-3" />
      <div title={t("Dịch sang (Ctrl+L)", "翻訳先の言語 (Ctrl+L)")}>
        <Segmented
          label={t("Dịch sang", "翻訳先の言語")}
          value={target}
          onChange={on.chooseTarget}
          options={targetChoices(source).map((l) => ({ value: l, label: languageName(language, l) }))}
        />
      </div>
      <div className="flex-1" />
      {target === "ja" && <ReadingMenu mode={readingMode} onChange={on.setReadingMode} />}
    </div>
  );
});
