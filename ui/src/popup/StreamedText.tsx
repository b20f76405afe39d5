// A text that arrives in pieces: each new tail is its own fading span; a text
// that became shorter (a new run) starts the spans again. Pieces whose fade
// is long over are folded into one plain text node in front, so a long
// answer does not grow one element per delta.

import { useRef } from "react";
import { classNames } from "../kit/kit";

export interface StreamedTextProps {
  text: string;
  caret?: boolean;
  lang?: string;
  className?: string;
}

/** Pieces kept as their own spans; at one delta per frame this outlasts the 200 ms fade. */
const LIVE_PIECES = 16;

export function StreamedText({ text, caret = false, lang, className }: StreamedTextProps) {
  const state = useRef({ settled: "", pieces: [] as string[], first: 0, drawn: "" });
  const s = state.current;
  if (!text.startsWith(s.drawn)) state.current = { settled: "", pieces: [], first: 0, drawn: "" };
  const now = state.current;
  if (text.length > now.drawn.length) {
    let pieces = [...now.pieces, text.slice(now.drawn.length)];
    let { settled, first } = now;
    if (pieces.length > LIVE_PIECES) {
      const old = pieces.length - LIVE_PIECES;
      settled += pieces.slice(0, old).join("");
      pieces = pieces.slice(old);
      first += old;
    }
    state.current = { settled, pieces, first, drawn: text };
  }
  const { settled, pieces, first } = state.current;
  return (
    <p lang={lang} data-streamed className={classNames("whitespace-pre-wrap break-words", caret && "stream-caret", className)}>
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
