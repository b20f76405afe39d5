// The rows of the glossary tab (personal entries and the shared file's
// terms), their filters, the YAML snippet of one entry for the shared file,
// and the text of a shared-file error.

import type { GlossaryTerm } from "../state/store";
import { isPlainObject } from "../util/values";
import { pickText } from "../util/text";

export type GlossaryKind = "term" | "person";
export type GlossaryScope = "personal" | "project";

export interface GlossaryRow {
  id: string;
  ja: string;
  vi: string;
  note: string;
  kind: GlossaryKind;
  scope: GlossaryScope;
}

export interface TeamGlossary {
  path: string;
  project: string;
  terms: { ja: string; vi: string; note: string; kind: GlossaryKind }[];
  error: { kind: string; detail: string } | null;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const kindOf = (v: unknown): GlossaryKind => (v === "person" ? "person" : "term");

/** A `glossary_list` answer; entries not of its shape are left out. */
export function readGlossaryList(v: unknown): GlossaryTerm[] {
  if (!Array.isArray(v)) return [];
  const out: GlossaryTerm[] = [];
  for (const e of v) {
    if (!isPlainObject(e) || typeof e.id !== "number" || !Number.isSafeInteger(e.id)) continue;
    out.push({ id: e.id, ja: text(e.ja), vi: text(e.vi), note: text(e.note), kind: kindOf(e.kind) });
  }
  return out;
}

/** A `glossary_team` answer; null when it is not one. */
export function readTeamGlossary(v: unknown): TeamGlossary | null {
  if (!isPlainObject(v)) return null;
  const terms = Array.isArray(v.terms)
    ? v.terms.filter(isPlainObject).map((t) => ({ ja: text(t.ja), vi: text(t.vi), note: text(t.note), kind: kindOf(t.kind) }))
    : [];
  const error = isPlainObject(v.error) ? { kind: text(v.error.kind), detail: text(v.error.detail) } : null;
  return { path: text(v.path), project: text(v.project), terms: error ? [] : terms, error };
}

export function personalRows(terms: readonly GlossaryTerm[]): GlossaryRow[] {
  return terms.map((t) => ({ id: String(t.id), ja: t.ja, vi: t.vi, note: t.note, kind: t.kind, scope: "personal" }));
}

export function sharedRows(team: TeamGlossary | null): GlossaryRow[] {
  if (!team || team.path === "") return [];
  return team.terms.map((t, i) => ({ id: `team-${i}`, ...t, scope: "project" }));
}

/**
 * `next` with each row that equals one of `prev` (same id and texts)
 * replaced by that earlier object, and `prev` itself when nothing changed:
 * a reload that brings back the same entries draws nothing anew.
 */
export function keepRows(prev: readonly GlossaryRow[], next: GlossaryRow[]): readonly GlossaryRow[] {
  if (prev.length === 0) return next;
  const old = new Map(prev.map((r) => [r.id, r]));
  let same = prev.length === next.length;
  const out = next.map((r, i) => {
    const o = old.get(r.id);
    const keep = o && o.ja === r.ja && o.vi === r.vi && o.note === r.note && o.kind === r.kind && o.scope === r.scope ? o : r;
    if (keep !== prev[i]) same = false;
    return keep;
  });
  return same ? prev : out;
}

export interface GlossaryFilter {
  query: string;
  kind: "all" | GlossaryKind;
  scope: "all" | GlossaryScope;
  sharedInUse: boolean;
}

/** The search text as the filter uses it: trimmed and lower-cased. */
export function glossaryQuery(search: string): string {
  return search.trim().toLowerCase();
}

// The lower-cased Vietnamese text and note of each row, made once per row
// rather than on every keystroke of the search.
const folded = new WeakMap<GlossaryRow, readonly [string, string]>();
function foldedOf(r: GlossaryRow): readonly [string, string] {
  let f = folded.get(r);
  if (!f) {
    f = [r.vi.toLowerCase(), r.note.toLowerCase()];
    folded.set(r, f);
  }
  return f;
}

/** The rows that pass the scope, kind and text filters, in order. */
export function filterRows(rows: readonly GlossaryRow[], f: GlossaryFilter): GlossaryRow[] {
  return rows.filter((r) => {
    if ((f.sharedInUse && f.scope !== "all" && r.scope !== f.scope) || (f.kind !== "all" && r.kind !== f.kind)) return false;
    if (f.query === "" || r.ja.includes(f.query)) return true;
    const [vi, note] = foldedOf(r);
    return vi.includes(f.query) || note.includes(f.query);
  });
}

/** One item of the shared file's "terms" list, values written as JSON strings. */
export function glossarySnippet(row: Pick<GlossaryRow, "ja" | "vi" | "note" | "kind">): string {
  const lines = [`  - ja: ${JSON.stringify(row.ja)}`, `    vi: ${JSON.stringify(row.vi)}`];
  if (row.note !== "") lines.push(`    note: ${JSON.stringify(row.note)}`);
  if (row.kind === "person") lines.push("    kind: person");
  return lines.join("\n");
}

export function teamErrorText(error: { kind: string; detail: string }, language: string): string {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  const base =
    error.kind === "not_found"
      ? t("Không tìm thấy file", "ファイルが見つかりません")
      : error.kind === "bad_format"
        ? t("File không đúng định dạng YAML của glossary", "用語集の YAML 形式ではありません")
        : t("Không đọc được file", "ファイルを読み取れません");
  return error.detail !== "" ? `${base}: ${error.detail}` : base;
}
