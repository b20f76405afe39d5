// The rows of a long list in a scrolled box that are in or near its visible
// part, for lists that draw only those: the glossary table and a meeting's
// sentences.

import { observeElementRect, useVirtualizer, type VirtualItem, type Virtualizer } from "@tanstack/react-virtual";
import { useCallback, useLayoutEffect, useRef, type RefObject } from "react";

/** How many rows beyond the visible part are drawn on each side. */
const OVERSCAN = 6;
/** The visible height assumed where the box has no layout (it is hidden). */
const VIEW_FALLBACK = 800;

/**
 * A drawn row's height as laid out, fraction kept: rows of 42.25 px taken as
 * 42 would move what is in view by a pixel every four rows drawn anew.
 */
const rowHeight = (row: Element, entry: ResizeObserverEntry | undefined) => entry?.borderBoxSize?.[0]?.blockSize ?? row.getBoundingClientRect().height;

export interface RowsInViewOptions<T> {
  /** The row's key: the same row keeps its measured height under it. */
  key: (row: T) => string | number;
  /** The height a row is taken to have until it has been drawn and measured. */
  estimate: (row: T) => number;
  /** The list's padding above its first row and below its last. */
  padding?: number;
  /** How far down the box the list starts (a header above it in the box). */
  offset?: number;
}

export interface RowsInView {
  /** The rows to draw, in order: each with its index in the list. */
  items: VirtualItem[];
  /** The space of the rows above the drawn ones (padding included), and of those below them. */
  before: number;
  after: number;
  /** The list's height, padding included. */
  total: number;
  /** The ref of each drawn row's element, which carries its index in `data-index`. */
  measure: (element: Element | null) => void;
}

/**
 * The drawn part of `rows` in the scrolled `box`. Rows are measured once
 * drawn (an estimate stands for the others). What the user looks at stays:
 * when a row above the visible part turns out taller or shorter, or rows
 * come and go (a search, an entry added or deleted), the scroll position
 * moves with the row first in view; a view at the top of the list stays at
 * the top, and one at its end at the end, also when the box is resized.
 *
 * The caller draws the rows in the normal flow between `before` and `after`
 * (a padding or spacer rows), as the whole list would stand, never placed
 * absolutely: the engine's text selection, dragged past the end of an
 * absolutely placed row, selects from the top of the list.
 */
export function useRowsInView<T>(box: RefObject<HTMLElement | null>, rows: readonly T[], options: RowsInViewOptions<T>): RowsInView {
  const { key, estimate, padding = 0, offset = 0 } = options;
  // At the top of the list, rows that come in above the first one are
  // shown, where the virtualizer would keep that row first in view.
  const drawn = useRef<{ rows: readonly T[]; list: Virtualizer<HTMLElement, Element> } | null>(null);
  const keepTop = drawn.current !== null && drawn.current.rows !== rows && (drawn.current.list.scrollOffset ?? 0) <= 0;
  // Stable while the rows are: new ones make the list lay itself out anew.
  const getItemKey = useCallback((i: number) => key(rows[i]), [rows, key]);
  const estimateSize = useCallback((i: number) => estimate(rows[i]), [rows, estimate]);
  const list = useVirtualizer<HTMLElement, Element>({
    count: rows.length,
    getScrollElement: () => box.current,
    estimateSize,
    getItemKey,
    paddingStart: padding,
    paddingEnd: padding,
    scrollMargin: offset,
    overscan: OVERSCAN,
    anchorTo: "end",
    measureElement: rowHeight,
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) => {
        // A box resized with its view at the end keeps it there (the box
        // has its new size already: the view is measured against the old).
        const el = instance.scrollElement;
        const was = instance.scrollRect?.height ?? 0;
        const atEnd = el !== null && was > 0 && el.scrollTop + was >= el.scrollHeight - 1;
        report(rect.height > 0 ? rect : { ...rect, height: VIEW_FALLBACK });
        if (atEnd && !instance.isAtEnd()) instance.scrollToEnd();
      }),
  });
  useLayoutEffect(() => {
    if (keepTop && (list.scrollOffset ?? 0) > 0) list.scrollToOffset(0);
    drawn.current = { rows, list };
  });
  const items = list.getVirtualItems();
  const total = list.getTotalSize();
  const before = items.length > 0 ? items[0].start - offset : 0;
  const after = items.length > 0 ? total - (items[items.length - 1].end - offset) : total;
  return { items, before, after, total, measure: list.measureElement };
}
