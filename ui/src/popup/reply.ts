// The rules of the reply composer: which direction a typed reply takes, what
// is delivered, and whether the pasted text stays on the clipboard.

import { isMostlyJapanese, otherLanguage, replyDirection } from "../state/lang";
import { buildReviewResult, isReview, reviewLanguageOf, type ReviewResult } from "../review/issues";
import type { TranslationRun } from "./run";

export interface ReplyRequest {
  seq: number;
  text: string;
  purpose: "check" | "use";
  direction: string;
}

/** The direction of a reply text: a review when it is already in the partner's language. */
export function replyDirectionFor(text: string, language: string): string {
  const partner = otherLanguage(language);
  if (isMostlyJapanese(text) === (partner === "ja")) return partner === "ja" ? "review_ja" : "review_vi";
  return replyDirection(language);
}

export function needsTranslation(text: string, language: string): boolean {
  return replyDirectionFor(text.trim(), language) === replyDirection(language);
}

/** The pasted text stays on the clipboard when it is unknown whether it lands in the message box. */
export function keepOnClipboard(inMessageBox: boolean | null): boolean {
  return inMessageBox === null;
}

export interface ReplyDerived {
  busy: boolean;
  edited: boolean;
  isReview: boolean;
  review: ReviewResult | null;
  ready: boolean;
  useSuggestion: boolean;
  output: string | null;
}

export function deriveReply(req: ReplyRequest | null, run: TranslationRun, typed: string, keepOwn: boolean): ReplyDerived {
  if (!req) return { busy: false, edited: false, isReview: false, review: null, ready: false, useSuggestion: false, output: null };
  const settled = run.phase === "done" || run.phase === "error";
  const edited = typed.trim() !== req.text;
  const review = isReview(req.direction);
  const result = review && run.phase === "done" ? buildReviewResult(req.text, run.sections, reviewLanguageOf(req.direction)) : null;
  const ready = req.purpose === "check" && run.phase === "done" && !edited;
  const useSuggestion = ready && !!result && result.verdict !== "ok" && !keepOwn;
  const output = review ? (useSuggestion && result ? result.suggestion : req.text) : run.sections.translation;
  return { busy: !settled, edited, isReview: review, review: result, ready, useSuggestion, output };
}
