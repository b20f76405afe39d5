// The popup window's page in Chromium at the popup's size, over the fake
// bridge: answers streamed on the translate channel, the keyboard flows, the
// heights handed to popup_fit, the error notices, readings, the reply
// composer and the AI switcher, with screenshots in both languages and
// themes (written to SORVANE_SCREENSHOTS, or a folder under /tmp).

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openPage, popupPayload, startBuiltPages, stopBuiltPages } from "./helpers.mjs";

const shots = process.env.SORVANE_SCREENSHOTS ?? join(tmpdir(), "sorvane-popup");
mkdirSync(shots, { recursive: true });

let server;
let browser;

before(async () => ({ server, browser } = await startBuiltPages()));
after(() => stopBuiltPages({ server, browser }));

// The native window is 440 to 600 px wide (a translation at least 500) and
// 120 to 600 px high, sized from what the page hands to popup_fit.
const WIDTH = 500;
const fitted = (h) => Math.min(600, Math.max(120, h));

const JA = "明日の会議は10時からです。資料を事前に共有していただけますか？";
const VI = "Cuộc họp ngày mai bắt đầu lúc 10 giờ. Anh có thể chia sẻ tài liệu trước được không?";

const payload = (over = {}) => popupPayload({ text: JA, ...over });

const sections = (over = {}) => ({
  translation: "",
  backTranslation: "",
  notes: "",
  verdict: "",
  issues: "",
  suggestion: "",
  suggestionVi: "",
  ...over,
});

const timing = (over = {}) => ({
  firstTokenMs: 420,
  totalMs: 1800,
  thought: false,
  warm: true,
  model: "sonnet",
  promptVersion: 3,
  provider: "claude",
  fallbackFrom: null,
  tokens: { input: 900, cached: 0, output: 120 },
  ...over,
});

const answers = (language, settings = {}, over = {}) => ({
  settings_get: { value: { language, onboarded: true, aiProvider: "claude", model: "sonnet", popupTipShown: true, japaneseReading: "off", ...settings } },
  platform_info: { value: { os: "linux", selectionTools: true, hotkeyOwner: "x11" } },
  popup_geometry: { value: { customized: false, userHeight: false } },
  next_request_id: { count: 11 },
  translate: { hold: true },
  ai_choices: {
    value: [
      { provider: "claude", model: "sonnet", available: true, current: true },
      { provider: "claude", model: "haiku", available: true, current: false },
      { provider: "codex", model: "gpt-5.5", available: false, current: false },
      { provider: "anthropic", model: "claude-sonnet-5-5", available: true, current: false },
      { provider: "openai", model: "gpt-5.5-mini", available: true, current: false },
      { provider: "gemini", model: "gemini-3-flash", available: false, current: false },
    ],
  },
  update_status: { value: { current: "0.9.0", configured: true, store: false, available: null, checkedAt: 0, error: null } },
  ...over,
});

/** The popup page with its listeners in place, sized like the native window. */
async function popup(language, { scheme = "light", settings = {}, over = {}, clock = false, init = null } = {}) {
  const opened = await openPage(browser, {
    label: "popup",
    answers: answers(language, settings, over),
    colorScheme: scheme,
    viewport: { width: WIDTH, height: 300 },
  });
  if (init) await opened.page.addInitScript(init);
  if (clock) await opened.page.clock.install();
  await opened.page.goto(server.url);
  if (clock) await opened.page.clock.pauseAt(Date.now() + 1000);
  await opened.page.waitForSelector('[data-page="PopupWindow"]');
  await opened.page.waitForFunction(() => window.__fake.argsOf("plugin:event|listen").some((a) => a.event === "popup:open"));
  return opened;
}

const open = (page, p) => page.evaluate((p) => window.__fake.emit("popup:open", p), p);
const argsOf = (page, cmd) => page.evaluate((c) => window.__fake.argsOf(c), cmd);
const cmds = (page) => page.evaluate(() => window.__fake.calls.map((c) => c.cmd));
const fits = async (page) => (await argsOf(page, "popup_fit")).map((a) => a.height);

/** Sends one event on the channel of the nth translate call (the last by default). */
async function send(page, event, nth = -1) {
  await page.waitForFunction((n) => window.__fake.channelOf("translate", "onEvent", n) !== null, nth);
  await page.evaluate(([e, n]) => window.__fake.send(window.__fake.channelOf("translate", "onEvent", n), e), [event, nth]);
}

/** The popup_fit calls once the page has asked nothing new for a while (real time: some tests fake the page's clock). */
async function settledFits(page) {
  for (;;) {
    const before = await fits(page);
    await new Promise((ok) => setTimeout(ok, 150));
    const after = await fits(page);
    if (after.length === before.length) return after;
  }
}

/** Resizes the page to the height last asked through popup_fit, as the native side does. */
async function fit(page, width = WIDTH) {
  await new Promise((ok) => setTimeout(ok, 250)); // the reveal animation, and answers the page is still waiting for
  const last = (await settledFits(page)).at(-1) ?? 300;
  await page.setViewportSize({ width, height: fitted(last) });
  await settledFits(page);
}

/** Fits the page, checks that the fitted content needs no scrolling, and takes a screenshot. */
async function shot(page, name) {
  await fit(page);
  const { asked, overflow } = await page.evaluate(() => {
    const scroller = document.querySelector("[data-popup] > .scroll-thin");
    return { asked: window.__fake.argsOf("popup_fit").at(-1)?.height ?? 0, overflow: scroller ? scroller.scrollHeight - scroller.clientHeight : 0 };
  });
  if (asked <= 600) assert.equal(overflow, 0, `${name}: the content scrolls by ${overflow} px at the height it asked for`);
  await page.screenshot({ path: join(shots, `${name}.png`) });
}

