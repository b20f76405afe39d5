import { render } from "@testing-library/react";
import { StreamedText } from "./StreamedText";

describe("StreamedText", () => {
  it("keeps the whole text while folding old pieces, fades each new one, and starts again on a new run", () => {
    const pieces = Array.from({ length: 40 }, (_, i) => `piece ${i}; `);
    const { container, rerender } = render(<StreamedText text="" />);
    const p = () => container.querySelector("p")!;
    let text = "";
    const firstSpan = () => p().querySelector("span");
    let kept: Element | null = null;
    for (const [i, piece] of pieces.entries()) {
      text += piece;
      rerender(<StreamedText text={text} />);
      if (i === 20) kept = p().querySelectorAll("span")[15];
      // A span that is still live keeps its element (and its running fade) while older ones fold away.
      if (i === 21) expect(p().querySelectorAll("span")[14]).toBe(kept);
      expect(p().textContent).toBe(text);
      expect(p().querySelector("span:last-child")!.textContent).toBe(piece);
    }
    expect(p().querySelectorAll("span.ink-in").length).toBeLessThanOrEqual(16);
    expect(kept!.isConnected).toBe(false);
    expect(firstSpan()!.textContent).toBe("piece 24; ");

    rerender(<StreamedText text="new run" />);
    expect(p().textContent).toBe("new run");
    expect(p().querySelectorAll("span").length).toBe(1);
  });
});
