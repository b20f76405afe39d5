// A text that arrives in pieces: each new tail is its own fading span; a text
// that became shorter (a new run) starts the spans again. A piece that begins
// inside the last letter (a combining mark after its base letter) goes to the
// span of that letter, so no letter is ever split between two elements.
//
// A long answer must not cost more per piece than a short one. Pieces whose
// fade is long over are folded, a batch at a time, into plain text nodes that
// never change again. And since a browser lays out a whole paragraph again
// when any of it changes, the lines that are complete are moved, at each fold,
// into blocks of their own in front: each holds exactly the lines it showed,
// so nothing moves on screen, and a new piece lays out only the last lines.
// A block ends with a forced break, so it may only end where a line of the
// paragraph ends: the place is taken only when the boxes of the characters on
// both sides of it say so plainly. Those blocks are joined back into one
// paragraph when the width changes (their breaks would no longer be the
// paragraph's) and when the text stops streaming (a selection across them
// would copy a line break that is not in the answer).

import { useLayoutEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { classNames } from "../util/classNames";

export interface StreamedTextProps {
  text: string;
  caret?: boolean;
  /** Whether more of the text may still come (false once the answer is done). */
  streaming?: boolean;
  lang?: string;
  className?: string;
}

/** Pieces kept as their own spans; at one delta per frame this outlasts the 200 ms fade. */
const LIVE_PIECES = 16;

interface Drawn {
  /** Complete lines moved out of the paragraph, each entry one block. */
  lines: string[];
  /** Folded text of the paragraph, each entry one text node that stays as it is. */
  settled: string[];
  pieces: string[];
  /** The run's number of the first live piece (the spans' keys). */
  first: number;
  drawn: string;
  /** Where the last letter of `drawn` starts. */
  letter: number;
}

const empty = (): Drawn => ({ lines: [], settled: [], pieces: [], first: 0, drawn: "", letter: 0 });

/** The same text as one paragraph again (the live spans keep their elements). */
const joined = (d: Drawn): Drawn => (d.lines.length === 0 ? d : { ...d, lines: [], settled: [d.lines.join("") + d.settled.join("")] });

// Letters are graphemes: a base with its marks, a surrogate pair, an emoji or
// a flag sequence. Whether a letter starts at an offset depends on all the
// text before it (a flag's halves pair up from the first), but not on what
// follows the character there, so a boundary once found stays one as more
// text comes. Letters are always looked for from such a known start, never
// from a window of fixed size, which could split a long letter.
const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/**
 * Reading `text` from `from`, a letter start at or before `end`: how many
 * code units after `end` still belong to the letter `end` falls in (0 where a
 * letter starts there), and where the last letter of `text` starts.
 */
function lettersAfter(text: string, from: number, end: number): { joins: number; last: number } {
  let joins = 0;
  let last = from;
  for (const { index, segment } of graphemes.segment(text.slice(from))) {
    const start = from + index;
    if (start < end && start + segment.length > end) joins = start + segment.length - end;
    last = start;
  }
  return { joins, last };
}

/** Whether a letter starts at `at`, reading `text` from `from`, a letter start at or before it. */
export function startsLetter(text: string, from: number, at: number): boolean {
  // The character at `at` (one or two code units) is all that follows the boundary that counts.
  for (const { index } of graphemes.segment(text.slice(from, at + 2))) {
    if (from + index >= at) return from + index === at;
  }
  return false;
}

/**
 * The box a character draws. A range over one character may also have empty
 * boxes: WebKit lists, for the first character of a line, an empty box at the
 * end of the line before (where the boundary in front of it also lies) ahead
 * of the character's own. The widest box is the character's.
 */
function glyphBox(range: Range): DOMRect | null {
  let best: DOMRect | null = null;
  for (const rect of range.getClientRects()) if (!best || rect.width > best.width) best = rect;
  return best;
}

/**
 * Where the last line of the paragraph's folded text (`text`, drawn by
 * `nodes`, each of which starts at a letter) starts, as an offset in it,
 * found from the characters' boxes;
 * `left` is where the paragraph's lines start. Null when the folded text is a
 * single line, when a line starts right after a line break (a block ending in
 * a line break draws differently from the paragraph), and whenever the boxes
 * do not plainly show a line starting at a letter there.
 */
function lastLineStart(nodes: Text[], text: string, left: number): number | null {
  const total = text.length;
  if (total < 2) return null;
  const range = document.createRange();
  if (typeof range.getClientRects !== "function") return null;
  const at = (offset: number) => {
    let node = 0;
    while (offset >= nodes[node].data.length) offset -= nodes[node++].data.length;
    range.setStart(nodes[node], offset);
    range.setEnd(nodes[node], offset + 1);
    return glyphBox(range);
  };
  const lastTop = at(total - 1)?.top ?? null;
  if (lastTop === null) return null;
  // The first offset drawn on the last line: binary search, as tops only grow.
  let lo = 0;
  let hi = total - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const top = at(mid)?.top ?? null;
    if (top !== null && top < lastTop - 1) lo = mid + 1;
    else hi = mid;
  }
  // The folded text node holding `lo` starts at a letter: letters are read from there.
  let nodeStart = 0;
  for (const n of nodes) {
    if (nodeStart + n.data.length > lo) break;
    nodeStart += n.data.length;
  }
  if (lo === 0 || text[lo - 1] === "\n" || !startsLetter(text, nodeStart, lo)) return null;
  // Taken only when the character there is the first of the last line, at its
  // start, and the one before it is on an earlier line.
  const first = at(lo);
  const before = at(lo - 1);
  if (first === null || before === null || first.top < lastTop - 1 || before.top >= lastTop - 1) return null;
  return Math.abs(first.left - left) <= 1 ? lo : null;
}

