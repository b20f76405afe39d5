// Checks of a drawn page that run inside it (hand them to page.evaluate):
// what does not fit, and which text is drawn with fixed-width Latin letters.

/**
 * Every place under `root` where the layout does not fit the window:
 * - a control (button, field, select, switch) outside the window, or outside
 *   a box that frames it (left and right borders) or clips it;
 * - a text narrower than its longest word, or wrapped into a box narrower
 *   than `lineEm` times its font size when the whole text would need more;
 * - a text cut with an ellipsis to less than `cutEm` times its font size;
 * - a page that scrolls sideways.
 * Returns one line per problem, naming the element by its text.
 */
export function layoutProblems({ root = "body", lineEm = 8, cutEm = 4 } = {}) {
  const problems = [];
  const scope = document.querySelector(root);
  if (!scope) return [`nothing matches ${root}`];
  const viewWidth = document.documentElement.clientWidth;
  const px = (v) => parseFloat(v) || 0;
  // Drawn, though perhaps squeezed to nothing; text kept for screen readers only is not.
  const shown = (el) => el.checkVisibility({ visibilityProperty: true }) && el.getClientRects().length > 0 && !el.closest(".sr-only");
  const describe = (el) => {
    const text = (el.getAttribute("aria-label") || el.textContent || "").trim().replace(/\s+/g, " ");
    return `<${el.tagName.toLowerCase()}> "${text.length > 40 ? text.slice(0, 39) + "…" : text}"`;
  };
  const round = (v) => Math.round(v);

  // A box whose edges a reader sees: a bordered card or a field, or one that clips or scrolls.
  const frames = (el) => {
    const out = [];
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      const framed = px(cs.borderLeftWidth) > 0 && px(cs.borderRightWidth) > 0;
      const clips = cs.overflowX !== "visible";
      if (framed || clips) out.push(a);
    }
    return out;
  };

  if (document.documentElement.scrollWidth > viewWidth + 1) problems.push(`the page scrolls sideways (${document.documentElement.scrollWidth} px wide)`);

  const controls = scope.querySelectorAll('button, select, input:not([type="hidden"]), textarea, [role="switch"], [role="radiogroup"], a[href]');
  for (const c of controls) {
    if (!shown(c)) continue;
    const r = c.getBoundingClientRect();
    if (r.left < -0.5 || r.right > viewWidth + 0.5) {
      problems.push(`${describe(c)} at x ${round(r.left)}–${round(r.right)} is outside the window (${viewWidth} px)`);
      continue;
    }
    for (const box of frames(c)) {
      const b = box.getBoundingClientRect();
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5) {
        problems.push(`${describe(c)} at x ${round(r.left)}–${round(r.right)} sticks out of its box at x ${round(b.left)}–${round(b.right)}`);
        break;
      }
    }
  }

  // Texts: each element's own text, measured in its own font by a hidden
  // probe inside it (so letter spacing and upper-casing count too).
  const owners = new Map();
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (n.data.trim() === "") continue;
    const el = n.parentElement;
    if (!el || el.closest("select, option, script, style, textarea, svg")) continue;
    owners.set(el, (owners.get(el) ?? "") + n.data);
  }
  const words = (text, lang) => {
    const out = [];
    for (const chunk of text.split(/\s+/)) {
      if (chunk === "") continue;
      // Text without spaces between words may break between any two of them.
      if (/[\u3000-\u9fff\uff00-\uffef]/.test(chunk)) {
        for (const s of new Intl.Segmenter(lang || "ja", { granularity: "word" }).segment(chunk)) out.push(s.segment);
      } else out.push(chunk);
    }
    return out;
  };
  const probe = document.createElement("span");
  probe.style.cssText = "position:absolute;left:0;top:0;visibility:hidden;white-space:pre;pointer-events:none";
  const measure = (el, text) => {
    probe.textContent = text;
    el.append(probe);
    const w = probe.getBoundingClientRect().width;
    probe.remove();
    return w;
  };
  for (const [el, own] of owners) {
    if (!shown(el)) continue;
    const text = own.trim().replace(/\s+/g, " ");
    const cs = getComputedStyle(el);
    const size = px(cs.fontSize);
    // The width its lines get: its own box, or for an inline element that of the block around it.
    let block = el;
    while (block.parentElement && ["inline", "contents"].includes(getComputedStyle(block).display)) block = block.parentElement;
    const bs = getComputedStyle(block);
    const line = block.clientWidth - px(bs.paddingLeft) - px(bs.paddingRight);
    const r = el.getBoundingClientRect();
    if (r.right > viewWidth + 0.5 || r.left < -0.5) {
      problems.push(`${describe(el)} at x ${round(r.left)}–${round(r.right)} is outside the window (${viewWidth} px)`);
      continue;
    }
    const full = measure(el, text);
    if (cs.textOverflow === "ellipsis" && el.scrollWidth > el.clientWidth + 1) {
      if (el.clientWidth < Math.min(full, cutEm * size)) problems.push(`${describe(el)} is cut to ${el.clientWidth} px`);
      continue;
    }
    const nowrap = cs.whiteSpace === "nowrap" || cs.whiteSpace === "pre";
    if (!nowrap && cs.overflowWrap !== "anywhere" && cs.wordBreak !== "break-all") {
      let longest = 0;
      let word = "";
      for (const w of new Set(words(text, el.closest("[lang]")?.lang))) {
        const width = measure(el, w);
        if (width > longest) [longest, word] = [width, w];
      }
      if (longest > line + 1) {
        problems.push(`${describe(el)}: "${word}" needs ${round(longest)} px, its box has ${round(line)} px`);
        continue;
      }
      if (full > line + 1 && line < Math.min(full, lineEm * size) - 1) {
        problems.push(`${describe(el)} is squeezed into ${round(line)} px`);
        continue;
      }
    }
    for (const box of frames(el)) {
      const cb = getComputedStyle(box);
      // Clipping without a frame is how a text is cut with an ellipsis; that is checked above.
      if (cb.overflowX === "hidden" && !(px(cb.borderLeftWidth) > 0)) continue;
      const b = box.getBoundingClientRect();
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5) {
        problems.push(`${describe(el)} at x ${round(r.left)}–${round(r.right)} sticks out of its box at x ${round(b.left)}–${round(b.right)}`);
        break;
      }
    }
  }
  return problems;
}

