// A mark on the page's root element while the page has been told something
// (a native event) that it has not drawn yet. The native side waits for the
// mark to go before it shows a hidden window (the subtitles strip shown for a
// new meeting, the quick bar offered for a new selection), so that the window
// comes up with what it was told, at the size that needs.

import { useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";

/** The root element's attribute that the native side's wait reads. */
export const UNDRAWN = "data-undrawn";

export interface DrawMark {
  /**
   * Marks the page as told something new: to be called in the event's handler
   * itself, before the handler returns, so that a wait the native side starts
   * after sending the event sees the mark. It goes once a render after it has
   * been committed and every answer awaited by then has come.
   */
  told(): void;
  /**
   * An answer the drawing waits on: the native side's answer to the window
   * size the page asked for after measuring what it drew. To be called from
   * the layout effect that measures, so that it counts for that render.
   */
  awaits(answer: Promise<unknown>): void;
}

export function useDrawMark(): DrawMark {
  // Each told() sets this, so a render follows even when what the page was
  // told changes none of its own state.
  const [told, setTold] = useState(0);
  const counts = useRef({ told: 0, drawn: 0, waiting: 0 });

  const settle = useCallback(() => {
    const c = counts.current;
    if (c.waiting === 0 && c.drawn === c.told) document.documentElement.removeAttribute(UNDRAWN);
  }, []);

  const tell = useCallback(() => {
    const c = counts.current;
    c.told += 1;
    document.documentElement.setAttribute(UNDRAWN, "");
    setTold(c.told);
  }, []);

  const awaits = useCallback(
    (answer: Promise<unknown>) => {
      counts.current.waiting += 1;
      const done = () => {
        counts.current.waiting -= 1;
        settle();
      };
      answer.then(done, done);
    },
    [settle],
  );

  // The commit that draws what was told up to `told`. The check waits for a
  // microtask: the page's own layout effects of this commit, which ask for the
  // size it needs, run after this one and before it.
  useLayoutEffect(() => {
    const c = counts.current;
    c.drawn = Math.max(c.drawn, told);
    queueMicrotask(settle);
  }, [told, settle]);

  return useMemo(() => ({ told: tell, awaits }), [tell, awaits]);
}
