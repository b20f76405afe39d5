// Figures of the popup window's page in Chromium with a fake native bridge:
// "popup:open" to the loading line, one delta to its text on screen (the first
// popup included), a 6 KB answer arriving in 16-byte deltas, and the modules
// the popup loads, raw and Brotli. The same page in the real program:
// bench/popup_bench.py; memory with four windows: bench/startup.py.
// Run after building the pages:
//   cd ui && npm run build -- --outDir /tmp/dist && SORVANE_UI_DIST=/tmp/dist node ../bench/popup_page.mjs

import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { brotliCompressSync } from "node:zlib";
import { distDir, launch, openPage, popupPayload, serve } from "../ui/browser-tests/helpers.mjs";

const ROUNDS = 60;
const ANSWER_BYTES = 6 * 1024;
const DELTA_BYTES = 16;

const p = (values, q) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};
const fmt = (ms) => `${ms.toFixed(2)} ms`;
const line = (name, times, target) =>
  console.log(`${name}: p50 ${fmt(p(times, 0.5))}, p95 ${fmt(p(times, 0.95))}, max ${fmt(Math.max(...times))}${target ? ` (target p95 <= ${target} ms` : " ("}${target ? ", " : ""}${times.length} samples)`);

const answers = {
  settings_get: { value: { language: "vi", onboarded: true, aiProvider: "claude", model: "sonnet", popupTipShown: true } },
  popup_geometry: { value: { customized: false, userHeight: false } },
  next_request_id: { count: 1 },
  translate: { hold: true },
};

// Inside the page: waits for a condition, then times until the change is laid
// out ("laid out") and until the frame holding it was drawn ("painted": a
// task queued from the next frame callback runs once that frame's paint is
// done). Painted includes waiting for the display's next frame (up to 16.7 ms
// at 60 Hz).
const inPage = (payload) => {
  window.__payload = payload;
  const settled = () =>
    new Promise((ok) => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => ok();
      ch.port2.postMessage(0);
    });
  const frame = () => new Promise((ok) => requestAnimationFrame(() => ok()));
  window.__bench = {
    async until(cond, t0) {
      while (!cond()) await settled();
      void document.body.offsetHeight;
      const laidOut = performance.now() - t0;
      await frame();
      await settled();
      return { laidOut, painted: performance.now() - t0 };
    },
    payload: (id, text) => ({ ...window.__payload, id, text }),
    channel: (n) => window.__fake.channelOf("translate", "onEvent", n),
    settled,
    frame,
  };
};

