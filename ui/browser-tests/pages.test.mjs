// The built pages in Chromium with a fake native bridge.

import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { openPage, startBuiltPages, stopBuiltPages } from "./helpers.mjs";

let server;
let browser;

before(async () => ({ server, browser } = await startBuiltPages()));
after(() => stopBuiltPages({ server, browser }));

const pageShown = (page) => page.evaluate(() => document.querySelector("[data-page]")?.dataset.page ?? null);

describe("every window loads its page", () => {
  const cases = [
    ["main", "MainWindow"],
    ["popup", "PopupWindow"],
    ["quickbar", "QuickbarWindow"],
    ["subtitles", "SubtitlesWindow"],
  ];
  for (const [label, name] of cases) {
    it(`${label} shows ${name} without console errors`, async () => {
      const { page, errors, close } = await openPage(browser, {
        label,
        answers: { settings_get: { value: { language: "vi", onboarded: true } } },
      });
      await page.goto(server.url);
      await page.waitForSelector(`[data-page="${name}"]`);
      assert.deepEqual(errors, []);
      const calls = await page.evaluate(() => window.__fake.calls.map((c) => c.cmd));
      assert.ok(calls.includes("settings_get"));
      await close();
    });
  }

  it("a bridge that refuses everything still shows the guide, without errors", async () => {
    const { page, errors, close } = await openPage(browser, { rejectAll: true });
    await page.goto(server.url);
    await page.waitForSelector('[data-page="Onboarding"]');
    assert.deepEqual(errors, []);
    await close();
  });

  it("a page without any bridge still shows the guide", async () => {
    const { page, errors, close } = await openPage(browser, { bridge: false });
    await page.goto(server.url);
    await page.waitForSelector('[data-page="Onboarding"]');
    assert.deepEqual(errors, []);
    await close();
  });
});

describe("main window", () => {
  it("switches between the guide and the main page on onboarded", async () => {
    const { page, errors, close } = await openPage(browser, {
      answers: { settings_get: { value: { language: "vi", onboarded: false } } },
    });
    await page.goto(server.url);
    await page.waitForSelector('[data-page="Onboarding"]');
    // Record every moment at which no page is on show after the first one
    // appeared (a suspended page is hidden, not removed, so look at visibility).
    await page.evaluate(() => {
      window.__blank = 0;
      new MutationObserver(() => {
        if (![...document.querySelectorAll("[data-page]")].some((el) => el.checkVisibility())) window.__blank++;
      }).observe(document.body, { childList: true, subtree: true, attributes: true });
    });
    const change = (onboarded) =>
      page.evaluate((v) => window.__fake.emit("settings:changed", { from: "tray", settings: { onboarded: v } }), onboarded);
    await change(true);
    await page.waitForSelector('[data-page="MainWindow"]');
    await change(false);
    await page.waitForSelector('[data-page="Onboarding"]');
    await change(true);
    await page.waitForSelector('[data-page="MainWindow"]');
    assert.equal(await page.evaluate(() => window.__blank), 0);
    assert.equal(await page.evaluate(() => document.querySelector('[data-page="MainWindow"]').hasAttribute("data-chromeless")), true);
    assert.deepEqual(errors, []);
    await close();
  });

  it("never flashes the guide for a user who finished it, and shows only the background before the answer", async () => {
    const { page, close } = await openPage(browser, {
      // Long enough that the page is up well before the answer, even on a busy machine.
      answers: { settings_get: { delay: 2500, value: { language: "ja", onboarded: true } } },
    });
    await page.addInitScript(() => {
      window.__seen = [];
      new MutationObserver(() => {
        for (const el of document.querySelectorAll("[data-page]")) if (el.checkVisibility()) window.__seen.push(el.dataset.page);
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(server.url);
    await page.waitForSelector("#root > div");
    assert.equal(await pageShown(page), null);
    const bg = await page.evaluate(() => getComputedStyle(document.querySelector("#root > div")).backgroundColor);
    assert.equal(bg, "rgb(249, 249, 251)");
    await page.waitForSelector('[data-page="MainWindow"]');
    const seen = await page.evaluate(() => [...new Set(window.__seen)]);
    assert.deepEqual(seen, ["MainWindow"]);
    assert.equal(await page.evaluate(() => document.documentElement.lang), "ja");
    await close();
  });
});

describe("theme", () => {
  const theme = (page) => page.evaluate(() => document.documentElement.getAttribute("data-theme"));

  it("follows the desktop's colour scheme live for 'system' in themed windows", async () => {
    for (const label of ["main", "popup", "quickbar"]) {
      const { page, close } = await openPage(browser, {
        label,
        colorScheme: "light",
        answers: { settings_get: { value: { theme: "system", onboarded: true } } },
      });
      await page.goto(server.url);
      await page.waitForSelector("[data-page]");
      assert.equal(await theme(page), "light");
      await page.emulateMedia({ colorScheme: "dark" });
      await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
      const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      // The quick bar's body carries the window background, the others the desktop one.
      assert.equal(bg, label === "quickbar" ? "rgb(32, 34, 39)" : "rgb(18, 22, 30)");
      await page.emulateMedia({ colorScheme: "light" });
      await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
      await close();
    }
  });

  it("a chosen theme ignores the desktop and follows the settings", async () => {
    const { page, close } = await openPage(browser, {
      colorScheme: "dark",
      answers: { settings_get: { value: { theme: "light", onboarded: true } } },
    });
    await page.goto(server.url);
    await page.waitForSelector("[data-page]");
    await page.waitForFunction(() => document.documentElement.dataset.theme === "light");
    await page.emulateMedia({ colorScheme: "light" });
    await page.emulateMedia({ colorScheme: "dark" });
    assert.equal(await theme(page), "light");
    await page.evaluate(() => window.__fake.emit("settings:changed", { from: "popup", settings: { theme: "dark", onboarded: true } }));
    await page.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await close();
  });

  it("the subtitles window has no theme and a transparent document", async () => {
    const { page, close } = await openPage(browser, {
      label: "subtitles",
      colorScheme: "dark",
      answers: { settings_get: { value: { theme: "dark" } } },
    });
    await page.goto(server.url);
    await page.waitForSelector('[data-page="SubtitlesWindow"]');
    await page.emulateMedia({ colorScheme: "light" });
    const facts = await page.evaluate(() => ({
      theme: document.documentElement.getAttribute("data-theme"),
      html: getComputedStyle(document.documentElement).backgroundColor,
      body: getComputedStyle(document.body).backgroundColor,
      height: getComputedStyle(document.getElementById("root")).height === `${window.innerHeight}px`,
    }));
    assert.deepEqual(facts, { theme: null, html: "rgba(0, 0, 0, 0)", body: "rgba(0, 0, 0, 0)", height: true });
    await close();
  });
});
