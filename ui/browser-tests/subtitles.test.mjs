// The subtitles strip and the meetings tab in Chromium with a fake native
// bridge: screenshots of the strip with a few lines (with and without the
// heard text, dark and light looks, both languages), its look panel and its
// notices, and of the meetings tab with a list and a chosen meeting's
// 6,000 sentences. The strip's viewport follows the sizes the page asks for, as its
// native window does; nothing may be cut, overlap or scroll.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { frames, openPage, settled, startBuiltPages, stopBuiltPages } from "./helpers.mjs";

const shots = process.env.SORVANE_SCREENSHOTS ?? join(tmpdir(), "sorvane-subtitles");
mkdirSync(shots, { recursive: true });

let server;
let browser;

before(async () => ({ server, browser } = await startBuiltPages()));
after(() => stopBuiltPages({ server, browser }));

// The page fills in the fields a state leaves out from the idle state.
const running = (over = {}) => ({ running: true, meetingId: 7, ready: true, paused: false, app: "zoom", mode: "app", ...over });

const LIGHT = { background: "#fdf6e3", text: "#111111" };

/** The subtitles page at the size its native window would have: the larger of the user's size and the content's. */
async function strip(language, { state = running(), look = null } = {}) {
  const opened = await openPage(browser, {
    label: "subtitles",
    answers: { settings_get: { value: { language, onboarded: true } }, meeting_state: { value: state } },
    viewport: { width: 760, height: 149 },
  });
  const { page } = opened;
  if (look) await page.addInitScript((l) => localStorage.setItem("sorvane.subtitles.look", JSON.stringify(l)), look);
  await page.goto(server.url);
  await page.waitForSelector('[data-page="SubtitlesWindow"]');
  await page.waitForFunction(() => window.__fake.argsOf("meeting_state").length > 0);
  await follow(page);
  return opened;
}

/**
 * Resizes the viewport as the native window does on `subtitles_size` and
 * `subtitles_fit`, until the strip, drawn at that size, asks for no other.
 */
async function follow(page) {
  let steady = 0;
  for (let round = 0; round < 12; round++) {
    await frames(page);
    const [wanted, fitted] = await page.evaluate(() => [window.__fake.argsOf("subtitles_size").at(-1), window.__fake.argsOf("subtitles_fit").at(-1)]);
    const width = Math.round(Math.max(wanted?.width ?? 760, fitted?.width ?? 420));
    const height = Math.round(Math.max(wanted?.height ?? 150, fitted?.height ?? 100));
    const now = page.viewportSize();
    if (now.width === width && now.height === height) {
      if (++steady === 2) return;
      continue;
    }
    steady = 0;
    await page.setViewportSize({ width, height });
  }
  throw new Error("the strip kept asking for another size");
}

const say = (page, events) => page.evaluate((list) => list.forEach((e) => window.__fake.emit("meeting", e)), events);

const LINES = [
  { type: "sentence", id: 1, lang: "ja", text: "本日はお時間をいただきありがとうございます。", startMs: 500, endMs: 2400, translate: true },
  { type: "translation", id: 1, text: "Cảm ơn anh chị đã dành thời gian hôm nay." },
  { type: "sentence", id: 2, lang: "ja", text: "まず、先週の受入テストの結果から共有させていただきます。", startMs: 2600, endMs: 5200, translate: true },
  { type: "translation", id: 2, text: "Trước tiên, tôi xin chia sẻ kết quả kiểm thử nghiệm thu của tuần trước." },
  { type: "sentence", id: 3, lang: "vi", text: "Vâng, mời anh.", startMs: 5300, endMs: 6000, translate: false },
  { type: "sentence", id: 4, lang: "ja", text: "画面の表示速度について、二点ほど課題が見つかりました。", startMs: 6100, endMs: 8800, translate: true },
  { type: "translationDelta", id: 4, text: "Về tốc độ hiển thị màn hình, chúng tôi đã phát hiện" },
  { type: "partial", text: "一点目は" },
];

/** What is wrong with the strip as drawn: text cut at a side, scrollbars, boxes overlapping the header. */
function problems() {
  const out = [];
  const root = document.querySelector('[data-page="SubtitlesWindow"]');
  if (document.documentElement.scrollHeight > innerHeight || document.documentElement.scrollWidth > innerWidth) out.push("the page scrolls");
  for (const el of root.querySelectorAll("header span, header button, [data-notice] p, [data-status-line], [data-look-panel] *")) {
    if (el.textContent.trim() && el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).overflow !== "visible") out.push(`cut: ${el.textContent}`);
    const r = el.getBoundingClientRect();
    if (r.width > 0 && (r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5)) out.push(`outside: ${el.textContent}`);
  }
  const header = root.querySelector("header").getBoundingClientRect();
  for (const box of root.querySelectorAll("[data-grow]")) {
    const r = box.getBoundingClientRect();
    if (r.height > 0 && r.top < header.bottom - 0.5) out.push("a box under the header");
  }
  // The newest line of each box is whole: boxes cut their oldest lines at the top only.
  for (const box of root.querySelectorAll("[aria-label][data-grow]")) {
    const last = box.lastElementChild?.getBoundingClientRect();
    const r = box.getBoundingClientRect();
    if (last && last.bottom > r.bottom + 0.5) out.push(`the newest line of ${box.getAttribute("aria-label")} is cut`);
  }
  return out;
}

