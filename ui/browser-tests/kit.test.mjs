// The UI kit and the style sheet in Chromium: sizes, roles, focus, reduced
// motion and both themes. The gallery page is built here from the sources.

import assert from "node:assert/strict";
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { frames, launch, serve, uiDir } from "./helpers.mjs";

let out;
let server;
let browser;

before(async () => {
  out = await mkdtemp(join(tmpdir(), "sorvane-kit-"));
  const { build } = await import("vite");
  const { default: react } = await import("@vitejs/plugin-react");
  const { default: tailwindcss } = await import("@tailwindcss/vite");
  await build({
    configFile: false,
    root: uiDir,
    base: "/",
    logLevel: "error",
    plugins: [react(), tailwindcss()],
    build: { outDir: join(out, "site"), emptyOutDir: true, rolldownOptions: { input: join(uiDir, "browser-tests/kit/index.html") } },
  });
  server = await serve(join(out, "site"));
  browser = await launch();
});

after(async () => {
  await browser?.close();
  await server?.close();
  // Screenshots stay for a look unless asked otherwise.
  if (process.env.SORVANE_KEEP_SHOTS !== "1") await rm(out, { recursive: true, force: true });
});

async function gallery(theme, context = {}) {
  const ctx = await browser.newContext({ viewport: { width: 760, height: 420 }, ...context });
  const page = await ctx.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${server.url}browser-tests/kit/index.html?theme=${theme}`);
  await page.waitForSelector("#gallery");
  return { page, errors, close: () => ctx.close() };
}

const box = (page, selector) =>
  page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    return [Math.round(r.width * 10) / 10, Math.round(r.height * 10) / 10];
  });
const style = (page, selector, prop) => page.$eval(selector, (el, p) => getComputedStyle(el)[p], prop);

describe("kit", () => {
  it("draws both themes (screenshots kept in SORVANE_KEEP_SHOTS runs)", async () => {
    for (const theme of ["light", "dark"]) {
      const { page, errors, close } = await gallery(theme);
      await page.screenshot({ path: join(out, `kit-${theme}.png`), fullPage: true });
      assert.deepEqual(errors, []);
      const accentButton = 'section[data-row="buttons-md"] button:nth-child(4)';
      const expected = theme === "dark" ? ["rgb(122, 162, 255)", "rgb(13, 20, 36)"] : ["rgb(43, 95, 217)", "rgb(255, 255, 255)"];
      assert.deepEqual([await style(page, accentButton, "backgroundColor"), await style(page, accentButton, "color")], expected);
      const shadow = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--shadow-popup").trim());
      assert.match(shadow, theme === "dark" ? /#00000080/ : /#0f172a2e/);
      await close();
    }
    console.log(`# screenshots in ${out}`);
  });

  it("has the sizes and roles of each control", async () => {
    const { page, close } = await gallery("light");
    assert.deepEqual((await box(page, 'section[data-row="buttons-md"] button'))[1], 32);
    assert.deepEqual((await box(page, 'section[data-row="buttons-sm"] button'))[1], 28);
    assert.deepEqual(await box(page, 'button[aria-label="Đóng"]'), [28, 28]);
    assert.equal(await page.$eval('button[aria-label="Đóng"]', (b) => b.title), "Đóng");
    assert.deepEqual((await box(page, "kbd"))[1], 18);
    assert.deepEqual(await box(page, 'button[role="switch"]'), [36, 20]);
    assert.deepEqual((await box(page, 'button[role="radio"]'))[1], 24);
    assert.equal(await page.$$eval('[data-row="keys"] > span:nth-of-type(1) kbd', (k) => k.map((e) => e.textContent).join(" ")), "Ctrl Alt Super K");
    // Knob: 14 px round, 18 px from the inner left edge when on, 2 px when off.
    const knobs = await page.$$eval('button[role="switch"] > span', (spans) =>
      spans.map((s) => {
        const r = s.getBoundingClientRect();
        const p = s.parentElement.getBoundingClientRect();
        return [r.width, r.left - p.left - 1];
      }),
    );
    assert.deepEqual(knobs, [
      [14, 18],
      [14, 2],
    ]);
    assert.equal(await style(page, 'section[data-row="buttons-md"] button:nth-child(6)', "opacity"), "0.5");
    assert.equal(await style(page, "input", "height"), "32px");
    // Japanese passages take the Japanese font stack; the page's own text does not.
    assert.match(await style(page, '[data-probe="ja"]', "fontFamily"), /^"Noto Sans CJK JP", IPAPGothic, sans-serif, "Yu Gothic UI"/);
    assert.match(await style(page, "body", "fontFamily"), /^system-ui, sans-serif/);
    await page.evaluate(() => (document.documentElement.lang = "ja"));
    assert.match(await style(page, "body", "fontFamily"), /^system-ui, sans-serif/);
    await close();
  });

  it("rings keyboard focus only, and fields show an accent border instead", async () => {
    const { page, close } = await gallery("light");
    const first = 'section[data-row="buttons-md"] button';
    await page.click(first);
    assert.equal(await style(page, first, "outlineStyle"), "none");
    await page.keyboard.press("Tab");
    const ring = await page.evaluate(() => {
      const s = getComputedStyle(document.activeElement);
      return [s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset];
    });
    assert.deepEqual(ring, ["solid", "2px", "rgb(43, 95, 217)", "1px"]);
    await page.focus("input");
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Tab");
    assert.equal(await style(page, "input", "outlineStyle"), "none");
    assert.equal(await style(page, "input", "borderColor"), "rgb(43, 95, 217)");
    await close();
  });

  it("presses with a scale, except when disabled or when motion is reduced", async () => {
    // The scale a button shows while held: once it reaches `settles` when one
    // is expected, else once a few frames have been drawn with the press.
    const pressedScale = async (page, selector, settles = null) => {
      const b = await page.$(selector);
      const r = await b.boundingBox();
      await page.mouse.move(r.x + r.width / 2, r.y + r.height / 2);
      await page.mouse.down();
      if (settles) {
        await page.waitForFunction(([el, want]) => getComputedStyle(el).scale === want, [b, settles], { timeout: 5000, polling: "raf" }).catch(() => {});
      } else {
        await frames(page, 3);
      }
      const scale = await b.evaluate((el) => getComputedStyle(el).scale);
      await page.mouse.up();
      return scale;
    };
    const first = 'section[data-row="buttons-md"] button';
    const disabled = 'section[data-row="buttons-md"] button:nth-child(6)';
    const normal = await gallery("light");
    assert.equal(await pressedScale(normal.page, first, "0.98"), "0.98");
    assert.notEqual(await pressedScale(normal.page, disabled), "0.98");
    assert.notEqual(await style(normal.page, first, "transitionDuration"), "0s");
    await normal.close();

    const reduced = await gallery("light", { reducedMotion: "reduce" });
    assert.notEqual(await pressedScale(reduced.page, first), "0.98");
    assert.equal(await style(reduced.page, first, "transitionProperty"), "none");
    const animations = await reduced.page.evaluate(() =>
      [".anim-popup", ".skeleton"].map((s) => getComputedStyle(document.querySelector(s)).animationName),
    );
    assert.deepEqual(animations, ["none", "none"]);
    const caret = await reduced.page.$eval(".stream-caret", (el) => getComputedStyle(el, "::after").animationName);
    assert.equal(caret, "none");
    await reduced.close();
  });
});
