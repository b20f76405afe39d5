// The rows of a long list in a scrolled box that are in or near its visible
// part, for lists that draw only those: the glossary table and a meeting's
// sentences.

import { defaultRangeExtractor, observeElementRect, useVirtualizer, type Range, type VirtualItem, type Virtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type RefObject } from "react";
import { flushSync } from "react-dom";

/** How many rows beyond the visible part are drawn on each side. */
const OVERSCAN = 6;
/** The visible height assumed where the box has no layout (it is hidden). */
const VIEW_FALLBACK = 800;
/** How far a learnt row height may drift from the one in use before the list is laid out with it again. */
const LEARN_STEP = 0.5;

type Key = VirtualItem["key"];

/**
 * A drawn row's height as laid out, fraction kept: rows of 42.25 px taken as
 * 42 would move what is in view by a pixel every four rows drawn anew.
 */
const rowHeight = (row: Element, entry: ResizeObserverEntry | undefined) => entry?.borderBoxSize?.[0]?.blockSize ?? row.getBoundingClientRect().height;

export interface RowsInViewOptions<T> {
  /** The row's key: the same row keeps its measured height under it. */
  key: (row: T) => string | number;
  /**
   * The height a row is taken to have until it has been drawn and measured.
   * Rows given the same estimate are taken to be alike: once some of them
   * have been measured, the others are taken to be as high as those are on
   * average.
   */
  estimate: (row: T) => number;
  /** The list's padding above its first row and below its last. */
  padding?: number;
  /** How far down the box the list starts (a header above it in the box). */
  offset?: number;
  /**
   * A row's text as copied, for the rows a selection covers whole (drawn or
   * not). Without it a copy is left to the engine.
   */
  copyText?: (row: T) => string;
  /**
   * A live list, whose newest rows come at its end: the view starts at the
   * end and is held there, also while the list still fits its box, until the
   * user moves it up. Read when the list is first drawn; a list shown anew
   * (another meeting) is a new hook.
   */
  follow?: boolean;
}

/** A drawn row, with the space above it that stands for the rows not drawn before it (for the first, the padding too). */
export interface DrawnRow extends VirtualItem {
  space: number;
}

export interface RowsInView {
  /** The rows to draw, in order: each with its index in the list. */
  items: DrawnRow[];
  /** The space of the rows below the drawn ones, padding included. */
  after: number;
  /** The list's height, padding included. */
  total: number;
  /** The ref of each drawn row's element, which carries its index in `data-index`. */
  measure: (element: Element | null) => void;
  /** Spread on the scrolled box. */
  boxProps: { tabIndex: number; style: CSSProperties };
}

/**
 * The box takes the focus when the list is clicked, so the keys scroll it
 * whatever row was clicked (the engine scrolls from the focused element, and
 * otherwise from the node last pressed, which may since have left the
 * document). It is not a stop of the Tab key, so it draws no focus ring. The
 * hook keeps what is in view in place itself, so the browser's own scroll
 * anchoring stays out.
 */
const boxProps = { tabIndex: -1, style: { outline: "none", overflowAnchor: "none" } } as const;

/** Whether the box's view reaches the end of what it scrolls. */
const reachesEnd = (el: HTMLElement) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1;

const editable = (target: EventTarget | null) => target instanceof Element && target.closest("input, textarea, select, [contenteditable]") !== null;

/** The drawn row of the list in `box` that holds `node`, by its index. */
function rowIndexOf(box: HTMLElement | null, node: Node | null): number | null {
  const el = node instanceof Element ? node : (node?.parentElement ?? null);
  const row = el?.closest("[data-index]");
  return row && box?.contains(row) ? Number(row.getAttribute("data-index")) : null;
}

/** Rows kept drawn wherever they are: the ends of a selection and the row that holds the focus. */
interface Kept {
  anchor: Key | null;
  focus: Key | null;
  active: Key | null;
}
const keptNone: Kept = { anchor: null, focus: null, active: null };

/**
 * The drawn part of `rows` in the scrolled `box`. Rows are measured once
 * drawn (an estimate stands for the others, learnt from the rows measured).
 * What the user looks at stays: when a row above the visible part turns out
 * taller or shorter, or rows come and go (a search, an entry added or
 * deleted), the scroll position moves with the row first in view; a view at
 * the top of the list stays at the top, and one at its end at the end, as
 * rows are added or grow and when the box is resized; a live list starts at
 * its end. The scrolling keys
 * move it by whole steps wherever the focus is in the list, Home and End to
 * the first and the last row; Ctrl+A selects the whole list.
 *
 * Beside the rows in or near view, the rows that hold the ends of the
 * document's selection and the focused element stay drawn, so a selection
 * or the focus survives scrolling; a copy of a selection gets the text of
 * the rows it covers whole, drawn or not, from `copyText`.
 *
 * The caller draws the rows in the normal flow, each below its `space`, and
 * `after` below the last (a padding, a margin or spacer rows), as the whole
 * list would stand, never placed absolutely: the engine's text selection,
 * dragged past the end of an absolutely placed row, selects from the top of
 * the list.
 */