/** Checks that every button of the popup's footer lies whole inside the popup. */
async function footerFits(page, name) {
  const cut = await page.evaluate(() => {
    const popup = document.querySelector("[data-popup]").getBoundingClientRect();
    return [...document.querySelectorAll("[data-popup] > footer button")]
      .map((b) => [b.textContent, b.getBoundingClientRect()])
      .filter(([, r]) => r.left < popup.left || r.right > popup.right || r.bottom > popup.bottom)
      .map(([text]) => text);
  });
  assert.deepEqual(cut, [], `${name}: buttons cut off`);
}

/** A done answer on the last translate channel. */
const finish = (page, s, t = {}, rateLimit = null) => send(page, { type: "done", sections: sections(s), timing: timing(t), rate_limit: rateLimit });

/**
 * Installs `window.__layout()` in the page: the lines of the popup's streamed
 * paragraph as [character offset, height over the paragraph's top] of each
 * line's first character, against those of a plain paragraph with the same
 * text and style; the number of blocks its complete lines were moved into;
 * and the offsets where one of its text nodes ends inside a letter. A
 * character's line is read from its own box, the widest of its range's boxes
 * (WebKit also lists an empty one at the end of the line before).
 */
function installLayout() {
  const letters = new Intl.Segmenter(undefined, { granularity: "grapheme" });
  const starts = (el) => {
    const range = document.createRange();
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const top = el.getBoundingClientRect().top;
    const out = [];
    let offset = 0;
    let last = -Infinity;
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      for (let i = 0; i < node.data.length; i++, offset++) {
        range.setStart(node, i);
        range.setEnd(node, i + 1);
        const rect = [...range.getClientRects()].reduce((a, b) => (a && a.width >= b.width ? a : b), null);
        if (rect && rect.top > last + 1) out.push([offset, Math.round(rect.top - top)]);
        if (rect) last = Math.max(last, rect.top);
      }
    }
    return out;
  };
  window.__layout = () => {
    const p = document.querySelector("[data-popup] [data-streamed]");
    const plain = document.createElement("p");
    plain.className = p.className;
    plain.lang = p.lang;
    plain.textContent = p.textContent;
    p.after(plain);
    const lines = starts(p);
    const wanted = starts(plain);
    plain.remove();
    const text = p.textContent;
    const bounds = new Set([...letters.segment(text)].map((s) => s.index));
    const split = [];
    let offset = 0;
    const walk = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
    for (let node = walk.nextNode(); node; node = walk.nextNode()) {
      if (offset > 0 && node.data !== "" && !bounds.has(offset)) split.push(offset);
      offset += node.data.length;
    }
    return { blocks: p.querySelectorAll("span.block").length, lines, plain: wanted, split, text };
  };
}

/**
 * Makes Chromium list the boxes of a range over one character the way WebKit,
 * the program's engine, does: the first character of a line also gets an
 * empty box at the end of the line before, ahead of its own.
 */
function boxesAsWebKit() {
  const own = Range.prototype.getClientRects;
  Range.prototype.getClientRects = function () {
    const rects = own.call(this);
    const node = this.startContainer;
    if (node.nodeType !== Node.TEXT_NODE || node !== this.endContainer || this.endOffset - this.startOffset !== 1 || rects.length !== 1) return rects;
    const before = document.createRange();
    if (this.startOffset > 0) {
      before.setStart(node, this.startOffset - 1);
      before.setEnd(node, this.startOffset);
    } else {
      const walk = document.createTreeWalker(node.parentElement.closest("p") ?? document.body, NodeFilter.SHOW_TEXT);
      walk.currentNode = node;
      let prev = walk.previousNode();
      while (prev && prev.data === "") prev = walk.previousNode();
      if (!prev) return rects;
      before.setStart(prev, prev.data.length - 1);
      before.setEnd(prev, prev.data.length);
    }
    const [end] = own.call(before);
    if (!end || end.top >= rects[0].top - 1) return rects;
    return [new DOMRect(end.right, end.top, 0, end.height), rects[0]];
  };
}

