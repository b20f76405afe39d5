// A review answer read into a verdict, a list of issues and the difference
// between the user's sentence and the suggested one.

import { diffChars, diffWords, type DiffSegment } from "../kit/diff";
import type { Sections } from "../state/translate";

export type Verdict = "ok" | "suggest" | "error";
export type IssueKind = "grammar" | "politeness" | "natural" | "spelling" | "word_choice" | "other";
export type ReviewLanguage = "ja" | "vi";

export const issueKinds: readonly IssueKind[] = ["grammar", "politeness", "natural", "spelling", "word_choice", "other"];

/** At most this many issues are listed. */
export const MAX_ISSUES = 3;

export interface ReviewIssue {
  kind: IssueKind;
  wrong: string;
  fix: string;
  text: string;
}

export interface ReviewResult {
  verdict: Verdict;
  issues: ReviewIssue[];
  diff: DiffSegment[];
  suggestion: string;
  suggestionVi: string;
}

const aliases: Record<string, IssueKind> = {
  "ngữ pháp": "grammar",
  文法: "grammar",
  "kính ngữ": "politeness",
  "xưng hô": "politeness",
  敬語: "politeness",
  "tự nhiên": "natural",
  自然さ: "natural",
  "chính tả": "spelling",
  表記: "spelling",
  "dùng từ": "word_choice",
  語彙: "word_choice",
};

export function normalizeIssueKind(text: string): IssueKind {
  const key = text.trim().toLowerCase();
  if ((issueKinds as readonly string[]).includes(key)) return key as IssueKind;
  return Object.hasOwn(aliases, key) ? aliases[key] : "other";
}

const LIST_MARKER = /^\s*(?:[-•*]|\d+[.)])\s*/u;

export function parseReviewIssues(text: string): ReviewIssue[] {
  const out: ReviewIssue[] = [];
  for (const raw of text.split("\n")) {
    const line = raw.replace(LIST_MARKER, "").trim();
    if (line === "") continue;
    if (line.includes("||")) {
      const parts = line.split("||").map((p) => p.trim());
      let wrong = parts[1] ?? "";
      let fix = parts[2] ?? "";
      if (wrong === fix) wrong = fix = "";
      out.push({ kind: normalizeIssueKind(parts[0]), wrong, fix, text: parts.slice(3).join(" || ") });
      continue;
    }
    const colon = line.search(/[:：]/u);
    if (colon > 0 && colon < 20) {
      const kind = normalizeIssueKind(line.slice(0, colon));
      if (kind !== "other") {
        out.push({ kind, wrong: "", fix: "", text: line.slice(colon + 1).trim() });
        continue;
      }
    }
    out.push({ kind: "other", wrong: "", fix: "", text: line });
  }
  return out;
}

export function readVerdict(text: string): Verdict {
  const v = text.trim().toLowerCase();
  return v === "ok" || v === "error" ? v : "suggest";
}

export function buildReviewResult(reviewed: string, sections: Sections, language: ReviewLanguage): ReviewResult {
  const suggestion = sections.suggestion || reviewed;
  return {
    verdict: readVerdict(sections.verdict),
    issues: parseReviewIssues(sections.issues),
    diff: language === "ja" ? diffChars(reviewed, suggestion) : diffWords(reviewed, suggestion),
    suggestion,
    suggestionVi: sections.suggestionVi,
  };
}

const kindLabels: Record<IssueKind, [string, string]> = {
  grammar: ["Ngữ pháp", "文法"],
  politeness: ["Kính ngữ", "敬語"],
  natural: ["Tự nhiên", "自然さ"],
  spelling: ["Chính tả", "表記"],
  word_choice: ["Dùng từ", "語彙"],
  other: ["Khác", "その他"],
};

export function issueKindLabel(kind: IssueKind, reviewLanguage: string, userLanguage: string): string {
  const pair = kind === "politeness" && reviewLanguage === "vi" ? ["Xưng hô", "呼び方"] : kindLabels[kind];
  return userLanguage === "ja" ? pair[1] : pair[0];
}

/** The language a review direction reviews. */
export function reviewLanguageOf(direction: string): ReviewLanguage {
  return direction === "review_vi" ? "vi" : "ja";
}

export function isReview(direction: string): boolean {
  return direction === "review_ja" || direction === "review_vi";
}