export function useRowsInView<T>(box: RefObject<HTMLElement | null>, rows: readonly T[], options: RowsInViewOptions<T>): RowsInView {
  const { key, estimate, padding = 0, offset = 0, copyText, follow = false } = options;
  const latest = useRef({ rows, key, copyText, offset });
  latest.current = { rows, key, copyText, offset };

  // Rows kept drawn, by key, and their places in the list.
  const [kept, setKept] = useState<Kept>(keptNone);
  const keptIndexes = useMemo(() => {
    const keys = new Set([kept.anchor, kept.focus, kept.active].filter((k) => k !== null));
    const found: number[] = [];
    if (keys.size > 0) rows.forEach((row, i) => keys.has(key(row)) && found.push(i));
    return found;
  }, [rows, key, kept]);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const drawn = defaultRangeExtractor(range);
      const extra = keptIndexes.filter((i) => i < range.count && (i < drawn[0] || i > drawn[drawn.length - 1]));
      return extra.length === 0 ? drawn : [...drawn, ...extra].sort((a, b) => a - b);
    },
    [keptIndexes],
  );

  // The estimates in use: by the caller's estimate, the average height of
  // the rows measured with it, and for estimates none of whose rows have
  // been measured, the ratio of measured to estimated heights overall.
  const [learnt, setLearnt] = useState<{ sizes: ReadonlyMap<number, number>; scale: number }>({ sizes: new Map(), scale: 1 });
  const measured = useRef({ rows: new Map<Key, [estimate: number, size: number]>(), sums: new Map<number, [sum: number, count: number]>() });

  // Whether the view is held at the end of the list: from the start for a
  // live list, else set when it reaches the end (a list that fits the box is
  // at its top, not its end); cleared when the user moves it up. With it,
  // the scroll position last seen at the end: the engine puts the view there
  // when the list gets shorter under it, and may report that move only once
  // the list or the box has changed again, where it no longer reaches the end.
  const atEnd = useRef(follow);
  const endTop = useRef<number | null>(null);
  // At the top of the list, rows that come in above the first one are
  // shown, where the virtualizer would keep that row first in view; not
  // when the view is held at the end (a live list that still fits its box).
  const drawn = useRef<{ rows: readonly T[]; list: Virtualizer<HTMLElement, Element> } | null>(null);
  const keepTop = !atEnd.current && drawn.current !== null && drawn.current.rows !== rows && (drawn.current.list.scrollOffset ?? 0) <= 0;
  const toEnd = useCallback(() => {
    const el = box.current;
    if (!el) return;
    if (atEnd.current && !reachesEnd(el)) el.scrollTop = el.scrollHeight;
    if (reachesEnd(el)) endTop.current = el.scrollTop;
  }, [box]);

  // Stable while the rows and the estimates in use are: new ones make the
  // list lay itself out anew (a new key function is what tells it to).
  const getItemKey = useCallback((i: number) => key(rows[i]), [rows, key, learnt]);
  const estimateSize = useCallback(
    (i: number) => {
      const guess = estimate(rows[i]);
      return learnt.sizes.get(guess) ?? guess * learnt.scale;
    },
    [rows, estimate, learnt],
  );
  const list = useVirtualizer<HTMLElement, Element>({
    count: rows.length,
    getScrollElement: () => box.current,
    estimateSize,
    getItemKey,
    paddingStart: padding,
    paddingEnd: padding,
    scrollMargin: offset,
    overscan: OVERSCAN,
    rangeExtractor,
    anchorTo: "end",
    measureElement: rowHeight,
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) => {
        report(rect.height > 0 ? rect : { ...rect, height: VIEW_FALLBACK });
        // A box resized with its view at the end keeps it there.
        toEnd();
      }),
  });

  useLayoutEffect(() => {
    if (keepTop && (list.scrollOffset ?? 0) > 0) list.scrollToOffset(0);
    drawn.current = { rows, list };
    // Rows added or grown under a view at the end: it stays there, before
    // this frame is drawn.
    toEnd();

    // Learn the heights of the rows measured in this drawing.
    const { rows: sizes, sums } = measured.current;
    for (const item of list.getVirtualItems()) {
      const size = list.itemSizeCache.get(item.key);
      if (size === undefined) continue;
      const guess = estimate(rows[item.index]);
      const was = sizes.get(item.key);
      if (was?.[0] === guess && was[1] === size) continue;
      if (was) {
        const sum = sums.get(was[0])!;
        sums.set(was[0], [sum[0] - was[1], sum[1] - 1]);
      }
      const sum = sums.get(guess) ?? [0, 0];
      sums.set(guess, [sum[0] + size, sum[1] + 1]);
      sizes.set(item.key, [guess, size]);
    }
    // Laid out anew with them only at the top, where that moves nothing in
    // view (there is no row above it), as when the list is first drawn.
    if ((list.scrollOffset ?? 0) > 0) return;
    let stale = false;
    let heights = 0;
    let guesses = 0;
    const next = new Map<number, number>();
    for (const [guess, [sum, count]] of sums) {
      if (count === 0) continue;
      const size = sum / count;
      next.set(guess, size);
      heights += sum;
      guesses += guess * count;
      if (Math.abs((learnt.sizes.get(guess) ?? guess * learnt.scale) - size) > LEARN_STEP) stale = true;
    }
    if (stale) setLearnt({ sizes: next, scale: guesses > 0 ? heights / guesses : 1 });
  });

  // The view at the end, followed; the scrolling keys and Ctrl+A.
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    let top = el.scrollTop;
    const scrolled = () => {
      if (el.scrollTop > 0 && reachesEnd(el)) {
        atEnd.current = true;
        endTop.current = el.scrollTop;
      } else if (el.scrollTop < top && el.scrollTop !== endTop.current) atEnd.current = false;
      top = el.scrollTop;
    };
    const keys = (e: KeyboardEvent) => {
      if (e.altKey || e.metaKey || e.defaultPrevented || editable(e.target)) return;
      if (e.key === " " && e.target instanceof Element && e.target.closest("button, a[href], summary, [role='button']")) return;
      const to = keyTarget(e, el.scrollTop, el.clientHeight - latest.current.offset, el.scrollHeight);
      if (to !== null) {
        e.preventDefault();
        if (e.key === "Home" || e.key === "End") atEnd.current = e.key === "End";
        el.scrollTop = to;
      } else if (e.ctrlKey && !e.shiftKey && (e.key === "a" || e.key === "A")) {
        // The whole list, from its first row to its last, drawn for the
        // selection's ends: the engine would select the page, ending at the
        // last row drawn.
        const { rows, key } = latest.current;
        if (rows.length === 0) return;
        e.preventDefault();
        flushSync(() => setKept((was) => ({ ...was, anchor: key(rows[0]), focus: key(rows[rows.length - 1]) })));
        const first = el.querySelector('[data-index="0"]');
        const last = el.querySelector(`[data-index="${rows.length - 1}"]`);
        if (first && last) document.getSelection()?.setBaseAndExtent(first, 0, last, last.childNodes.length);
      }
    };
    // Before the virtualizer's own listener, which draws the rows for the new
    // position at once: the view must be let go before that drawing follows it.
    el.addEventListener("scroll", scrolled, { passive: true, capture: true });
    el.addEventListener("keydown", keys);
    return () => {
      el.removeEventListener("scroll", scrolled, { capture: true });
      el.removeEventListener("keydown", keys);
    };
  }, [box]);

  // The rows that hold the selection's ends and the focus.
  useEffect(() => {
    const keyAt = (index: number | null) => {
      const { rows, key } = latest.current;
      return index !== null && index < rows.length ? key(rows[index]) : null;
    };
    const update = (change: Partial<Kept>) =>
      setKept((was) => {
        const next = { ...was, ...change };
        return next.anchor === was.anchor && next.focus === was.focus && next.active === was.active ? was : next;
      });
    const selected = () => {
      const sel = document.getSelection();
      update({ anchor: keyAt(rowIndexOf(box.current, sel?.anchorNode ?? null)), focus: keyAt(rowIndexOf(box.current, sel?.focusNode ?? null)) });
    };
    const focused = (e: FocusEvent) => update({ active: keyAt(rowIndexOf(box.current, e.target as Node)) });
    document.addEventListener("selectionchange", selected);
    document.addEventListener("focusin", focused);
    return () => {
      document.removeEventListener("selectionchange", selected);
      document.removeEventListener("focusin", focused);
    };
  }, [box]);

  // A copy of a selection that covers rows whole.
  useEffect(() => {
    const copied = (e: ClipboardEvent) => {
      const { rows, copyText } = latest.current;
      const el = box.current;
      if (!copyText || !el || !e.clipboardData || editable(e.target)) return;
      const text = selectionText(el, rows, copyText);
      if (text === null) return;
      e.clipboardData.setData("text/plain", text);
      e.preventDefault();
    };
    document.addEventListener("copy", copied);
    return () => document.removeEventListener("copy", copied);
  }, [box]);

  const virtual = list.getVirtualItems();
  const total = list.getTotalSize();
  const items = useMemo(() => {
    let end = offset;
    return virtual.map((item) => {
      const space = item.start - end;
      end = item.end;
      return { ...item, space };
    });
  }, [virtual, offset]);
  const after = items.length > 0 ? total - (items[items.length - 1].end - offset) : total;
  return { items, after, total, measure: list.measureElement, boxProps };
}

