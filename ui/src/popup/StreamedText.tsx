// A text that arrives in pieces: each new tail is its own fading span; a text
// that became shorter (a new run) starts the spans again.

import { useRef } from "react";
import { classNames } from "../kit/kit";

export interface StreamedTextProps {
  text: string;
  caret?: boolean;
  lang?: string;
  className?: string;
}

export function StreamedText({ text, caret = false, lang, className }: StreamedTextProps) {
  const pieces = useRef<string[]>([]);
  const drawn = useRef("");
  if (!text.startsWith(drawn.current)) {
    pieces.current = [];
    drawn.current = "";
  }
  if (text.length > drawn.current.length) {
    pieces.current = [...pieces.current, text.slice(drawn.current.length)];
    drawn.current = text;
  }
  return (
    <p lang={lang} data-streamed className={classNames("whitespace-pre-wrap break-words", caret && "stream-caret", className)}>
      {pieces.current.map((p, i) => (
        <span key={i} className="ink-in">
          {p}
        </span>
      ))}
    </p>
  );
}