describe("popup: a streamed answer", () => {
  it("draws a long streamed answer with the lines of one paragraph, and makes it one paragraph again at a new width and when done", async () => {
    const { page, errors, close } = await popup("vi");
    await open(page, payload());
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 1);
    await page.evaluate(installLayout);
    const layout = () => page.evaluate(() => window.__layout());
    const answer = `${VI} ${VI}\n${JA}${JA}${VI} `.repeat(5);
    const pieces = answer.match(/[^]{1,16}/gu);
    const stream = async (from, to) => {
      for (let i = from; i < to; i++) await send(page, { type: "delta", sections: sections({ translation: pieces.slice(0, i + 1).join("") }) });
    };
    await stream(0, pieces.length - 20);
    await page.waitForFunction(() => document.querySelectorAll("[data-popup] [data-streamed] span.block").length > 1);
    let now = await layout();
    assert.deepEqual(now.lines, now.plain);
    assert.ok(now.lines.length > 20, `${now.lines.length} lines`);

    await page.setViewportSize({ width: 560, height: 600 });
    await page.waitForFunction(() => document.querySelectorAll("[data-popup] [data-streamed] span.block").length === 0);
    now = await layout();
    assert.deepEqual(now.lines, now.plain);

    // The last pieces, each in its own task, and the end right after a fold,
    // before the frame that would move the fold's lines into a block.
    await page.evaluate(
      async ([texts, done]) => {
        const channel = window.__fake.channelOf("translate", "onEvent", -1);
        const task = () => new Promise((ok) => { const c = new MessageChannel(); c.port1.onmessage = ok; c.port2.postMessage(0); });
        const spans = () => document.querySelectorAll("[data-popup] [data-streamed] span.ink-in").length;
        for (const text of texts) {
          const before = spans();
          window.__fake.send(channel, { type: "delta", sections: { ...done.sections, translation: text } });
          await task();
          if (spans() < before) break;
        }
        window.__fake.send(channel, done);
      },
      [pieces.slice(pieces.length - 20).map((_, i) => pieces.slice(0, pieces.length - 20 + i + 1).join("")), { type: "done", sections: sections({ translation: answer }), timing: timing(), rate_limit: null }],
    );
    await page.locator('[data-action="primary"]:not([disabled])').waitFor();
    await page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));
    now = await layout();
    assert.equal(now.blocks, 0);
    assert.equal(now.text, answer);
    assert.deepEqual(now.lines, now.plain);
    assert.deepEqual(errors, []);
    await close();
  });

  // Pieces of six characters, cut inside words and, where letters are written
  // as a base and its combining marks, inside letters, on the boxes WebKit
  // gives: at every frame the streamed text wraps as the same text in one
  // plain paragraph, and no element of it ends inside a letter.
  const line = (n) => `Dòng ${n}: Cảm ơn anh/chị, tôi xin chia sẻ tài liệu.`;
  const lines = Array.from({ length: 12 }, (_, i) => line(i + 1));
  for (const [name, direction, text] of [
    ["lines after line breaks", "ja_vi", lines.join("\n")],
    ["letters apart from their marks", "ja_vi", lines.join("\n").normalize("NFD")],
    ["one long paragraph", "ja_vi", lines.join(" ")],
    ["one long paragraph, letters apart from their marks", "ja_vi", lines.join(" ").normalize("NFD")],
    ["one long Japanese paragraph", "vi_ja", `${JA}「${JA}」`.repeat(6)],
  ]) {
    it(`streamed in pieces of six characters, every frame wraps as the finished text (${name})`, async () => {
      const { page, errors, close } = await popup("vi", { init: boxesAsWebKit });
      await page.evaluate(installLayout);
      await open(page, payload({ direction, text: direction === "ja_vi" ? JA : VI }));
      await page.waitForFunction(() => window.__fake.channelOf("translate") !== null);
      const pieces = Array.from(text).reduce((all, c, i) => (i % 6 === 0 ? all.push(c) : (all[all.length - 1] += c), all), []);
      const seen = await page.evaluate(
        async ([pieces, empty]) => {
          const channel = window.__fake.channelOf("translate");
          const frame = () => new Promise((ok) => requestAnimationFrame(ok));
          let text = "";
          let blocks = 0;
          for (const piece of pieces) {
            text += piece;
            window.__fake.send(channel, { type: "delta", sections: { ...empty, translation: text } });
            // As drawn with the piece, and after the next frame (which may move complete lines into a block).
            for (const last of [false, true]) {
              const now = window.__layout();
              blocks = Math.max(blocks, now.blocks);
              if (JSON.stringify(now.lines) !== JSON.stringify(now.plain) || now.split.length > 0) return { ...now, blocks };
              if (!last) await frame();
            }
          }
          return { text, blocks, lines: [], plain: [], split: [] };
        },
        [pieces, sections()],
      );
      const at = seen.text.slice(-30);
      assert.deepEqual(seen.lines, seen.plain, `the lines as the text reached …${at}`);
      assert.deepEqual(seen.split, [], `letters split between elements as the text reached …${at}`);
      assert.equal(seen.text, text);
      // Long paragraphs still have their complete lines moved into blocks.
      if (name.includes("paragraph")) assert.ok(seen.blocks > 0);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  it("streams the sections, grows through popup_fit and copies with Enter", async () => {
    const { page, errors, close } = await popup("vi");
    await open(page, payload());
    await page.getByRole("status").getByText("Đang dịch…").waitFor();
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 1);
    const [request] = await argsOf(page, "translate");
    assert.equal(request.requestId, 11);
    assert.deepEqual(
      { ...request.request },
      { direction: "ja_vi", text: JA, keigo: "formal", keigoChosen: false, conversationId: 4, threadId: 9, ai: null },
    );
    const first = (await fits(page)).at(-1);
    assert.ok(first >= 120 && first < 200, `loading height ${first}`);

    // Enter before the answer is done does nothing.
    await page.keyboard.press("Enter");
    const words = VI.split(" ");
    for (let i = 1; i <= words.length; i++) {
      await send(page, { type: "delta", sections: sections({ translation: words.slice(0, i).join(" ") }) });
    }
    await page.getByText("có thể chia sẻ tài liệu").waitFor();
    await send(page, { type: "delta", sections: sections({ translation: `${VI}\n\n${VI}\n\n${VI}` }) });
    await page.waitForFunction((h) => window.__fake.argsOf("popup_fit").at(-1).height > h + 30, first);
    await finish(page, { translation: `${VI}\n\n${VI}\n\n${VI}`, backTranslation: JA });
    await send(page, { type: "saved", message_id: 77, thread_id: 9 });
    await page.locator('[data-action="primary"]:not([disabled])').waitFor();
    // The read role shows no back-translation.
    assert.equal(await page.getByText("Ý nghĩa khi đọc lại").count(), 0);
    await shot(page, "read-done-vi-light");

    assert.deepEqual(await argsOf(page, "popup_copy"), []);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__fake.argsOf("popup_hide").length === 1);
    assert.deepEqual(await argsOf(page, "popup_copy"), [{ text: `${VI}\n\n${VI}\n\n${VI}` }]);
    assert.deepEqual(await argsOf(page, "popup_apply"), []);
    assert.deepEqual(errors, []);
    await close();
  });

  it("each new popup:open replaces the popup and cancels its request", async () => {
    const { page, errors, close } = await popup("ja");
    await open(page, payload({ direction: "vi_ja", text: VI, id: 1 }));
    await send(page, { type: "delta", sections: sections({ translation: "明日の" }) });
    await open(page, payload({ id: 2 }));
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 2);
    await page.waitForFunction(() => window.__fake.argsOf("cancel_translation").some((a) => a.requestId === 11));
    // A late event of the first request does not reach the new popup.
    await send(page, { type: "delta", sections: sections({ translation: "LATE" }) }, 0);
    await page.getByText("翻訳中…").waitFor();
    assert.equal(await page.getByText("LATE").count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  it("fades its entrances in without movement or blur where the page is drawn on the processor, and keeps both elsewhere", async () => {
    // What the entrance animations of the popup's parts and of a streamed piece change, read from their keyframes.
    const animated = (page) =>
      page.evaluate(() => {
        const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]);
        const find = (name, list = rules) =>
          list.flatMap((r) => (r instanceof CSSKeyframesRule && r.name === name ? [r] : r.cssRules ? find(name, [...r.cssRules]) : []));
        const changes = (el) => {
          const [frames] = find(getComputedStyle(el).animationName);
          return frames ? [...frames.cssRules].flatMap((k) => [...k.style]).sort() : [];
        };
        const root = document.querySelector("[data-popup]");
        return { part: changes(root.querySelector(":scope > header")), piece: changes(root.querySelector(".ink-in")) };
      });
    for (const cpu of [false, true]) {
      const { page, errors, close } = await popup("vi");
      if (cpu) await page.evaluate(() => (document.documentElement.dataset.drawing = "cpu"));
      await open(page, payload());
      await send(page, { type: "delta", sections: sections({ translation: "Xin chào" }) });
      await page.locator("[data-popup] .ink-in").waitFor();
      assert.deepEqual(
        await animated(page),
        cpu ? { part: ["opacity"], piece: ["opacity"] } : { part: ["filter", "opacity", "transform"], piece: ["filter", "opacity"] },
      );
      assert.deepEqual(errors, []);
      await close();
    }
  });
});

