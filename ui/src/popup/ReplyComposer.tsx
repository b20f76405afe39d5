// The reply composer's footer (text box, politeness, buttons) and its result
// block under the main view. The state lives in the popup.

import { Copy, Languages, Replace, SpellCheck } from "lucide-react";
import type { KeyboardEvent, ReactNode, RefObject } from "react";
import { Button, Kbd } from "../kit/kit";
import { classNames } from "../util/classNames";
import { LoadingLine, Section } from "../kit/sections";
import { ReviewView, VerdictBadge } from "../review/ReviewView";
import { reviewLanguageOf } from "../review/issues";
import { targetOf } from "../state/lang";
import { useLanguage, useText } from "../state/store";
import type { ReplyDerived, ReplyRequest } from "./reply";
import type { TranslationRun } from "./run";
import { StreamedText } from "./StreamedText";

export interface ReplyBoxProps {
  text: string;
  onText: (text: string) => void;
  onKeyDown: (e: KeyboardEvent<HTMLTextAreaElement>) => void;
  box: RefObject<HTMLTextAreaElement | null>;
  politeness: ReactNode;
  derived: ReplyDerived;
  canPaste: boolean;
  needsTranslation: boolean;
  onPrimary: () => void;
  onSecondary: () => void;
}

export function ReplyBox({ text, onText, onKeyDown, box, politeness, derived, canPaste, needsTranslation, onPrimary, onSecondary }: ReplyBoxProps) {
  const t = useText();
  const disabled = text.trim() === "" || derived.busy;
  let primary: [ReactNode, string];
  if (derived.ready) {
    const icon = canPaste ? <Replace size={14} aria-hidden /> : <Copy size={14} aria-hidden />;
    primary = canPaste
      ? [icon, derived.useSuggestion ? t("Thay bằng câu đã sửa", "修正案で置き換え") : t("Thay vào ô chat", "入力欄に貼り付け")]
      : [icon, derived.useSuggestion ? t("Sao chép câu đã sửa", "修正案をコピー") : t("Sao chép", "コピー")];
  } else {
    primary = needsTranslation ? [<Languages size={14} aria-hidden />, t("Dịch", "翻訳")] : [<SpellCheck size={14} aria-hidden />, t("Kiểm tra", "チェック")];
  }
  return (
    <div className="flex flex-col gap-2 p-3">
      <textarea
        ref={box}
        data-role="reply"
        rows={2}
        value={text}
        onChange={(e) => onText(e.target.value)}
        onKeyDown={onKeyDown}
        placeholder={t("Gõ câu trả lời bằng tiếng Việt hoặc tiếng Nhật (Shift+Enter xuống dòng)", "日本語またはベトナム語で返信を入力（Shift+Enter で改行）")}
        className="resize-none rounded-md border border-line bg-surface px-2.5 py-1.5 text-[13.5px] text-ink placeholder:text-ink-3 focus:border-accent focus:outline-none"
      />
      {/* At the popup's narrowest the buttons go under the politeness, still at the right. */}
      <div className="flex flex-wrap items-center justify-between gap-2">
        {politeness}
        <div className="ml-auto flex shrink-0 items-center gap-2">
        {!derived.ready && (
          <Button size="sm" disabled={disabled} onClick={onSecondary} data-action="reply-now">
            {canPaste ? <Replace size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
            {canPaste ? t("Thay ngay", "すぐ貼り付け") : t("Sao chép", "コピー")}
            <Kbd>Ctrl+↵</Kbd>
          </Button>
        )}
        <Button size="sm" variant="accent" disabled={disabled} onClick={onPrimary} data-action="reply-primary">
          {primary[0]}
          {primary[1]}
          <Kbd className="border-transparent bg-white/20 text-on-accent">↵</Kbd>
        </Button>
        </div>
      </div>
    </div>
  );
}

export interface ReplyResultProps {
  request: ReplyRequest;
  run: TranslationRun;
  derived: ReplyDerived;
  keepOwn: boolean;
  onKeepOwn: (keep: boolean) => void;
  errorView: ReactNode;
}

export function ReplyResult({ request, run, derived, keepOwn, onKeepOwn, errorView }: ReplyResultProps) {
  const t = useText();
  const language = useLanguage();
  let body: ReactNode;
  if (run.phase === "error") body = errorView;
  else if (request.purpose === "use") body = <LoadingLine>{t("Đang dịch câu trả lời…", "返信を翻訳中…")}</LoadingLine>;
  else if (derived.isReview) {
    const reviewLanguage = reviewLanguageOf(request.direction);
    body = (
      <>
        <Section className="flex items-center gap-1.5">
          <SpellCheck size={12} aria-hidden className="text-accent" />
          <span className="flex-1 text-[11.5px] font-semibold tracking-wide text-ink-3 uppercase">{t("Kiểm tra câu trả lời", "返信のチェック")}</span>
          {derived.review && <VerdictBadge direction={request.direction} verdict={derived.review.verdict} />}
        </Section>
        <ReviewView result={derived.review} streamed={run.sections.suggestion} language={reviewLanguage} />
        {derived.review && derived.review.verdict !== "ok" && (
          <Section>
            <label className="flex items-center gap-2 text-[13px] text-ink">
              <input type="checkbox" checked={keepOwn} onChange={(e) => onKeepOwn(e.target.checked)} data-keep-own />
              {t("Giữ nguyên câu của tôi, không dùng đề xuất", "修正案を使わず、自分の文のまま使う")}
            </label>
          </Section>
        )}
      </>
    );
  } else {
    const heading = (
      <div className="mb-1.5 flex items-center gap-1.5">
        <Languages size={12} aria-hidden className="text-accent" />
        <span className="text-[11.5px] font-semibold tracking-wide text-ink-3 uppercase">{t("Câu trả lời đã dịch", "翻訳した返信")}</span>
      </div>
    );
    const done = run.phase === "done";
    body =
      run.sections.translation === "" ? (
        <>
          <Section>{heading}</Section>
          <LoadingLine>{t("Đang dịch…", "翻訳中…")}</LoadingLine>
        </>
      ) : (
        <>
          <Section>
            {heading}
            <StreamedText text={run.sections.translation} caret={!done} streaming={!done} lang={targetOf(request.direction)} className="text-[15px] text-ink" />
          </Section>
          {done && run.sections.backTranslation !== "" && (
            <Section className="bg-subtle">
              <div className="mb-1 text-[11.5px] font-semibold tracking-wide text-ink-3 uppercase">{t("Ý nghĩa khi đọc lại", "読み返したときの意味")}</div>
              <p lang={language} className="text-[13.5px] whitespace-pre-wrap text-ink-2">
                {run.sections.backTranslation}
              </p>
            </Section>
          )}
        </>
      );
  }
  return (
    <div data-reply-result className={classNames("border-t border-line", derived.edited && "opacity-45")}>
      {body}
    </div>
  );
}