/**
 * Where a scrolling key takes the view of a box scrolled to `top` that shows
 * `view` pixels of the list and scrolls `end` in all; null for other keys.
 * The engine's own steps (a line of 40 px; a page less an eighth of it, or
 * less 40 px), taken here at once: the engine's animated scroll stops short
 * where rows drawn above the view turn out taller or shorter than guessed
 * and the list is moved under it. Home and End go to the very first and last
 * row, where the engine would go to the end as the list stands, whose last
 * rows are guesses until drawn.
 */
function keyTarget(e: KeyboardEvent, top: number, view: number, end: number): number | null {
  const page = Math.max(view * 0.875, view - 40);
  const plain = !e.ctrlKey && !e.shiftKey;
  switch (e.key) {
    case "Home":
      return e.shiftKey ? null : 0;
    case "End":
      return e.shiftKey ? null : end;
    case "PageUp":
      return plain ? top - page : null;
    case "PageDown":
      return plain ? top + page : null;
    case "ArrowUp":
      return plain ? top - 40 : null;
    case "ArrowDown":
      return plain ? top + 40 : null;
    case " ":
      return e.ctrlKey ? null : top + (e.shiftKey ? -page : page);
    default:
      return null;
  }
}

type Point = readonly [Node, number];

const before = (node: Node): Point => [node.parentNode!, Array.prototype.indexOf.call(node.parentNode!.childNodes, node)];
const behind = (node: Node): Point => [node.parentNode!, Array.prototype.indexOf.call(node.parentNode!.childNodes, node) + 1];