describe("popup: keyboard flows", () => {
  it("write role: Tab changes the politeness and restarts, the edit is pasted, Ctrl+L and Ctrl+P", async () => {
    const { page, errors, close } = await popup("vi", { settings: { popupTipShown: false } });
    await open(page, payload({ direction: "vi_ja", text: VI, origin: "composer", keigo: "polite" }));
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 1);
    await send(page, { type: "thinking" });
    await send(page, { type: "delta", sections: sections({ translation: "明日の会議は" }) });

    await page.keyboard.press("Tab");
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 2);
    assert.deepEqual(await argsOf(page, "cancel_translation"), [{ requestId: 11 }]);
    assert.deepEqual(await argsOf(page, "conversation_keigo_set"), [{ conversationId: 4, keigo: "formal" }]);
    const second = (await argsOf(page, "translate"))[1].request;
    assert.equal(second.keigo, "formal");
    assert.equal(second.keigoChosen, true);
    // The cancelled request's late answer changes nothing.
    await send(page, { type: "done", sections: sections({ translation: "OLD" }), timing: timing(), rate_limit: null }, 0);
    await send(page, { type: "delta", sections: sections({ translation: "明日の会議は10時から" }) });
    assert.equal(await page.getByText("OLD").count(), 0);

    await finish(page, { translation: JA, backTranslation: VI });
    const box = page.locator('[data-role="draft"]');
    await box.waitFor();
    await page.getByText("Ý nghĩa khi đọc lại").waitFor();
    // The tip shows on the first done answer and is written as seen.
    await page.getByRole("note").waitFor();
    await page.waitForFunction(() => window.__fake.argsOf("settings_set").some((a) => a.value.popupTipShown === true));
    await shot(page, "write-done-tip-vi-light");

    await box.click();
    await box.press("End");
    await page.keyboard.type("よろしくお願いします。");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__fake.argsOf("popup_hide").length === 1);
    assert.deepEqual(await argsOf(page, "popup_apply"), [{ text: `${JA}よろしくお願いします。`, keep: false }]);

    // Ctrl+P pins, Ctrl+L moves the target to English (no politeness there).
    await page.locator("[data-popup]").focus();
    await page.keyboard.press("Control+p");
    await page.locator("[data-pin][aria-pressed=true]").waitFor();
    await page.keyboard.press("Control+l");
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 3);
    assert.equal((await argsOf(page, "translate"))[2].request.direction, "vi_en");
    assert.deepEqual(await argsOf(page, "conversation_target_set"), [{ conversationId: 4, source: "vi", target: "en" }]);
    assert.equal(await page.locator("[data-politeness]").count(), 0);
    assert.deepEqual(errors, []);
    await close();
  });

  it("review: Enter pastes the suggestion, and the verdict shows in the header", async () => {
    const { page, errors, close } = await popup("vi");
    await open(page, payload({ direction: "review_ja", text: "資料を送ります。確認してください。", origin: "composer" }));
    await page.getByText("Đang kiểm tra câu tiếng Nhật…").waitFor();
    await send(page, { type: "delta", sections: sections({ suggestion: "資料をお送りします。" }) });
    await page.getByText("Đang tìm góp ý…").waitFor();
    await finish(page, {
      verdict: " Suggest ",
      suggestion: "資料をお送りします。ご確認ください。",
      suggestionVi: "Tôi xin gửi tài liệu. Xin anh kiểm tra.",
      issues: [
        "1. 敬語 || 送ります || お送りします || Khiêm nhường ngữ khi nói về việc mình làm cho khách.",
        "- Ngữ pháp: 確認してください nghe hơi ra lệnh với khách.",
        "* <b>natural</b> || || || <i>không</i> phải HTML",
        "- tự nhiên || a || b",
        "- other text",
      ].join("\n"),
    });
    await page.getByText("Nên sửa").waitFor();
    await page.getByText("Và 2 góp ý nhỏ khác, đã được sửa trong đề xuất.").waitFor();
    assert.equal(await page.locator("[data-issue]").count(), 3);
    await page.getByText("<i>không</i> phải HTML").waitFor();
    await shot(page, "review-suggest-vi-light");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__fake.argsOf("popup_hide").length === 1);
    assert.deepEqual(await argsOf(page, "popup_apply"), [{ text: "資料をお送りします。ご確認ください。", keep: false }]);
    assert.deepEqual(errors, []);
    await close();
  });

  it("Ctrl+C copies the answer, but a selection in the popup is left to the page", async () => {
    const { page, close } = await popup("vi");
    await open(page, payload());
    await finish(page, { translation: VI });
    await page.locator('[data-action="primary"]:not([disabled])').waitFor();
    await page.evaluate(() => {
      const p = [...document.querySelectorAll("[data-popup] span")].find((s) => s.textContent.includes("Cuộc"));
      window.getSelection().selectAllChildren(p);
    });
    await page.keyboard.press("Control+c");
    assert.deepEqual(await argsOf(page, "popup_copy"), []);
    await page.evaluate(() => window.getSelection().removeAllRanges());
    await page.keyboard.press("Control+c");
    await page.waitForFunction(() => window.__fake.argsOf("popup_copy").length === 1);
    assert.deepEqual(await argsOf(page, "popup_copy"), [{ text: VI }]);
    await close();
  });
});

