// What the writing tab computes: the statistics answer read safely, which
// language is shown, the figures, and relative times of past events.

import type { IssueKind } from "../review/issues";
import { issueKinds } from "../review/issues";
import { localeTag, otherLanguage } from "../state/lang";
import { isPlainObject } from "../util/values";
import { pickText } from "../util/text";

export type WritingLang = "ja" | "vi";
export type Period = "30" | "90" | "all";

export interface WritingStats {
  lang: WritingLang;
  reviews: number;
  clean: number;
  kinds: { kind: IssueKind; count: number }[];
  repeated: { kind: IssueKind; wrong: string; fix: string; count: number }[];
  recent: { kind: IssueKind; wrong: string; fix: string; explanation: string; createdAt: number }[];
}

export interface WritingOverview {
  languages: WritingStats[];
}

export interface Advice {
  items: { title: string; advice: string; example: string }[];
  createdAt: number;
  stale: boolean;
}

const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
const s = (v: unknown) => (typeof v === "string" ? v : "");
const kind = (v: unknown): IssueKind => ((issueKinds as readonly unknown[]).includes(v) ? (v as IssueKind) : "other");
const list = (v: unknown) => (Array.isArray(v) ? v.filter(isPlainObject) : []);

function readStats(v: Record<string, unknown>): WritingStats | null {
  if (v.lang !== "ja" && v.lang !== "vi") return null;
  const reviews = n(v.reviews);
  return {
    lang: v.lang,
    reviews,
    clean: Math.min(n(v.clean), reviews),
    kinds: list(v.kinds).map((k) => ({ kind: kind(k.kind), count: n(k.count) })),
    repeated: list(v.repeated).map((r) => ({ kind: kind(r.kind), wrong: s(r.wrong), fix: s(r.fix), count: n(r.count) })),
    recent: list(v.recent).map((r) => ({ kind: kind(r.kind), wrong: s(r.wrong), fix: s(r.fix), explanation: s(r.explanation), createdAt: n(r.createdAt) })),
  };
}

/** A `writing_stats` answer; a missing language simply has no statistics. */
export function readOverview(v: unknown): WritingOverview | null {
  if (!isPlainObject(v) || !Array.isArray(v.languages)) return null;
  return { languages: list(v.languages).map(readStats).filter((x): x is WritingStats => x !== null) };
}

export function readAdvice(v: unknown): Advice | null {
  if (!isPlainObject(v)) return null;
  return {
    items: list(v.items).map((i) => ({ title: s(i.title), advice: s(i.advice), example: s(i.example) })),
    createdAt: n(v.createdAt),
    stale: v.stale === true,
  };
}

export function periodDays(period: Period): number | null {
  return period === "all" ? null : Number(period);
}

export function statsOf(overview: WritingOverview | null, lang: WritingLang): WritingStats | null {
  return overview?.languages.find((l) => l.lang === lang) ?? null;
}

/** The language shown: the user's pick, else the partner language unless only the user's own has reviews. */
export function shownLanguage(chosen: WritingLang | null, uiLanguage: string, overview: WritingOverview | null): WritingLang {
  if (chosen) return chosen;
  const own: WritingLang = uiLanguage === "ja" ? "ja" : "vi";
  const partner = otherLanguage(own) as WritingLang;
  const reviews = (l: WritingLang) => statsOf(overview, l)?.reviews ?? 0;
  return reviews(partner) === 0 && reviews(own) > 0 ? own : partner;
}

/** The share of sentences that needed no change, in whole per cent. */
export function cleanShare(clean: number, reviews: number): number {
  return reviews === 0 ? 0 : Math.round((clean / reviews) * 100);
}

/** Rounds halves towards positive infinity (-1.5 gives -1). */
const round = (x: number) => Math.floor(x + 0.5);

/** How long ago (or ahead) a time is, in words of the interface language. */
export function relativeTime(time: number, language: string, now: number = Date.now()): string {
  const minutes = round((time - now) / 60_000);
  if (Math.abs(minutes) < 1) return pickText(language, "vừa xong", "たった今");
  const f = new Intl.RelativeTimeFormat(localeTag(language), { numeric: "auto" });
  if (Math.abs(minutes) < 60) return f.format(minutes, "minute");
  const hours = round(minutes / 60);
  if (Math.abs(hours) < 24) return f.format(hours, "hour");
  const days = round(hours / 24);
  if (Math.abs(days) < 30) return f.format(days, "day");
  return f.format(round(days / 30), "month");
}