describe("subtitles strip screenshots", () => {
  const cases = [
    // name, language, look, source shown
    ["dark-vi", "vi", null, true],
    ["dark-vi-no-source", "vi", null, false],
    ["light-vi", "vi", LIGHT, true],
    ["light-ja-no-source", "ja", LIGHT, false],
  ];
  for (const [name, language, look, source] of cases) {
    it(`draws a few lines (${name})`, async () => {
      const { page, errors, close } = await strip(language, { look });
      await say(page, LINES);
      if (!source) {
        await page.getByRole("button", { name: language === "vi" ? "Ẩn lời gốc" : "原文を隠す" }).click();
        await page.waitForFunction(() => !document.querySelector('[aria-label="Lời gốc"][data-grow], [aria-label="原文"][data-grow]'));
      }
      await follow(page);
      await page.getByText("Về tốc độ hiển thị màn hình", { exact: false }).waitFor();
      if (source) await page.getByText("一点目は").waitFor();
      await page.screenshot({ path: join(shots, `strip-${name}.png`) });
      assert.deepEqual(await page.evaluate(problems), []);
      assert.deepEqual(errors, []);
      await close();
    });
  }

  it("draws the look panel at the height it asks for", async () => {
    const { page, errors, close } = await strip("vi");
    await say(page, LINES);
    await page.getByRole("button", { name: "Tuỳ chỉnh thanh phụ đề" }).click();
    await page.waitForSelector("[data-look-panel]");
    assert.deepEqual(await page.evaluate(() => window.__fake.argsOf("subtitles_interactive").at(-1)), { on: true });
    await follow(page);
    await page.screenshot({ path: join(shots, "strip-panel-vi.png") });
    assert.deepEqual(await page.evaluate(problems), []);
    // A lighter background picked in the panel is the strip's once it is closed.
    await page.getByRole("button", { name: "#fdf6e3" }).click();
    await page.getByRole("button", { name: "#111111" }).click();
    await page.getByRole("button", { name: "Xong" }).click();
    await follow(page);
    await page.screenshot({ path: join(shots, "strip-picked-light-vi.png") });
    assert.deepEqual(await page.evaluate(problems), []);
    assert.deepEqual(errors, []);
    await close();
  });

  const notices = [
    // name, language, state
    ["paused-vi", "vi", running({ paused: true })],
    ["no-key-ja", "ja", running({ running: false, ready: false, needsKey: true })],
    ["offline-vi", "vi", running({ cloud: true, cloudProblem: "offline" })],
  ];
  for (const [name, language, state] of notices) {
    it(`draws its notice whole (${name})`, async () => {
      const { page, errors, close } = await strip(language, { state });
      await page.waitForSelector("[data-notice]");
      await follow(page);
      await page.screenshot({ path: join(shots, `strip-notice-${name}.png`) });
      assert.deepEqual(await page.evaluate(problems), []);
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

const now = Date.now();
const MEETINGS = [
  { id: 9, app: "zoom", startedAt: now - 3 * 3_600_000, endedAt: null, sentences: 6000 },
  { id: 8, app: "ms-teams.exe", startedAt: now - 26 * 3_600_000, endedAt: now - 25 * 3_600_000 + 12 * 60_000, sentences: 212 },
  { id: 7, app: "a-very-long-meeting-application-name-from-the-listener", startedAt: now - 4 * 86_400_000, endedAt: now - 4 * 86_400_000 + 95 * 60_000, sentences: 1380 },
];
const SAID = [
  ["ja", "本日はお時間をいただきありがとうございます。", "Cảm ơn anh chị đã dành thời gian hôm nay."],
  ["ja", "まず、先週の受入テストの結果から共有させていただきます。", "Trước tiên, tôi xin chia sẻ kết quả kiểm thử nghiệm thu của tuần trước."],
  ["vi", "Vâng, mời anh.", null],
  ["ja", "画面の表示速度について、二点ほど課題が見つかりました。一点目は一覧画面で、検索結果が千件を超えると表示まで五秒以上かかります。", "Về tốc độ hiển thị màn hình, chúng tôi đã phát hiện hai vấn đề. Thứ nhất là ở màn hình danh sách: khi kết quả tìm kiếm vượt quá một nghìn mục thì phải mất hơn năm giây mới hiển thị."],
  ["ja", "二点目は帳票の出力です。", "Thứ hai là phần xuất báo cáo."],
  ["ja", "対応方針については来週の定例でご相談させてください。", "Về hướng xử lý, xin phép được bàn trong buổi họp định kỳ tuần sau."],
];
const SENTENCES = Array.from({ length: 6000 }, (_, i) => {
  const [lang, source, translation] = SAID[i % SAID.length];
  return { id: i + 1, startMs: 500 + i * 1_800, endMs: 2000 + i * 1_800, lang, source, translation };
});

async function meetingsTab(language, colorScheme) {
  const opened = await openPage(browser, {
    answers: {
      settings_get: { value: { language, onboarded: true, aiProvider: "anthropic", meetingSubtitles: true } },
      platform_info: { value: { os: "linux", selectionTools: false, hotkeyOwner: "gnome" } },
      meetings_list: { value: MEETINGS },
      meeting_sentences: { value: SENTENCES },
    },
    colorScheme,
    viewport: { width: 1100, height: 760 },
  });
  await opened.page.goto(server.url);
  await opened.page.waitForSelector('[data-page="MainWindow"]');
  await opened.page.evaluate(() => window.__fake.emit("ui:open-tab", "meetings"));
  await opened.page.waitForSelector('[data-tab="meetings"] ol li');
  return opened;
}

describe("meetings tab screenshots", () => {
  for (const [language, scheme] of [
    ["vi", "light"],
    ["vi", "dark"],
    ["ja", "light"],
    ["ja", "dark"],
  ]) {
    it(`lists the meetings and shows the chosen one's sentences (${language}, ${scheme})`, async () => {
      const { page, errors, close } = await meetingsTab(language, scheme);
      assert.equal(await page.locator('[data-tab="meetings"] nav button').count(), MEETINGS.length);
      await settled(page);
      await page.screenshot({ path: join(shots, `meetings-${language}-${scheme}.png`) });
      const cut = await page.evaluate(() => {
        const out = [];
        const tab = document.querySelector('[data-tab="meetings"]');
        for (const el of tab.querySelectorAll("nav button div, header p, header button, ol li span")) {
          if (el.scrollWidth > el.clientWidth + 1) out.push(el.textContent);
        }
        if (tab.scrollWidth > tab.clientWidth + 1) out.push("the tab scrolls sideways");
        return out;
      });
      assert.deepEqual(cut, []);
      // Only the rows in and near the view are in the document, one under the
      // other. The running meeting opens at its newest sentence, and scrolling
      // reaches its first.
      const rows = () =>
        page.evaluate(() =>
          [...document.querySelectorAll('[data-tab="meetings"] ol li')].map((li) => {
            const box = li.getBoundingClientRect();
            return { at: Number(li.getAttribute("aria-posinset")), of: Number(li.getAttribute("aria-setsize")), top: box.top, bottom: box.bottom };
          }),
        );
      const stacked = (list) => list.every((r, i) => r.at === list[0].at + i && r.of === SENTENCES.length && (i === 0 || r.top >= list[i - 1].bottom - 0.5));
      const atEnd = () =>
        page.evaluate(() => {
          const box = document.querySelector('[data-tab="meetings"] ol').parentElement;
          return box.scrollTop + box.clientHeight >= box.scrollHeight - 1;
        });
      const end = await rows();
      assert.ok(end.length > 5 && end.length < 60, `${end.length} rows in the document`);
      assert.equal(end.at(-1).at, SENTENCES.length);
      assert.ok(stacked(end), JSON.stringify(end));
      assert.ok(await atEnd(), "the view is not at the end");
      // Rows drawn for the first time may turn out taller or shorter than assumed: scroll on until the top stays.
      await page.waitForFunction(() => {
        const box = document.querySelector('[data-tab="meetings"] ol').parentElement;
        const first = document.querySelector('[data-tab="meetings"] ol li:first-child');
        const top = Number(first?.getAttribute("aria-posinset")) === 1 && box.scrollTop === 0;
        if (!top) box.scrollTo(0, 0);
        return top;
      });
      await frames(page);
      const first = await rows();
      assert.equal(first[0].at, 1);
      assert.ok(stacked(first), JSON.stringify(first));
      await page.screenshot({ path: join(shots, `meetings-start-${language}-${scheme}.png`) });
      assert.deepEqual(errors, []);
      await close();
    });
  }
});