const server = await serve(distDir);
const browser = await launch();
try {
  // popup:open to the loading line, then one delta to its text.
  {
    const { page, close } = await openPage(browser, { label: "popup", answers, viewport: { width: 500, height: 320 } });
    await page.addInitScript(inPage, popupPayload());
    await page.goto(server.url);
    await page.waitForSelector('[data-page="PopupWindow"]');
    await page.waitForFunction(() => window.__fake.argsOf("plugin:event|listen").some((a) => a.event === "popup:open"));
    const out = await page.evaluate(async (rounds) => {
      const b = window.__bench;
      const open = { laidOut: [], painted: [] };
      const delta = { laidOut: [], painted: [] };
      for (let i = 0; i < rounds; i++) {
        const t0 = performance.now();
        window.__fake.emit("popup:open", b.payload(i + 1, `明日の会議は${i}時からです。`));
        const o = await b.until(() => document.querySelector('[data-popup] [role="status"]')?.textContent.includes("Đang dịch"), t0);
        open.laidOut.push(o.laidOut);
        open.painted.push(o.painted);
        while (window.__fake.argsOf("translate").length < i + 1) await b.settled();
        const text = `Cuộc họp ngày mai bắt đầu lúc ${i} giờ.`;
        const t1 = performance.now();
        window.__fake.send(b.channel(i), { type: "delta", sections: { translation: text } });
        const d = await b.until(() => document.querySelector("[data-popup]")?.textContent.includes(text), t1);
        delta.laidOut.push(d.laidOut);
        delta.painted.push(d.painted);
      }
      return { open, delta };
    }, ROUNDS);
    console.log(`popup:open to the loading line, first popup: laid out ${fmt(out.open.laidOut[0])}, painted ${fmt(out.open.painted[0])}`);
    line("popup:open to the loading line, laid out", out.open.laidOut);
    line("popup:open to the loading line, painted", out.open.painted);
    console.log(`a delta to its text, first popup: laid out ${fmt(out.delta.laidOut[0])}, painted ${fmt(out.delta.painted[0])}`);
    line("a delta to its text, laid out", out.delta.laidOut, 16);
    line("a delta to its text, painted", out.delta.painted, 16);
    await close();
  }

  // A 6 KB answer in 16-byte deltas: each delta until it is laid out.
  {
    const { page, close } = await openPage(browser, { label: "popup", answers, viewport: { width: 500, height: 600 } });
    await page.addInitScript(inPage, popupPayload());
    await page.goto(server.url);
    await page.waitForSelector('[data-page="PopupWindow"]');
    await page.waitForFunction(() => window.__fake.argsOf("plugin:event|listen").some((a) => a.event === "popup:open"));
    // The renderer's own accounting of the work (script, style, layout), less
    // sensitive to a busy machine than the wall-clock times.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Performance.enable");
    const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
    const before = await metrics();
    // Twice: the first answer of a freshly loaded page, and the next one on the
    // same page once the popup's opening animation is over (the program keeps
    // the popup's page loaded between popups, and an answer's first piece
    // comes a few hundred milliseconds after the popup opens).
    const stream = (warm) =>
      page.evaluate(
        async ({ total, step, warm }) => {
          const b = window.__bench;
          const words = "Cuộc họp ngày mai bắt đầu lúc mười giờ sáng, anh chia sẻ tài liệu trước giúp em nhé. ";
          const encoder = new TextEncoder();
          // Cut the answer into pieces of 16 UTF-8 bytes (never inside a character).
          const pieces = [];
          let piece = "";
          let text = "";
          while (encoder.encode(text).length < total) {
            for (const ch of words) {
              if (encoder.encode(piece + ch).length > step) {
                pieces.push(piece);
                text += piece;
                piece = "";
              }
              piece += ch;
            }
          }
          const calls = window.__fake.argsOf("translate").length;
          const fitsBefore = window.__fake.argsOf("popup_fit").length;
          window.__fake.emit("popup:open", b.payload(warm ? 2 : 1, "明日の会議は10時からです。"));
          while (window.__fake.argsOf("translate").length < calls + 1) await b.settled();
          const opening = (a) => ["reveal-in", "popup-in"].includes(a.animationName) && a.playState === "running";
          if (warm) while (document.getAnimations().some(opening)) await b.frame();
          const channel = b.channel(calls);
          const times = [];
          let shown = "";
          const started = performance.now();
          for (const piece of pieces) {
            shown += piece;
            const t0 = performance.now();
            window.__fake.send(channel, { type: "delta", sections: { translation: shown } });
            const length = shown.length;
            const { laidOut } = await b.until(() => document.querySelector("[data-popup] [lang]")?.textContent.length >= length, t0);
            times.push(laidOut);
          }
          const all = performance.now() - started;
          window.__fake.send(channel, { type: "done", sections: { translation: shown }, timing: null });
          return { times, all, bytes: encoder.encode(shown).length, fits: window.__fake.argsOf("popup_fit").length - fitsBefore, spans: document.querySelectorAll("[data-popup] .ink-in").length };
        },
        { total: ANSWER_BYTES, step: DELTA_BYTES, warm },
      );
    const out = await stream(false);
    line(`${out.bytes}-byte answer in ${out.times.length} deltas of ${DELTA_BYTES} bytes, per delta laid out`, out.times, 4);
    const after = await metrics();
    const per = (name) => fmt(((after[name] - before[name]) * 1000) / out.times.length);
    console.log(`  whole answer ${fmt(out.all)}, ${out.fits} popup_fit calls, ${out.spans} streamed spans on the page`);
    console.log(`  renderer work per delta: script ${per("ScriptDuration")}, style ${per("RecalcStyleDuration")}, layout ${per("LayoutDuration")}, all tasks ${per("TaskDuration")}`);
    const next = await stream(true);
    line(`the same answer as the page's next popup, once it has opened, per delta laid out`, next.times, 4);
    await close();
  }

  // The modules of the popup's first load, and those it loads once an answer is there.
  {
    const { page, close } = await openPage(browser, { label: "popup", answers });
    const fetched = [];
    page.on("request", (r) => {
      const path = new URL(r.url()).pathname;
      if (path.startsWith("/assets/") && !fetched.includes(path)) fetched.push(path);
    });
    await page.goto(server.url);
    await page.waitForSelector('[data-page="PopupWindow"]');
    await page.waitForFunction(() => window.__fake.argsOf("plugin:event|listen").some((a) => a.event === "popup:open"));
    await page.evaluate(() => window.__fake.emit("popup:open", { id: 1, direction: "ja_vi", text: "明日", app: "slack", conversation: "general" }));
    await page.waitForSelector("[data-ai-switcher]");
    await page.waitForTimeout(300);
    let raw = 0;
    let brotli = 0;
    let own = 0;
    console.log("popup first load, by module (raw / Brotli bytes):");
    for (const f of fetched) {
      const bytes = readFileSync(join(distDir, f));
      const br = brotliCompressSync(bytes).length;
      raw += bytes.length;
      brotli += br;
      // The shared module (renderer, bridge, helpers), the entry and the style
      // sheet serve every window; the rest is the popup's own.
      const shared = /\/(shared|index)-[^/]+\.(js|css)$/.test(f);
      if (!shared) own += bytes.length;
      console.log(`  ${f.replace("/assets/", "")}: ${bytes.length} / ${br}${shared ? " (shared)" : ""}`);
    }
    console.log(`popup first load: ${fetched.length} modules, ${raw} bytes raw, ${brotli} bytes Brotli; the popup's own modules ${own} bytes raw (target <= 81920)`);
    await close();
  }
} finally {
  await browser.close();
  await server.close();
}

const exe = process.argv[2];
if (exe) {
  const root = resolve(fileURLToPath(new URL("..", import.meta.url)));
  const run = spawnSync(join(root, "scripts/in-test-session"), [join(root, "bench/popup_page_app.py"), resolve(exe)], {
    stdio: ["ignore", "inherit", "pipe"],
    encoding: "utf8",
  });
  if (run.status !== 0) {
    console.error(run.stderr.split("\n").filter((l) => !/Warning|dbus-daemon/.test(l)).join("\n"));
    process.exitCode = 1;
  }
}
