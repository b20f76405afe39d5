// The result of a review: the verdict, the suggestion with its changes marked
// against the user's sentence, the main issues and the suggestion's meaning.

import { ArrowRight } from "lucide-react";
import { classNames } from "../util/classNames";
import { LoadingLine, Section, SectionHeading } from "../kit/sections";
import { StreamedText } from "../popup/StreamedText";
import { useLanguage, useText } from "../state/store";
import { issueKindLabel, MAX_ISSUES, type ReviewIssue, type ReviewLanguage, type ReviewResult, type Verdict } from "./issues";

export interface ReviewViewProps {
  result: ReviewResult | null;
  streamed: string;
  language: ReviewLanguage;
}

export function ReviewView({ result, streamed, language }: ReviewViewProps) {
  const t = useText();
  const user = useLanguage();
  if (!result) {
    if (streamed !== "") {
      return (
        <>
          <Section>
            <SectionHeading>{t("Đề xuất", "修正案")}</SectionHeading>
            <StreamedText text={streamed} caret lang={language} className="text-[15px] text-ink" />
          </Section>
          <LoadingLine>{t("Đang tìm góp ý…", "指摘をまとめています…")}</LoadingLine>
        </>
      );
    }
    return (
      <LoadingLine>
        {language === "ja" ? t("Đang kiểm tra câu tiếng Nhật…", "日本語をチェック中…") : t("Đang kiểm tra câu tiếng Việt…", "ベトナム語をチェック中…")}
      </LoadingLine>
    );
  }
  const listed = result.issues.slice(0, MAX_ISSUES);
  const more = result.issues.length - listed.length;
  return (
    <div data-review-result={result.verdict}>
      {result.verdict === "ok" ? (
        <Section>
          <p className="text-[13.5px] text-good">
            {language === "ja"
              ? t("Câu đã tự nhiên và đúng kính ngữ, có thể gửi luôn.", "自然で敬語も正しい文です。このまま送れます。")
              : t("Câu đã tự nhiên và đúng, có thể gửi luôn.", "自然で正しい文です。このまま送れます。")}
          </p>
        </Section>
      ) : (
        <Section>
          <SectionHeading>{t("Đề xuất", "修正案")}</SectionHeading>
          <p lang={language} data-diff className="text-[15px] whitespace-pre-wrap break-words text-ink">
            {result.diff.map((s, i) =>
              s.type === "same" ? (
                <span key={i}>{s.text}</span>
              ) : s.type === "del" ? (
                <del key={i} className="text-bad decoration-bad/70">
                  {s.text}
                </del>
              ) : (
                <ins key={i} className="rounded-[3px] bg-good-soft text-good no-underline">
                  {s.text}
                </ins>
              ),
            )}
          </p>
          {result.suggestionVi !== "" && language !== user && (
            <p lang={user} data-meaning className="mt-2 border-t border-line pt-2 text-[13px] text-ink-2">
              {t("Nghĩa", "意味")}: {result.suggestionVi}
            </p>
          )}
        </Section>
      )}
      {listed.length > 0 && (
        <Section className="flex flex-col gap-2.5">
          <SectionHeading className="mb-0">{t("Góp ý chính", "主な指摘")}</SectionHeading>
          {listed.map((issue, i) => (
            <IssueRow key={i} n={i + 1} issue={issue} language={language} user={user} />
          ))}
          {more > 0 && (
            <p className="text-[12.5px] text-ink-3">
              {t(`Và ${more} góp ý nhỏ khác, đã được sửa trong đề xuất.`, `ほか ${more} 件の細かい指摘も修正案に反映済みです。`)}
            </p>
          )}
        </Section>
      )}
    </div>
  );
}

function IssueRow({ n, issue, language, user }: { n: number; issue: ReviewIssue; language: ReviewLanguage; user: string }) {
  const t = (vi: string, ja: string) => (user === "ja" ? ja : vi);
  const hasEdit = issue.wrong !== "" || issue.fix !== "";
  return (
    <div data-issue={issue.kind} className="flex gap-2 text-[13px] text-ink">
      <span className="flex size-[18px] shrink-0 items-center justify-center rounded-full bg-warn-soft text-[11px] font-bold text-warn">{n}</span>
      <div className="min-w-0 flex-1">
        <div className="flex flex-wrap items-center gap-1.5">
          <span className="rounded-sm bg-subtle px-1.5 text-[11.5px] font-semibold text-ink-2">{issueKindLabel(issue.kind, language, user)}</span>
          {issue.wrong !== "" && (
            <span lang={language} className="text-bad line-through">
              {issue.wrong}
            </span>
          )}
          {issue.wrong !== "" && issue.fix !== "" && <ArrowRight size={12} aria-label={t("sửa thành", "修正後")} className="text-ink-3" />}
          {issue.fix !== "" && (
            <span lang={language} className="rounded-[3px] bg-good-soft px-0.5 text-good">
              {issue.fix}
            </span>
          )}
          {!hasEdit && issue.text !== "" && <span>{issue.text}</span>}
        </div>
        {hasEdit && issue.text !== "" && <p className="mt-0.5 text-ink-2">{issue.text}</p>}
      </div>
    </div>
  );
}

export function VerdictBadge({ direction, verdict }: { direction: string; verdict: Verdict | null }) {
  const t = useText();
  if (!verdict) {
    return (
      <span data-verdict="" className="shrink-0 text-[12px] font-medium whitespace-nowrap text-ink-3">
        {direction === "review_vi" ? t("Kiểm tra VI", "ベトナム語チェック") : t("Kiểm tra JA", "日本語チェック")}
      </span>
    );
  }
  const look: Record<Verdict, [string, string, string]> = {
    ok: ["bg-good-soft text-good", "Ổn", "問題なし"],
    suggest: ["bg-warn-soft text-warn", "Nên sửa", "修正推奨"],
    error: ["bg-bad-soft text-bad", "Có lỗi", "誤りあり"],
  };
  const [cls, vi, ja] = look[verdict];
  return (
    <span data-verdict={verdict} className={classNames("shrink-0 rounded-full px-2 py-0.5 text-[12px] font-semibold whitespace-nowrap", cls)}>
      {t(vi, ja)}
    </span>
  );
}
