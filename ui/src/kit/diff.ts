// Difference between a written text and a suggested correction, by characters
// (Japanese) or by words and whitespace runs (Vietnamese). Reading the "same"
// and "del" pieces gives the written text; "same" and "ins" the suggestion.

export type DiffType = "same" | "del" | "ins";

export interface DiffSegment {
  text: string;
  type: DiffType;
}

/** Above this many UTF-16 code units a text is shown as one replacement. */
export const DIFF_LIMIT = 2000;

const WHITESPACE_RUNS = /[\s\uFEFF]+|[^\s\uFEFF]+/gu;
const TRAILING_WHITESPACE = /[\s\uFEFF]+$/u;

function charTokens(text: string): string[] {
  return Array.from(text);
}

function wordTokens(text: string): string[] {
  return text.match(WHITESPACE_RUNS) ?? [];
}

function push(out: DiffSegment[], type: DiffType, text: string): void {
  const last = out[out.length - 1];
  if (last && last.type === type) last.text += text;
  else out.push({ text, type });
}

function compare(a: string, b: string, tokenize: (t: string) => string[]): DiffSegment[] {
  if (a === b) return a === "" ? [] : [{ text: a, type: "same" }];
  if (a.length > DIFF_LIMIT || b.length > DIFF_LIMIT) {
    const out: DiffSegment[] = [];
    if (a !== "") out.push({ text: a, type: "del" });
    if (b !== "") out.push({ text: b, type: "ins" });
    return out;
  }
  const ta = tokenize(a);
  const tb = tokenize(b);
  const n = ta.length;
  const m = tb.length;
  const w = m + 1;
  // lcs[i*w + j]: length of the longest common token sequence of the suffixes
  // from i and from j. Lengths never exceed the limit, so 16 bits suffice.
  const lcs = new Uint16Array((n + 1) * w);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lcs[i * w + j] =
        ta[i] === tb[j] ? lcs[(i + 1) * w + j + 1] + 1 : Math.max(lcs[(i + 1) * w + j], lcs[i * w + j + 1]);
    }
  }
  const raw: DiffSegment[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (ta[i] === tb[j]) {
      push(raw, "same", ta[i]);
      i++;
      j++;
    } else if (lcs[(i + 1) * w + j] >= lcs[i * w + j + 1]) {
      push(raw, "del", ta[i]);
      i++;
    } else {
      push(raw, "ins", tb[j]);
      j++;
    }
  }
  for (; i < n; i++) push(raw, "del", ta[i]);
  for (; j < m; j++) push(raw, "ins", tb[j]);
  return foldShortRuns(raw);
}

/** Folds equal runs of at most one character between two changes into them. */
function foldShortRuns(segments: DiffSegment[]): DiffSegment[] {
  const out: DiffSegment[] = [];
  let del = "";
  let ins = "";
  const flush = () => {
    if (del !== "") out.push({ text: del, type: "del" });
    if (ins !== "") out.push({ text: ins, type: "ins" });
    del = "";
    ins = "";
  };
  segments.forEach((s, k) => {
    if (s.type === "same") {
      const inner = k > 0 && k < segments.length - 1;
      const betweenChanges = inner && segments[k - 1].type !== "same" && segments[k + 1].type !== "same";
      if (betweenChanges && Array.from(s.text).length <= 1) {
        del += s.text;
        ins += s.text;
      } else {
        flush();
        out.push({ ...s });
      }
    } else if (s.type === "del") {
      del += s.text;
    } else {
      ins += s.text;
    }
  });
  flush();
  return out;
}

export function diffChars(written: string, suggestion: string): DiffSegment[] {
  return compare(written, suggestion, charTokens);
}

export function diffWords(written: string, suggestion: string): DiffSegment[] {
  const out = compare(written, suggestion, wordTokens);
  // A replacement whose two sides end in the same whitespace keeps that
  // whitespace as unchanged text in front of the next equal piece.
  for (let k = 0; k + 2 < out.length; k++) {
    const [d, s, same] = [out[k], out[k + 1], out[k + 2]];
    if (d.type !== "del" || s.type !== "ins" || same.type !== "same") continue;
    const ws = d.text.match(TRAILING_WHITESPACE)?.[0] ?? "";
    if (ws === "" || !s.text.endsWith(ws)) continue;
    if (d.text.length <= ws.length || s.text.length <= ws.length) continue;
    d.text = d.text.slice(0, -ws.length);
    s.text = s.text.slice(0, -ws.length);
    same.text = ws + same.text;
  }
  return out;
}