export function StreamedText({ text, caret = false, streaming = true, lang, className }: StreamedTextProps) {
  const state = useRef<Drawn>(empty());
  const paragraph = useRef<HTMLParagraphElement>(null);
  const [, redraw] = useState(0);
  const folded = useRef(false);
  if (!text.startsWith(state.current.drawn)) state.current = empty();
  if (!streaming) state.current = joined(state.current);
  const now = state.current;
  if (text.length > now.drawn.length) {
    let tail = text.slice(now.drawn.length);
    let pieces = now.pieces;
    const { joins, last } = lettersAfter(text, now.letter, now.drawn.length);
    if (joins > 0 && pieces.length > 0) {
      pieces = [...pieces.slice(0, -1), pieces[pieces.length - 1] + tail.slice(0, joins)];
      tail = tail.slice(joins);
    }
    if (tail !== "") pieces = [...pieces, tail];
    let { settled, first } = now;
    if (pieces.length >= 2 * LIVE_PIECES) {
      settled = [...settled, pieces.slice(0, LIVE_PIECES).join("")];
      pieces = pieces.slice(LIVE_PIECES);
      first += LIVE_PIECES;
      folded.current = streaming;
    }
    state.current = { ...now, settled, pieces, first, drawn: text, letter: last };
  }

  // After a fold, move the complete lines of the folded text into a block.
  // This waits for the next frame: the boxes are measured then, when the
  // browser lays out anyway, and the piece that caused the fold is not held
  // up by it.
  const frame = useRef(0);
  const more = useRef(streaming);
  more.current = streaming;
  useLayoutEffect(() => {
    if (!folded.current || frame.current !== 0) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      folded.current = false;
      const d = state.current;
      // An answer that ended meanwhile stays one paragraph.
      if (!more.current || !paragraph.current || d.settled.length === 0) return;
      const nodes = Array.from(paragraph.current.childNodes).filter((n): n is Text => n.nodeType === Node.TEXT_NODE);
      if (nodes.length !== d.settled.length) return;
      const all = d.settled.join("");
      const p = paragraph.current;
      const left = p.getBoundingClientRect().left + p.clientLeft + parseFloat(getComputedStyle(p).paddingLeft);
      const start = lastLineStart(nodes, all, left);
      if (start === null) return;
      state.current = { ...d, lines: [...d.lines, all.slice(0, start)], settled: [all.slice(start)] };
      flushSync(() => redraw((n) => n + 1));
    });
  });
  useLayoutEffect(() => () => cancelAnimationFrame(frame.current), []);

  // A new width breaks the lines elsewhere: one paragraph again.
  const width = useRef(0);
  useLayoutEffect(() => {
    const p = paragraph.current;
    if (!p || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(([entry]) => {
      const w = Math.round(entry.contentRect.width);
      const changed = width.current !== 0 && w !== width.current;
      width.current = w;
      if (changed && state.current.lines.length > 0) {
        state.current = joined(state.current);
        redraw((n) => n + 1);
      }
    });
    observer.observe(p);
    return () => observer.disconnect();
  }, []);

  const { lines, settled, pieces, first } = state.current;
  return (
    <p ref={paragraph} lang={lang} data-streamed className={classNames("whitespace-pre-wrap break-words", caret && "stream-caret", className)}>
      {lines.map((l, i) => (
        <span key={`l${i}`} className="block">
          {l}
        </span>
      ))}
      {settled}
      {pieces.map((p, i) => (
        // Keyed by the piece's number in the run, so a span keeps its element (and its fade) while older ones fold away.
        <span key={first + i} className="ink-in">
          {p}
        </span>
      ))}
    </p>
  );
}
