// The quick bar window and the quick bar settings group in Chromium with a
// fake native bridge: the bar's reported size matches its box, the hide menu,
// and screenshots of the bar and the group in both languages and themes.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openPage, startBuiltPages, stopBuiltPages } from "./helpers.mjs";

const shots = process.env.SORVANE_SCREENSHOTS ?? join(tmpdir(), "sorvane-quickbar");
mkdirSync(shots, { recursive: true });

let server;
let browser;

before(async () => ({ server, browser } = await startBuiltPages()));
after(() => stopBuiltPages({ server, browser }));

const quickActions = {
  enabled: true,
  appScope: "selected",
  apps: [
    { exe: "slack", name: "Slack" },
    { exe: "teams-for-linux", name: "Teams for Linux" },
    { exe: "verylongprogramname-with-a-suffix", name: "A very long application name that does not fit <b>here</b>" },
  ],
  hiddenApps: [],
  display: "iconText",
  items: [
    { id: "translate", enabled: true },
    { id: "review", enabled: true },
    { id: "reading", enabled: false },
  ],
};

const fits = (page) =>
  page.evaluate(() => window.__fake.calls.filter((c) => c.cmd === "quickbar_fit").map((c) => c.args));

describe("quick bar window", () => {
  for (const [language, scheme] of [["vi", "light"], ["ja", "dark"]]) {
    it(`fits its window to the toolbar (${language}, ${scheme})`, async () => {
      const { page, errors, close } = await openPage(browser, {
        label: "quickbar",
        colorScheme: scheme,
        viewport: { width: 300, height: 40 },
        answers: { settings_get: { value: { language, onboarded: true } } },
      });
      await page.goto(server.url);
      await page.waitForSelector('[role="toolbar"]');
      await page.evaluate(() =>
        window.__fake.emit("quickbar:shown", { exe: "slack", name: "Slack <i>Desktop</i>", japanese: true }),
      );
      await page.waitForFunction(() => window.__fake.calls.filter((c) => c.cmd === "quickbar_fit").length >= 2);
      const last = (await fits(page)).at(-1);
      const box = await page.locator('[role="toolbar"]').evaluate((el) => {
        const r = el.parentElement.getBoundingClientRect();
        return { width: Math.ceil(r.width), height: Math.ceil(r.height) };
      });
      assert.deepEqual(last, box);
      await page.setViewportSize(last);
      await page.screenshot({ path: join(shots, `bar-${language}-${scheme}.png`) });

      await page.locator('[aria-haspopup="menu"]').click();
      await page.waitForSelector('[role="menuitem"]');
      const text = await page.locator('[role="menuitem"]').textContent();
      assert.ok(text.includes("Slack <i>Desktop</i>"), text);
      await page.waitForFunction(
        (h) => window.__fake.calls.filter((c) => c.cmd === "quickbar_fit").at(-1).args.height > h,
        last.height,
      );
      await page.setViewportSize((await fits(page)).at(-1));
      await page.screenshot({ path: join(shots, `bar-menu-${language}-${scheme}.png`) });
      assert.deepEqual(errors, []);
      await close();
    });
  }
});

describe("quick bar settings group", () => {
  for (const [language, scheme] of [["vi", "light"], ["ja", "dark"]]) {
    it(`draws the group (${language}, ${scheme})`, async () => {
      const { page, errors, close } = await openPage(browser, {
        colorScheme: scheme,
        viewport: { width: 900, height: 1400 },
        answers: {
          settings_get: { value: { language, onboarded: true, quickActions } },
          platform_info: { value: { os: "linux", selectionTools: true, hotkeyOwner: null } },
          running_apps: { value: [{ exe: "firefox", name: "Firefox" }, { exe: "zalo", name: "Zalo" }] },
        },
      });
      await page.goto(server.url);
      await page.waitForSelector('[data-page="MainWindow"]');
      await page.evaluate(() => window.__fake.emit("ui:open-tab", "settings:quick"));
      const list = language === "vi" ? "Thứ tự các nút trên thanh thao tác" : "ツールバーのボタンの順番";
      await page.waitForSelector(`[aria-label="${list}"]`);
      const title = await page.locator("h3", { hasText: language === "vi" ? "Thanh thao tác khi bôi đen" : "選択時のツールバー" });
      await title.scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shots, `group-${language}-${scheme}.png`), fullPage: true });
      await page.locator('button[aria-expanded="false"]', { hasText: language === "vi" ? "Thêm ứng dụng đang chạy" : "実行中のアプリを追加" }).click();
      await page.waitForSelector('[role="menuitem"]');
      await page.screenshot({ path: join(shots, `group-menu-${language}-${scheme}.png`), fullPage: true });
      assert.deepEqual(errors, []);
      await close();
    });
  }
});
