// Figures of the main window's page in Chromium with a fake native bridge:
// a settings search keystroke, the glossary with 2,000 personal and 2,000
// shared rows (its first screenful after opening the tab, a jump to the end of
// the list, a search keystroke), a step change of the first-run
// guide, and the module sizes the main page, the guide and the popup load.
// Run after building the pages:
//   cd ui && npm run build -- --outDir /tmp/dist && SORVANE_UI_DIST=/tmp/dist node ../bench/main_window.mjs

import { readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { brotliCompressSync } from "node:zlib";
import { readFileSync } from "node:fs";
import { distDir, launch, openPage, serve } from "../ui/browser-tests/helpers.mjs";

const personal = Array.from({ length: 2000 }, (_, i) => ({ id: 2000 - i, ja: `用語${i}`, vi: `thuật ngữ số ${i}`, note: i % 3 ? "" : `ghi chú ${i}`, kind: i % 10 ? "term" : "person" }));
const shared = Array.from({ length: 2000 }, (_, i) => ({ ja: `共有${i}`, vi: `dùng chung ${i}`, note: "", kind: "term" }));

const p = (values, q) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const fmt = (ms) => `${ms.toFixed(2)} ms`;

/** Types each character into a field and times it until the page has drawn and laid out. */
async function keystrokes(page, selector, text) {
  return page.evaluate(
    async ({ selector, text }) => {
      const input = document.querySelector(selector);
      const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
      const settled = () => new Promise((ok) => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => ok();
        ch.port2.postMessage(0);
      });
      const times = [];
      for (const round of [0, 1, 2]) {
        for (let i = 1; i <= text.length; i++) {
          const t0 = performance.now();
          setter.call(input, text.slice(0, i));
          input.dispatchEvent(new Event("input", { bubbles: true }));
          await settled();
          void document.body.offsetHeight;
          times.push(performance.now() - t0);
        }
        setter.call(input, "");
        input.dispatchEvent(new Event("input", { bubbles: true }));
        await settled();
        void round;
      }
      return times;
    },
    { selector, text },
  );
}

