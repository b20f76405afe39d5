// The popup's height follows its content: the page hands the height its parts
// need to the native window (which keeps it between its least and largest
// heights), and a text box in it grows to its whole text.

import { useLayoutEffect, useRef, type RefObject } from "react";

const BORDER = 2;
/** The space kept under an open menu, as the AI switcher keeps it. */
const MENU_MARGIN = 8;

/**
 * Hands `onFit` the height of the popup's parts (header, bar, the content's
 * inner block and footer, plus the border), again whenever one of them
 * changes size and whenever one of `shown` (what decides which parts there
 * are) changes. Returns the refs for those parts.
 */
export function useFitToContent(root: RefObject<HTMLElement | null>, onFit: (height: number) => void, shown: readonly unknown[]) {
  const header = useRef<HTMLElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const footer = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const parts = [header, bar, inner, footer];
    let last = -1;
    // Layout heights, not drawn boxes: the reveal animation scales the parts
    // while they come in, and a measure taken then would stay short.
    const layoutHeight = (el: HTMLElement | null) => (el ? parseFloat(getComputedStyle(el).height) || 0 : 0);
    const measure = () => {
      let sum = parts.reduce((h, r) => h + layoutHeight(r.current), 0) + BORDER;
      // An open AI menu hangs over the content: the popup grows to show it whole.
      const menu = root.current?.querySelector<HTMLElement>("[data-ai-switcher] [role=menu]");
      if (menu && root.current) {
        const top = menu.getBoundingClientRect().top - root.current.getBoundingClientRect().top;
        sum = Math.max(sum, top + menu.scrollHeight + MENU_MARGIN + BORDER);
      }
      const height = Math.ceil(sum);
      if (height !== last) {
        last = height;
        onFit(height);
      }
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    for (const r of parts) if (r.current) observer.observe(r.current);
    return () => observer.disconnect();
  }, [root, onFit, ...shown]);
  return { header, bar, inner, footer };
}

/**
 * Sizes a text box to its whole content, whenever its text or its width
 * changes; past the popup's largest height the popup's content scrolls.
 */
export function useGrowToContent(box: RefObject<HTMLTextAreaElement | null>, text: string, shown: boolean) {
  useLayoutEffect(() => {
    const el = box.current;
    if (!shown || !el) return;
    const grow = () => {
      const scroller = el.closest<HTMLElement>(".scroll-thin");
      const top = scroller?.scrollTop ?? 0;
      const style = getComputedStyle(el);
      el.style.height = "auto";
      el.style.height = `${el.scrollHeight + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth)}px`;
      if (scroller) scroller.scrollTop = top;
    };
    grow();
    if (typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      grow();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [box, text, shown]);
}
