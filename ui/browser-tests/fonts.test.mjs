// Latin letters and digits in every window's page are drawn in a proportional
// face whatever the locale. In a Japanese locale fontconfig's first
// sans-serif face is IPAGothic (of the fonts the project installs), whose
// Latin letters are all one width; the pages must reach a proportional face
// first. Chromium is started with each locale in its environment.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, it } from "node:test";
import { openPage, popupPayload, startBuiltPages, stopBuiltPages } from "./helpers.mjs";
import { fixedWidthText } from "./layout.mjs";

const shots = process.env.SORVANE_SCREENSHOTS ?? join(tmpdir(), "sorvane-fonts");
mkdirSync(shots, { recursive: true });

const now = Date.now();
const answers = (language, over = {}) => ({
  settings_get: { value: { language, onboarded: true, aiProvider: "claude", meetingSubtitles: true } },
  platform_info: { value: { os: "linux", selectionTools: true, hotkeyOwner: "app" } },
  meeting_available: { value: true },
  cloud_plan: { value: { free: { dailyTranslations: 100, maxTextChars: 2000, dailyListenMinutes: 15, monthlyListenMinutes: 360, googleOnly: false } } },
  account_status: { value: { installed: true, version: "2.1.4", loggedIn: true } },
  glossary_list: { value: [{ id: 1, ja: "仕様書", vi: "tài liệu đặc tả", note: "Google Docs, v2", kind: "term" }] },
  meetings_list: { value: [{ id: 9, app: "zoom", startedAt: now - 3_600_000, endedAt: now - 1_800_000, sentences: 2 }] },
  meeting_sentences: { value: [{ id: 1, startMs: 500, endMs: 3000, lang: "ja", source: "10時からです。", translation: "Từ 10 giờ." }] },
  translate: { hold: true },
  ...over,
});

const views = ["glossary", "writing", "meetings", "settings:ai", "settings:general", "settings:quick", "settings:subtitles", "settings:updates", "settings:data"];

/** Each window's page in one language: where it draws Latin letters one width. */
async function pagesIn(browser, server, language, locale) {
  const found = [];
  const check = async (page, where) => {
    for (const line of await page.evaluate(fixedWidthText)) found.push(`${where}: ${line}`);
  };

  const main = await openPage(browser, { answers: answers(language), viewport: { width: 1040, height: 700 } });
  await main.page.goto(server.url);
  await main.page.waitForSelector('[data-page="MainWindow"]');
  for (const view of views) {
    await main.page.evaluate((v) => window.__fake.emit("ui:open-tab", v), view);
    await main.page.waitForSelector(`[data-tab="${view.split(":")[0]}"]`);
    await check(main.page, view);
  }
  await main.close();

  const guide = await openPage(browser, { answers: answers(language, { settings_get: { value: { language, onboarded: false } } }), viewport: { width: 860, height: 720 }, reducedMotion: "reduce" });
  await guide.page.goto(server.url);
  await guide.page.waitForSelector('[data-page="Onboarding"]');
  await check(guide.page, "guide");
  if (locale.startsWith("ja")) await guide.page.screenshot({ path: join(shots, `guide-${language}-${locale}.png`) });
  await guide.close();

  const popup = await openPage(browser, { label: "popup", answers: answers(language), viewport: { width: 460, height: 420 }, reducedMotion: "reduce" });
  await popup.page.goto(server.url);
  await popup.page.waitForFunction(() => window.__fake.argsOf("plugin:event|listen").some((a) => a.event === "popup:open"));
  await popup.page.evaluate((p) => window.__fake.emit("popup:open", p), popupPayload());
  await popup.page.waitForSelector("[data-popup] header");
  await check(popup.page, "popup");
  if (locale.startsWith("ja")) await popup.page.screenshot({ path: join(shots, `popup-${language}-${locale}.png`) });
  await popup.close();

  const bar = await openPage(browser, { label: "quickbar", answers: answers(language), viewport: { width: 420, height: 120 } });
  await bar.page.goto(server.url);
  await bar.page.waitForSelector('[role="toolbar"]');
  await check(bar.page, "quick bar");
  await bar.close();
  return found;
}

describe("Latin letters are proportional in every locale", () => {
  for (const locale of ["ja_JP.UTF-8", "vi_VN.UTF-8", "C.UTF-8"]) {
    it(`under ${locale}, in both interface languages`, async (t) => {
      const env = { ...process.env, LANG: locale, LC_ALL: locale };
      delete env.LANGUAGE;
      delete env.FC_LANG;
      const started = await startBuiltPages({ env });
      try {
        if (locale.startsWith("ja")) {
          // What the pages must avoid: the bare generic family, one width here.
          const { page, close } = await openPage(started.browser, { bridge: false });
          await page.setContent('<p style="font-family:sans-serif">x</p>');
          if ((await page.evaluate(fixedWidthText)).length === 0) t.diagnostic("sans-serif is proportional in this locale on this machine: nothing to avoid");
          await close();
        }
        const found = [...(await pagesIn(started.browser, started.server, "vi", locale)), ...(await pagesIn(started.browser, started.server, "ja", locale))];
        assert.deepEqual(found, [], found.join("\n"));
      } finally {
        await stopBuiltPages(started);
      }
    });
  }
});
