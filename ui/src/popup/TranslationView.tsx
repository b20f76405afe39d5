// A translation's answer in the popup: streamed while it arrives; once done,
// in a box the user may edit when it is written for the partner, or with its
// furigana over it or its kana under it; and under an answer written for the
// partner, what it means when read back.

import type { ReactNode, RefObject } from "react";
import { LoadingLine, Section } from "../kit/sections";
import { languageName, type Role } from "../state/lang";
import { useLanguage, useText } from "../state/store";
import type { Sections } from "../state/translate";
import { FuriganaText, KanaBlock, type Reading } from "./reading";
import { StreamedText } from "./StreamedText";

export interface TranslationViewProps {
  sections: Sections;
  done: boolean;
  role: Role;
  target: string;
  /** The answer as the user may have edited it. */
  answer: string;
  onEdit: (text: string) => void;
  draftBox: RefObject<HTMLTextAreaElement | null>;
  /** The answer's reading when its furigana are shown. */
  furigana: Reading | null;
  /** The answer's kana when they are shown under it. */
  kana: string | null;
}

export function TranslationView({ sections, done, role, target, answer, onEdit, draftBox, furigana, kana }: TranslationViewProps) {
  const t = useText();
  const language = useLanguage();
  if (sections.translation === "") return <LoadingLine>{t("Đang dịch…", "翻訳中…")}</LoadingLine>;
  const showBack = role === "write" && sections.backTranslation !== "";
  let body: ReactNode;
  if (furigana) body = <FuriganaText reading={furigana} />;
  else if (role === "write" && done) body = answerBox();
  else body = <StreamedText text={sections.translation} caret={!done && !showBack} streaming={!done} lang={target} className="text-[15px] text-ink" />;
  return (
    <>
      <Section>{body}</Section>
      {kana !== null && <KanaBlock kana={kana} />}
      {showBack && (
        <Section className="bg-subtle">
          <div className="mb-1 text-[11.5px] font-semibold tracking-wide text-ink-3 uppercase">{t("Ý nghĩa khi đọc lại", "読み返したときの意味")}</div>
          <StreamedText text={sections.backTranslation} caret={!done} streaming={!done} lang={language} className="text-[13.5px] text-ink-2" />
        </Section>
      )}
    </>
  );

  function answerBox(): ReactNode {
    const name = languageName(language, target);
    return (
      <textarea
        ref={draftBox}
        data-role="draft"
        lang={target}
        value={answer}
        onChange={(e) => onEdit(e.target.value)}
        aria-label={language === "ja" ? `${name}訳（編集できます）` : `Bản ${name.replace("Tiếng", "tiếng")}, có thể sửa`}
        rows={1}
        className="w-full resize-none rounded-md border border-transparent bg-transparent text-[15px] text-ink hover:border-line focus:border-accent focus:outline-none"
      />
    );
  }
}