describe("popup: errors and notices", () => {
  // kind, provider, message, the title in Vietnamese and in Japanese
  const rows = [
    ["daily_limit", "cloud", "daily limit", "Đã dùng hết lượt dịch của hôm nay", "今日の翻訳回数を使い切りました"],
    ["too_long", "cloud", "5000 characters; Sorvane translates up to 3000 at once", "Đoạn này quá dài cho gói Free", "Free プランには長すぎます"],
    ["not_logged_in", "cloud", "no token", "Chưa đăng nhập Sorvane", "Sorvane にログインしていません"],
    ["missing_key", "anthropic", "no key", "Chưa có API key Claude API", "Claude API の APIキーがありません"],
    ["network", "openai", "connection refused", "Không kết nối được tới ChatGPT API", "ChatGPT API に接続できません"],
    ["blocked", "claude", "third-party use refused", "Claude từ chối yêu cầu từ Sorvane", "Claude が Sorvane からの要求を拒否しました"],
    ["not_logged_in", "claude", "please run /login", "Claude chưa đăng nhập hoặc đăng nhập đã hết hạn", "Claude にログインしていないか、ログインの期限が切れています"],
    ["timeout", "claude", "no answer in 60 s", "Claude không trả lời kịp", "Claude から時間内に応答がありません"],
    ["cli", "anthropic", "The answer grew past 256 KiB and was stopped", "Câu trả lời dài bất thường", "回答が異常に長くなりました"],
    ["cli", "claude", "<img src=x onerror=alert(1)> exit status 2", "Không dịch được", "翻訳できませんでした"],
  ];
  for (const [language, scheme] of [
    ["vi", "light"],
    ["ja", "dark"],
  ]) {
    it(`every error kind shows its title and a way out (${language}, ${scheme})`, async () => {
      const { page, errors, close } = await popup(language, { scheme });
      let n = 0;
      for (const [kind, provider, message, vi, ja] of rows) {
        n++;
        await open(page, payload({ id: n }));
        await page.waitForFunction((count) => window.__fake.argsOf("translate").length === count, n);
        await send(page, { type: "error", kind, provider, message });
        await page.getByText(language === "ja" ? ja : vi, { exact: true }).waitFor();
        const buttons = await page.locator("[data-popup] > div.scroll-thin button").count();
        assert.ok(buttons > 0, `${kind} from ${provider} offers a button`);
        await shot(page, `error-${kind}-${provider}-${language}-${scheme}`);
      }
      // The message of an unknown failure is text.
      await page.getByText("<img src=x onerror=alert(1)> exit status 2").waitFor();
      assert.deepEqual(errors, []);
      await close();
    });
  }

  it("Retry raises the run and keeps the saved thread; a failed request id ends in the error view", async () => {
    const { page, close } = await popup("vi", { over: { next_request_id: { error: "the pipeline is not ready" } } });
    await open(page, payload());
    await page.getByText("the pipeline is not ready").waitFor();
    await page.evaluate(() => window.__fake.answer("next_request_id", { count: 40 }));
    await page.getByRole("button", { name: "Thử lại" }).click();
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 1);
    await send(page, { type: "saved", message_id: 5, thread_id: 31 });
    await send(page, { type: "error", kind: "timeout", provider: "claude", message: "slow" });
    await page.getByRole("button", { name: "Thử lại" }).click();
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 2);
    const [, retried] = await argsOf(page, "translate");
    assert.equal(retried.request.threadId, 31);
    assert.equal(retried.requestId, 41);
    await close();
  });

  it("a window error closes after 2.2 s even pinned; focus stays and retries on a click", async () => {
    const { page, errors, close } = await popup("vi", { clock: true });
    await open(page, payload({ error: "no_selection", text: "" }));
    await page.getByText("Chưa chọn đoạn văn bản nào").waitFor();
    await page.keyboard.press("Control+p");
    await shot(page, "window-error-no_selection-vi-light");
    await page.clock.runFor(2100);
    assert.deepEqual(await argsOf(page, "popup_hide"), []);
    await page.clock.runFor(200);
    await page.waitForFunction(() => window.__fake.argsOf("popup_hide").length === 1);
    assert.equal((await cmds(page)).includes("translate"), false);

    await open(page, payload({ id: 2, error: "focus", text: "" }));
    await page.getByText("Bấm vào đây để đọc đoạn đã bôi đen").waitFor();
    await page.clock.runFor(5000);
    assert.equal((await argsOf(page, "popup_hide")).length, 1);
    await page.evaluate(() => window.__fake.emit("window:focus", true));
    await page.waitForFunction(() => window.__fake.argsOf("popup_retry").length === 1);
    assert.deepEqual(errors, []);
    await close();
  });

  it("a long text asks first; a 1 MB text does not freeze the page", async () => {
    const { page, errors, close } = await popup("ja");
    await open(page, payload({ text: "あ".repeat(4001) }));
    await page.getByText("4,001 文字の長い文章です").waitFor();
    await shot(page, "long-text-ja-light");
    assert.equal((await cmds(page)).includes("translate"), false);
    await page.getByRole("button", { name: "続ける" }).click();
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 1);

    const started = Date.now();
    await open(page, payload({ id: 2, text: "x".repeat(1_000_000) }));
    await page.getByText("1,000,000 文字の長い文章です").waitFor();
    assert.ok(Date.now() - started < 3000);
    await page.getByRole("button", { name: "キャンセル" }).click();
    await page.waitForFunction(() => window.__fake.argsOf("popup_hide").length === 1);
    assert.equal((await argsOf(page, "translate")).length, 1);
    assert.deepEqual(errors, []);
    await close();
  });

  it("fallback, rate-limit and update lines under a done answer", async () => {
    const { page, errors, close } = await popup("vi", {
      over: { update_status: { value: { current: "0.9.0", configured: true, store: false, available: { version: "0.9.1", notes: "", date: null }, checkedAt: 0, error: null } } },
    });
    await open(page, payload());
    await finish(page, { translation: VI }, { provider: "anthropic", model: "claude-sonnet-5-5", fallbackFrom: "claude" }, {
      status: "allowed_warning",
      utilization: 0.85,
      resetsAt: 1_900_000_000,
      limitType: "five_hour",
    });
    await page.getByText("Claude không dịch được, đã dịch bằng Claude API (claude-sonnet-5-5)").waitFor();
    await page.getByText(/Đã dùng 85% hạn mức 5 giờ của gói Claude, làm mới/).waitFor();
    await page.getByText("Có phiên bản mới 0.9.1").waitFor();
    await page.locator('[data-ai-switcher] button[data-fell-back="true"]').waitFor();
    await shot(page, "notices-fallback-vi-light");

    // The switcher after the fallback: Ctrl+M opens it on the current choice, arrows skip disabled rows.
    await page.keyboard.press("Control+m");
    await page.getByRole("menu").waitFor();
    await page.screenshot({ path: join(shots, "switcher-fallback-vi-light.png") });
    const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
    const rows = [await focused()];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("ArrowDown");
      rows.push(await focused());
    }
    // From the chosen route over its sibling and the other providers' usable rows, skipping ChatGPT's disabled one.
    assert.deepEqual(rows.slice(0, 2), ["Sonnet", "Haiku"]);
    const disabled = await page.evaluate(() => [...document.querySelectorAll("[data-choice]:disabled")].map((b) => b.textContent));
    assert.equal(disabled.length, 2);
    assert.ok(rows.every((r) => !disabled.includes(r)), rows.join(", "));
    // Escape and Ctrl+M inside the menu are left to it; re-picking the route in use writes nothing.
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+m");
    assert.equal(await page.getByRole("menu").count(), 1);
    for (let i = 0; i < 4; i++) await page.keyboard.press("ArrowUp");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => !document.querySelector('[role="menu"]'));
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute("data-popup")), true);
    assert.deepEqual(await argsOf(page, "settings_set"), []);
    assert.equal((await argsOf(page, "translate")).length, 1);
    assert.deepEqual(errors, []);
    await close();
  });
});