/** Where `a` stands against `b` in the document: below 0 before it, 0 at it, above 0 after it. */
function order(a: Point, b: Point): number {
  const at = document.createRange();
  at.setStart(a[0], a[1]);
  return -at.comparePoint(b[0], b[1]);
}

/**
 * The text of the document's selection when it covers whole rows of the list
 * in `box`, else null (the engine copies it as it is). Rows covered whole
 * are given by `copyText` whether they are drawn or not, so the same
 * selection copies the same text wherever the list is scrolled; the rest
 * (a row covered in part, which is kept drawn, and what is outside the list)
 * as the engine gives it; the parts a line apart.
 */
function selectionText<T>(box: HTMLElement, rows: readonly T[], copyText: (row: T) => string): string | null {
  const sel = document.getSelection();
  if (!sel || sel.rangeCount === 0 || sel.isCollapsed) return null;
  const range = sel.getRangeAt(0);
  if (!range.intersectsNode(box)) return null;
  const drawn = [...box.querySelectorAll("[data-index]")];
  if (drawn.length === 0) return null;
  const list = drawn[0].parentNode!;
  const first: Point = [range.startContainer, range.startOffset];
  const last: Point = [range.endContainer, range.endOffset];

  // The runs of rows the selection covers whole, in order: drawn rows it
  // holds from start to end, and rows not drawn between the drawn ones that
  // it reaches across.
  const covered: { from: number; to: number; start: Point; end: Point }[] = [];
  let next = 0;
  let start: Point = [list, 0];
  for (const row of drawn) {
    const index = Number(row.getAttribute("data-index"));
    const at = before(row);
    if (index > next && order(first, at) < 0 && order(last, start) > 0) covered.push({ from: next, to: index, start, end: at });
    next = index + 1;
    start = behind(row);
    if (order(first, [row, 0]) <= 0 && order(last, [row, row.childNodes.length]) >= 0) covered.push({ from: index, to: next, start: at, end: start });
  }
  const end: Point = [list, list.childNodes.length];
  if (rows.length > next && order(first, end) < 0 && order(last, start) > 0) covered.push({ from: next, to: rows.length, start, end });
  if (covered.length === 0) return null;

  // The engine's text of each stretch between them, read through the
  // selection, which is then put back as it was.
  const { anchorNode, anchorOffset, focusNode, focusOffset } = sel;
  const engine = (from: Point, to: Point) => {
    if (order(from, to) >= 0) return "";
    sel.setBaseAndExtent(from[0], from[1], to[0], to[1]);
    return sel.toString();
  };
  const parts: string[] = [];
  let from = first;
  for (const run of covered) {
    parts.push(engine(from, run.start));
    for (let i = run.from; i < run.to; i++) parts.push(copyText(rows[i]));
    if (order(run.end, from) > 0) from = run.end;
  }
  parts.push(engine(from, last));
  if (anchorNode && focusNode) sel.setBaseAndExtent(anchorNode, anchorOffset, focusNode, focusOffset);
  return parts
    .map((part) => part.replace(/^\n+|\n+$/g, ""))
    .filter((part) => part !== "")
    .join("\n");
}
