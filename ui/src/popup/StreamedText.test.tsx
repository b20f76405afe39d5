import { render } from "@testing-library/react";
import { StreamedText, startsLetter } from "./StreamedText";

const flags = (n: number) => "\u{1F1EF}\u{1F1F5}".repeat(n); // 🇯🇵, two halves each
const marks = (n: number) => "\u0301".repeat(n);

describe("StreamedText", () => {
  it("keeps the whole text while folding old pieces, fades each new one, and starts again on a new run", () => {
    const pieces = Array.from({ length: 80 }, (_, i) => `piece ${i}; `);
    const { container, rerender } = render(<StreamedText text="" />);
    const p = () => container.querySelector("p")!;
    let text = "";
    let kept: Element | null = null;
    let folded: ChildNode | null = null;
    for (const [i, piece] of pieces.entries()) {
      text += piece;
      rerender(<StreamedText text={text} />);
      expect(p().textContent).toBe(text);
      expect(p().querySelector("span:last-child")!.textContent).toBe(piece);
      expect(p().querySelectorAll("span.ink-in").length).toBeLessThan(32);
      if (i === 20) kept = p().querySelector("span:last-child");
      // A span that is still live keeps its element (and its running fade) while older ones fold away.
      if (i === 40) expect(kept!.isConnected && kept!.textContent).toBe("piece 20; ");
      // Folded text is never touched again, so later pieces do not make the browser lay out the whole paragraph.
      if (i === 31) folded = p().firstChild;
      if (i > 31) expect(p().firstChild === folded && folded!.textContent).toBe(pieces.slice(0, 16).join(""));
    }
    expect(kept!.isConnected).toBe(false);

    rerender(<StreamedText text="new run" />);
    expect(p().textContent).toBe("new run");
    expect(p().querySelectorAll("span").length).toBe(1);
  });

  // A piece that starts inside the last letter: its start joins that letter's span.
  it.each([
    ["a combining mark", ["Cảm ơn anh/chi", "\u0323, tôi"], ["Cảm ơn anh/chi\u0323", ", tôi"]],
    ["two marks, one a piece of its own", ["lie", "\u0323", "\u0302u."], ["lie\u0323\u0302", "u."]],
    ["an emoji's modifier and joiner", ["Ok \u{1F44D}", "\u{1F3FD} \u{1F468}\u200D", "\u{1F469}!"], ["Ok \u{1F44D}\u{1F3FD}", " \u{1F468}\u200D\u{1F469}", "!"]],
    ["a precomposed letter", ["Cả", "m ơ", "n"], ["Cả", "m ơ", "n"]],
    // However long the text before it or the letter itself.
    ["a flag's halves after eight flags", [flags(8) + "\u{1F1FB}", "\u{1F1F3} ok"], [flags(8) + "\u{1F1FB}\u{1F1F3}", " ok"]],
    ["forty marks on one letter", ["x", marks(40), marks(1) + " y"], ["x" + marks(41), " y"]],
    ["a letter over many pieces", ["x", ...Array<string>(40).fill(marks(1)), "!"], ["x" + marks(40), "!"]],
  ])("%s", (_, pieces, spans) => {
    const { container, rerender } = render(<StreamedText text="" />);
    let text = "";
    for (const piece of pieces) rerender(<StreamedText text={(text += piece)} />);
    expect([...container.querySelectorAll("span.ink-in")].map((s) => s.textContent)).toEqual(spans);
  });

  // Where a line may be moved out of the paragraph: only at a letter's start.
  it.each([
    ["after a whole flag", flags(8) + flags(1), 32, true],
    ["between a flag's halves", flags(8) + "\u{1F1FB}\u{1F1F3}", 34, false],
    ["inside forty marks", "x" + marks(40) + "y", 38, false],
    ["after forty marks", "x" + marks(40) + "y", 41, true],
    ["before a skin tone", "\u{1F44D}\u{1F3FD}", 2, false],
  ])("a letter starts %s: %s", (_, text, at, starts) => {
    expect(startsLetter(text, 0, at)).toBe(starts);
  });
});