describe("popup: readings and reply", () => {
  const reading = {
    parts: [
      { text: "明日", ruby: "あした" },
      { text: "の" },
      { text: "会議", ruby: "かいぎ" },
      { text: "は10" },
      { text: "時", ruby: "じ" },
      { text: "からです。" },
    ],
    kana: "あしたのかいぎは10じからです。",
  };

  for (const [language, scheme] of [
    ["vi", "light"],
    ["ja", "dark"],
  ]) {
    it(`furigana under a done answer and Ctrl+H through the modes (${language}, ${scheme})`, async () => {
      const { page, errors, close } = await popup(language, { scheme, settings: { japaneseReading: "furigana" }, over: { japanese_reading: { value: reading } } });
      await open(page, payload({ direction: "vi_ja", text: VI }));
      await finish(page, { translation: "明日の会議は10時からです。", backTranslation: VI });
      await page.locator('[data-reading="furigana"] ruby').first().waitFor();
      await shot(page, `reading-furigana-${language}-${scheme}`);
      await page.keyboard.press("Control+h");
      await page.waitForFunction(() => window.__fake.argsOf("settings_set").some((a) => a.value.japaneseReading === "kana"));
      await page.evaluate(() => window.__fake.emit("settings:changed", { from: "popup", settings: { ...window.__fake.argsOf("settings_set").at(-1).value } }));
      await page.locator('[data-reading="kana"]').waitFor();
      await shot(page, `reading-kana-${language}-${scheme}`);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  it("a reading-only popup shows the readings and Enter starts the translation", async () => {
    const { page, errors, close } = await popup("vi", { over: { japanese_reading: { value: reading } } });
    await open(page, payload({ text: "明日の会議は10時からです。", readingOnly: true }));
    await page.locator("[data-reading-bar]").waitFor();
    await page.locator('[data-reading="furigana"] ruby').first().waitFor();
    await shot(page, "reading-only-vi-light");
    await page.keyboard.press("Control+h");
    await page.locator('[data-reading="kana"]').waitFor();
    assert.equal((await cmds(page)).includes("translate"), false);
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 1);
    await page.locator("[data-language-bar]").waitFor();
    assert.deepEqual(errors, []);
    await close();
  });

  for (const [language, scheme, mine] of [
    ["vi", "light", "Cảm ơn anh, em sẽ gửi tài liệu trước 9 giờ."],
    ["ja", "dark", "ありがとうございます。9時までに資料を送ります。"],
  ]) {
    it(`the reply composer translates on Enter and pastes on the second (${language}, ${scheme})`, async () => {
      const { page, errors, close } = await popup(language, { scheme });
      const direction = language === "ja" ? "vi_ja" : "ja_vi";
      await open(page, payload({ direction, text: language === "ja" ? VI : JA }));
      await finish(page, { translation: language === "ja" ? JA : VI });
      await page.locator('[data-action="primary"]:not([disabled])').waitFor();
      await page.keyboard.press("Control+Enter");
      const box = page.locator('[data-role="reply"]');
      await box.waitFor();
      await page.waitForFunction(() => document.activeElement?.dataset.role === "reply");
      await page.keyboard.type(mine);
      await shot(page, `reply-typed-${language}-${scheme}`);
      await footerFits(page, "typed");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__fake.argsOf("translate").length === 2);
      const reply = (await argsOf(page, "translate"))[1].request;
      assert.equal(reply.direction, language === "ja" ? "ja_vi" : "vi_ja");
      assert.equal(reply.text, mine);
      const answer = language === "ja" ? "Cảm ơn anh. Em sẽ gửi tài liệu trước 9 giờ." : "ありがとうございます。9時までに資料をお送りします。";
      await send(page, { type: "delta", sections: sections({ translation: answer.slice(0, 8) }) });
      await finish(page, { translation: answer, backTranslation: mine });
      await page.locator("[data-reply-result]").getByText(answer).waitFor();
      await shot(page, `reply-translated-${language}-${scheme}`);
      await footerFits(page, "translated");
      await page.keyboard.press("Enter");
      await page.waitForFunction(() => window.__fake.argsOf("popup_hide").length === 1);
      assert.deepEqual(await argsOf(page, "popup_apply"), [{ text: answer, keep: true }]);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

describe("popup: a new user's first answers", () => {
  it("the answer box shows the whole answer, also where text boxes do not size to their content", async () => {
    const { page, errors, close } = await popup("vi");
    // WebKitGTK has no content-sized text boxes: the box must be sized by the page.
    await page.addStyleTag({ content: "[data-role=draft] { field-sizing: fixed !important; }" });
    await open(page, payload({ direction: "vi_ja", text: VI }));
    const long = `${JA}${JA}\n${JA}\n${JA}`;
    await finish(page, { translation: long, backTranslation: VI });
    const box = page.locator('[data-role="draft"]');
    await box.waitFor();
    await fit(page);
    const hidden = () => box.evaluate((el) => el.scrollHeight - el.clientHeight);
    assert.equal(await hidden(), 0);
    assert.ok((await box.evaluate((el) => el.clientHeight)) > 4 * 20);
    await shot(page, "write-long-draft-vi-light");
    // Typing more grows it again, and so does a narrower window.
    await box.click();
    await box.press("End");
    await page.keyboard.type(JA.repeat(3));
    assert.equal(await hidden(), 0);
    await page.setViewportSize({ width: 440, height: 600 });
    await page.waitForFunction(() => {
      const el = document.querySelector('[data-role="draft"]');
      return el.scrollHeight === el.clientHeight;
    });
    assert.deepEqual(errors, []);
    await close();
  });

  it("keys work after Retry: the focus comes back to the popup when the button goes", async () => {
    const { page, errors, close } = await popup("ja");
    await open(page, payload());
    await send(page, { type: "error", kind: "timeout", provider: "claude", message: "slow" });
    await page.getByRole("button", { name: "再試行" }).click();
    await page.waitForFunction(() => window.__fake.argsOf("translate").length === 2);
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute("data-popup")), true);
    await finish(page, { translation: VI });
    await page.locator('[data-action="primary"]:not([disabled])').waitFor();
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => window.__fake.argsOf("popup_hide").length === 1);
    assert.deepEqual(await argsOf(page, "popup_copy"), [{ text: VI }]);
    assert.deepEqual(errors, []);
    await close();
  });

  // How the reply is sent, the keys that send it, and what a blank answer leaves.
  for (const [purpose, keys] of [
    ["use", ["Control+Enter"]],
    ["check", ["Enter", "Enter"]],
  ]) {
    it(`a blank reply translation (${purpose}) is an error with Retry, never pasted or copied`, async () => {
      const { page, errors, close } = await popup("vi");
      await open(page, payload());
      await finish(page, { translation: VI });
      await page.locator('[data-action="primary"]:not([disabled])').waitFor();
      await page.keyboard.press("Control+Enter");
      await page.locator('[data-role="reply"]').waitFor();
      await page.waitForFunction(() => document.activeElement?.dataset.role === "reply");
      await page.keyboard.type("Cảm ơn anh.");
      await page.keyboard.press(keys[0]);
      await page.waitForFunction(() => window.__fake.argsOf("translate").length === 2);
      await finish(page, { translation: " \n", backTranslation: "" });
      const reply = page.locator("[data-reply-result]");
      await reply.getByText("Không dịch được", { exact: true }).waitFor();
      await reply.getByRole("button", { name: "Thử lại" }).click();
      await page.waitForFunction(() => window.__fake.argsOf("translate").length === 3);
      assert.equal(await page.evaluate(() => document.activeElement?.dataset.role), "reply");
      await finish(page, { translation: "", backTranslation: "" });
      await reply.getByText("Không dịch được", { exact: true }).waitFor();
      // A second Enter asks again instead of delivering the blank answer.
      for (const key of keys.slice(1)) await page.keyboard.press(key);
      await page.waitForFunction((n) => window.__fake.argsOf("translate").length === n, 2 + keys.length);
      assert.deepEqual(await argsOf(page, "popup_apply"), []);
      assert.deepEqual(await argsOf(page, "popup_copy"), []);
      assert.deepEqual(await argsOf(page, "popup_hide"), []);
      assert.equal(await page.locator('[data-role="reply"]').inputValue(), "Cảm ơn anh.");
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

describe("popup: layout at the narrowest sizes", () => {
  it("Japanese lines never start with a long-vowel mark or a small kana, at any width", async () => {
    const { page, errors, close } = await popup("vi");
    const starts = await page.evaluate(() => {
      const text = "コーヒーとケーキのセットをください。チョットマッテクダサイ。ジャーナルのレビューをシェアします。";
      const p = document.createElement("p");
      p.lang = "ja";
      p.style.cssText = "position:absolute;top:0;left:0;font-size:15px;margin:0;word-break:normal";
      p.textContent = text;
      document.body.append(p);
      const node = p.firstChild;
      const range = document.createRange();
      const out = new Set();
      for (let width = 40; width <= 400; width++) {
        p.style.width = `${width}px`;
        let last = -Infinity;
        for (let i = 0; i < text.length; i++) {
          range.setStart(node, i);
          range.setEnd(node, i + 1);
          const top = range.getClientRects()[0]?.top ?? last;
          if (top > last + 1 && i > 0) out.add(text[i]);
          last = Math.max(last, top);
        }
      }
      p.remove();
      return [...out].join("");
    });
    assert.equal(/[ーッャュョァィゥェォ]/.test(starts), false, `lines start with ${starts}`);
    assert.deepEqual(errors, []);
    await close();
  });

  for (const [language, scheme] of [
    ["vi", "light"],
    ["ja", "dark"],
  ]) {
    it(`the 380 px review header keeps the badge on one line and the name whole (${language}, ${scheme})`, async () => {
      // A moved popup (its reset button shows) and an AI with a long model name.
      const { page, errors, close } = await popup(language, {
        scheme,
        settings: { aiProvider: "anthropic", anthropicModel: "claude-sonnet-5-5" },
        over: { popup_geometry: { value: { customized: true, userHeight: false } } },
      });
      await page.setViewportSize({ width: 380, height: 300 });
      await open(page, payload({ direction: "review_ja", text: "資料を送ります。", origin: "composer", conversation: "general" }));
      await finish(page, { verdict: "suggest", suggestion: "資料をお送りします。", issues: "敬語 || 送ります || お送りします || Khiêm nhường ngữ." });
      const badge = page.locator("header [data-verdict=suggest]");
      await badge.waitFor();
      await fit(page, 380);
      const look = await page.evaluate(() => {
        const name = document.querySelector("[data-conversation]");
        const badge = document.querySelector("header [data-verdict]");
        const switcher = document.querySelector("[data-ai-switcher] button").getBoundingClientRect();
        const header = document.querySelector("[data-popup] > header").getBoundingClientRect();
        return {
          nameCut: name.scrollWidth > name.clientWidth,
          badgeLines: badge.getClientRects().length === 1 ? Math.round(badge.getBoundingClientRect().height / 16) : 99,
          switcherInside: switcher.left >= header.left && switcher.right <= header.right && switcher.width >= 40,
        };
      });
      assert.deepEqual(look, { nameCut: false, badgeLines: 1, switcherInside: true });
      await page.screenshot({ path: join(shots, `review-header-380-${language}-${scheme}.png`) });
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

describe("popup: the AI switcher", () => {
  for (const language of ["vi", "ja"]) {
    it(`Ctrl+M on a short popup grows it to show the whole menu (${language})`, async () => {
      const { page, errors, close } = await popup(language);
      await open(page, payload());
      await page.getByRole("status").waitFor();
      await fit(page);
      const before = (await fits(page)).at(-1);
      await page.keyboard.press("Control+m");
      await page.getByRole("menu").waitFor();
      await fit(page);
      assert.ok((await fits(page)).at(-1) > before + 100);
      const menu = await page.getByRole("menu").evaluate((m) => ({ hidden: m.scrollHeight - m.clientHeight, bottom: m.getBoundingClientRect().bottom }));
      assert.equal(menu.hidden, 0);
      assert.ok(menu.bottom <= (await page.evaluate(() => window.innerHeight)));
      await page.screenshot({ path: join(shots, `switcher-open-${language}-light.png`) });
      // Closed again, the popup goes back to its content's height.
      await page.keyboard.press("Escape");
      await page.mouse.click(5, 200);
      await page.waitForFunction(() => !document.querySelector('[role="menu"]'));
      await page.waitForFunction((h) => window.__fake.argsOf("popup_fit").at(-1).height === h, before);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});