const server = await serve(distDir);
const browser = await launch();
try {
  const answers = {
    settings_get: { value: { language: "vi", onboarded: true } },
    glossary_list: { value: personal },
    glossary_team: { value: { path: "/p/glossary.yaml", project: "Acme", terms: shared, error: null } },
  };

  // Settings search.
  {
    const { page, close } = await openPage(browser, { answers, viewport: { width: 1100, height: 760 } });
    await page.goto(server.url);
    await page.waitForSelector('[data-page="MainWindow"]');
    await page.evaluate(() => window.__fake.emit("ui:open-tab", "settings:general"));
    await page.waitForSelector('input[type="search"]');
    const times = await keystrokes(page, 'input[type="search"]', "sao luu khoi dong");
    console.log(`settings search keystroke: p50 ${fmt(p(times, 0.5))}, p95 ${fmt(p(times, 0.95))}, max ${fmt(Math.max(...times))} (target p95 <= 16 ms, ${times.length} keystrokes)`);
    await close();
  }

  // Glossary with 4,000 rows.
  {
    const firstDraws = [];
    const toEnd = [];
    let search = [];
    for (let run = 0; run < 5; run++) {
      const { page, close } = await openPage(browser, { answers, viewport: { width: 1100, height: 760 } });
      await page.goto(server.url);
      await page.waitForSelector('[data-page="MainWindow"]');
      // Leave the glossary, then time coming back to it with both lists.
      await page.evaluate(() => window.__fake.emit("ui:open-tab", "writing"));
      await page.waitForSelector('[data-tab="writing"]');
      // First draw: what the user sees on opening the tab, the first screenful
      // of rows with both lists in (the shared file's column and count shown),
      // timed to the start of the frame after the one that painted it.
      const first = await page.evaluate(
        () =>
          new Promise((ok) => {
            const t0 = performance.now();
            const ready = () => {
              const tab = document.querySelector('[data-tab="glossary"]');
              const rows = tab?.querySelectorAll("[data-glossary-row]");
              if (!rows?.length || !tab.querySelector("footer")?.textContent.includes("2.000 thuật ngữ")) return false;
              if (!tab.querySelector('[data-glossary-row="2000"] td:nth-child(4)')) return false;
              const box = rows[0].closest("table").parentElement.getBoundingClientRect();
              return rows[rows.length - 1].getBoundingClientRect().bottom >= box.bottom;
            };
            const frame = () => (ready() ? requestAnimationFrame(() => ok(performance.now() - t0)) : requestAnimationFrame(frame));
            window.__fake.emit("ui:open-tab", "glossary");
            requestAnimationFrame(frame);
          }),
      );
      firstDraws.push(first);
      // The end of the list: the last shared row painted after a jump there.
      toEnd.push(
        await page.evaluate(
          () =>
            new Promise((ok) => {
              const box = document.querySelector("[data-glossary-row]").closest("table").parentElement;
              const t0 = performance.now();
              box.scrollTop = box.scrollHeight;
              const frame = () =>
                document.querySelector('[data-glossary-row="team-1999"]') ? requestAnimationFrame(() => ok(performance.now() - t0)) : requestAnimationFrame(frame);
              requestAnimationFrame(frame);
            }),
        ),
      );
      if (run === 0) search = await keystrokes(page, 'input[placeholder="Tìm thuật ngữ, người"]', "thuật ngữ số 19");
      await close();
    }
    console.log(`glossary first draw (2,000 + 2,000 rows, first screenful): median ${fmt(p(firstDraws, 0.5))}, max ${fmt(Math.max(...firstDraws))} (target <= 150 ms)`);
    console.log(`glossary jump to the last shared row: median ${fmt(p(toEnd, 0.5))}, max ${fmt(Math.max(...toEnd))}`);
    console.log(`glossary search keystroke: p50 ${fmt(p(search, 0.5))}, p95 ${fmt(p(search, 0.95))} (target p95 <= 50 ms, ${search.length} keystrokes)`);
  }

  // First-run guide: a step change, from the press to the next painted frame.
  {
    const guideAnswers = { ...answers, settings_get: { value: { language: "vi", onboarded: false } }, meeting_available: { value: true } };
    const { page, close } = await openPage(browser, { answers: guideAnswers, viewport: { width: 860, height: 720 } });
    await page.goto(server.url);
    await page.waitForSelector('[data-page="Onboarding"][data-step="choose"]');
    // Timed as the other figures here: from the press until the new step is
    // in the document and laid out, ready for the next frame.
    const times = await page.evaluate(async () => {
      const settled = () =>
        new Promise((ok) => {
          const ch = new MessageChannel();
          ch.port1.onmessage = () => ok();
          ch.port2.postMessage(0);
        });
      const press = (text) => [...document.querySelectorAll("button")].find((b) => b.textContent.includes(text)).click();
      const out = [];
      for (let i = 0; i < 20; i++) {
        for (const [text, step] of [
          ["Dùng API key của bạn", "apikey"],
          ["Quay lại", "choose"],
          ["Dùng gói Claude", "account"],
          ["Quay lại", "choose"],
        ]) {
          const t0 = performance.now();
          press(text);
          while (!document.querySelector(`[data-step="${step}"]`)) await settled();
          void document.body.offsetHeight;
          out.push(performance.now() - t0);
          await new Promise((ok) => requestAnimationFrame(() => ok()));
        }
      }
      return out;
    });
    console.log(`guide step change, press to laid out: p50 ${fmt(p(times, 0.5))}, p95 ${fmt(p(times, 0.95))} (target p95 <= 16 ms, ${times.length} changes)`);
    await close();
  }

  // Modules each page fetches.
  for (const [label, settle, over] of [
    ["main", '[data-page="MainWindow"]', {}],
    ["main", '[data-page="Onboarding"]', { settings_get: { value: { language: "vi", onboarded: false } } }],
    ["popup", '[data-page="PopupWindow"]', {}],
  ]) {
    const { page, close } = await openPage(browser, { label, answers: { ...answers, ...over } });
    const fetched = new Set();
    page.on("request", (r) => fetched.add(new URL(r.url()).pathname));
    await page.goto(server.url);
    await page.waitForSelector(settle);
    await page.waitForTimeout(300);
    const files = [...fetched].filter((f) => f.startsWith("/assets/"));
    let plain = 0;
    let brotli = 0;
    for (const f of files) {
      const bytes = readFileSync(join(distDir, f));
      plain += bytes.length;
      brotli += brotliCompressSync(bytes).length;
    }
    console.log(`${label}${over.settings_get ? " (guide)" : ""} first load: ${files.length} modules, ${plain} bytes plain, ${brotli} bytes brotli: ${files.map((f) => f.replace("/assets/", "")).join(", ")}`);
    await close();
  }
  const sizes = readdirSync(join(distDir, "assets"))
    .map((f) => `${f} ${statSync(join(distDir, "assets", f)).size}`)
    .join("\n  ");
  console.log(`modules:\n  ${sizes}`);
} finally {
  await browser.close();
  await server.close();
}