/**
 * The elements under `root` whose own text would be drawn with Latin letters
 * all one width (a row of "i" as wide as a row of "M"), leaving out code,
 * which is meant to be monospaced. One line per font stack, with the first
 * such text and how many there are.
 */
export function fixedWidthText({ root = "body" } = {}) {
  const scope = document.querySelector(root);
  if (!scope) return [`nothing matches ${root}`];
  const found = new Map();
  const probe = document.createElement("span");
  probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre";
  const width = (el, text) => {
    probe.textContent = text;
    el.append(probe);
    const w = probe.getBoundingClientRect().width;
    probe.remove();
    return w;
  };
  const walker = document.createTreeWalker(scope, NodeFilter.SHOW_TEXT);
  const seen = new Set();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const el = n.parentElement;
    // Drawn text of HTML elements only: a probe inside an SVG text is not drawn at all.
    if (n.data.trim() === "" || !el || seen.has(el) || el.closest("script, style, select, textarea, svg")) continue;
    seen.add(el);
    if (!el.checkVisibility()) continue;
    const family = getComputedStyle(el).fontFamily;
    if (/\bmonospace\b/.test(family)) continue;
    if (Math.abs(width(el, "iiiiiiiiii") - width(el, "MMMMMMMMMM")) >= 0.5) continue;
    const key = `${family} (lang ${el.closest("[lang]")?.lang ?? "none"})`;
    const entry = found.get(key) ?? { text: el.textContent.trim().slice(0, 30), count: 0 };
    entry.count += 1;
    found.set(key, entry);
  }
  return [...found].map(([key, { text, count }]) => `${count} texts like "${text}" in ${key}`);
}
