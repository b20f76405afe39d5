// The first-run guide in Chromium with a fake native bridge: each AI way
// walked to the main page, and screenshots of every step and state in both
// themes and languages.

import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { openPage, settled, startBuiltPages, stopBuiltPages } from "./helpers.mjs";

const shots = process.env.SORVANE_SCREENSHOTS ?? join(tmpdir(), "sorvane-guide");
mkdirSync(shots, { recursive: true });

let server;
let browser;

before(async () => ({ server, browser } = await startBuiltPages()));
after(() => stopBuiltPages({ server, browser }));

const noKeys = { codex: false, cloud: false, anthropic: false, openai: false, gemini: false, openrouter: false };
const ok = { ok: true, model: "m", firstTokenMs: 640, totalMs: 1200, translation: "Xin chào", error: null, errorKind: null };
const me = {
  email: "an.nguyen@example.com",
  text: { used: 12, limit: 100, remaining: 88 },
  listen: { usedSeconds: 300, limitSeconds: 900, remainingSeconds: 600, month: { usedSeconds: 3600, limitSeconds: 21600, remainingSeconds: 18000 } },
};

const answers = (language, over = {}) => ({
  settings_get: { value: { language, onboarded: false, aiProvider: "claude" } },
  platform_info: { value: { os: "linux", selectionTools: false, hotkeyOwner: "gnome" } },
  meeting_available: { value: true },
  ai_keys_status: { value: noKeys },
  cloud_plan: { value: { free: { dailyTranslations: 100, maxTextChars: 2000, dailyListenMinutes: 15, monthlyListenMinutes: 360, googleOnly: false } } },
  ...over,
});

async function guide(language, colorScheme = "light", over = {}) {
  const opened = await openPage(browser, { answers: answers(language, over), colorScheme, viewport: { width: 860, height: 720 } });
  await opened.page.goto(server.url);
  await opened.page.waitForSelector('[data-page="Onboarding"]');
  return opened;
}

const shot = (page, name) => settled(page).then(() => page.screenshot({ path: join(shots, `${name}.png`) }));
const stepIs = (page, step) => page.waitForSelector(`[data-page="Onboarding"][data-step="${step}"]`);
const commands = (page, cmd) => page.evaluate((c) => window.__fake.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

async function finish(page, label) {
  await page.getByRole("button", { name: label }).click();
  await page.waitForSelector('[data-page="MainWindow"]');
  const saved = await commands(page, "settings_set");
  assert.equal(saved.at(-1).value.onboarded, true);
  return saved;
}

describe("guide ways", () => {
  it("takes the free plan with an account signed in already", async () => {
    const { page, errors, close } = await guide("vi", "light", { cloud_me: { value: me }, ai_test: { value: ok } });
    await page.getByRole("button", { name: `Tiếp tục với ${me.email}` }).click();
    await stepIs(page, "ready");
    assert.equal(await commands(page, "cloud_login").then((c) => c.length), 0);
    const saved = await finish(page, "Bắt đầu dùng");
    assert.equal(saved.at(-1).value.aiProvider, "cloud");
    assert.equal(saved.at(-1).value.meetingSubtitles, true);
    const steps = (await commands(page, "telemetry_onboarding")).map((a) => `${a.step}:${a.choice}`);
    assert.deepEqual(steps, ["connect:null", "ready:cloud", "done:cloud"]);
    assert.deepEqual(errors, []);
    await close();
  });

  it("stores and tests an own key, then finishes", async () => {
    const { page, errors, close } = await guide("ja", "light", { ai_test: { value: ok } });
    await page.getByRole("button", { name: /ご自身の APIキーを使う/ }).click();
    await page.getByRole("tab", { name: /ChatGPT/ }).click();
    const field = page.getByLabel("ChatGPT の APIキー");
    await field.click();
    await page.keyboard.type("  sk-proj-abc  ");
    await page.keyboard.press("Enter");
    await page.getByText(/最初の文字まで 0.6 秒/).waitFor();
    assert.deepEqual(await commands(page, "ai_key_set"), [{ provider: "openai", key: "sk-proj-abc" }]);
    await page.getByRole("button", { name: "次へ" }).click();
    await stepIs(page, "ready");
    const saved = await finish(page, "使い始める");
    assert.equal(saved.at(-1).value.aiProvider, "openai");
    assert.equal(saved.at(-1).value.meetingSubtitles, false);
    assert.ok(saved.every((s) => !JSON.stringify(s).includes("sk-proj-abc")));
    assert.deepEqual(errors, []);
    await close();
  });

  it("uses a paid Claude plan through its tool check", async () => {
    const { page, errors, close } = await guide("vi", "dark", {
      account_status: { value: { installed: true, version: "2.1.4", loggedIn: true } },
      ai_test: { value: ok },
    });
    await page.getByRole("button", { name: /Dùng gói Claude hoặc ChatGPT/ }).click();
    await page.getByText("Sẵn sàng trên máy này").first().waitFor();
    await page.getByRole("button", { name: /Tài khoản Claude/ }).click();
    await stepIs(page, "claude");
    const next = page.getByRole("button", { name: "Tiếp tục" });
    await page.waitForFunction(() => !document.querySelector("footer button:last-child")?.disabled);
    await next.click();
    await stepIs(page, "ready");
    const saved = await finish(page, "Bắt đầu dùng");
    assert.equal(saved.at(-1).value.aiProvider, "claude");
    assert.deepEqual(errors, []);
    await close();
  });
});

describe("guide screenshots", () => {
  for (const [language, scheme] of [
    ["vi", "light"],
    ["ja", "dark"],
    ["vi", "dark"],
    ["ja", "light"],
  ]) {
    it(`draws every step and state (${language}, ${scheme}) without console errors`, async () => {
      const name = (s) => `${s}-${language}-${scheme}`;
      const t = (vi, ja) => (language === "ja" ? ja : vi);
      const { page, errors, close } = await guide(language, scheme, {
        cloud_login: { delay: 60_000, value: null },
        account_status: { value: { installed: true, version: "2.1.4", loggedIn: true } },
        ai_test: { value: { ...ok, ok: false, errorKind: "bad_key", error: "invalid x-api-key" } },
      });
      await page.getByText(t("Dịch Nhật - Việt ngay trong ô chat và cuộc họp", "チャットと会議で、そのまま日越翻訳")).waitFor();
      await shot(page, name("choose"));
      await page.getByRole("button", { name: t("Tiếp tục với Google", "Google で続ける") }).click();
      await page.locator('[data-status="signing-in"]').waitFor();
      await shot(page, name("choose-signing-in"));
      await page.getByRole("button", { name: t("Huỷ", "キャンセル") }).click();

      await page.getByRole("button", { name: t(/Dùng API key của bạn/, /ご自身の APIキーを使う/) }).click();
      await stepIs(page, "apikey");
      await shot(page, name("apikey"));
      await page.getByRole("tab", { name: /Gemini/ }).click();
      await page.locator("input[type=password]").fill("AIza-test");
      await page.locator("input[type=password]").press("Enter");
      await page.locator("[data-test=failed]").waitFor();
      await shot(page, name("apikey-failed"));
      await page.evaluate((a) => window.__fake.answer("ai_test", { value: a }), ok);
      await page.getByRole("button", { name: t("Thử lại", "再試行") }).click();
      await page.locator("[data-test=ok]").waitFor();
      await shot(page, name("apikey-ok"));

      await page.getByRole("button", { name: t("Quay lại", "戻る") }).click();
      await page.getByRole("button", { name: t(/Dùng gói Claude hoặc ChatGPT/, /ご契約中の Claude か ChatGPT/) }).click();
      await page.locator("[data-ready]").nth(1).waitFor();
      await shot(page, name("account-badges"));
      await page.getByRole("button", { name: t(/Tài khoản ChatGPT/, /ChatGPT アカウント/) }).click();
      await stepIs(page, "codex");
      await page.waitForFunction(() => !document.querySelector("footer button:last-child")?.disabled);
      await shot(page, name("codex-ready"));
      await page.getByRole("button", { name: t("Quay lại", "戻る") }).click();
      await page.getByRole("button", { name: t("Quay lại", "戻る") }).click();

      await page.evaluate((m) => window.__fake.answer("cloud_me", { value: m }), me);
      await page.getByRole("button", { name: /Dùng API key|ご自身の APIキー/ }).click();
      await page.getByRole("button", { name: t("Quay lại", "戻る") }).click();
      await page.getByRole("button", { name: t(`Tiếp tục với ${me.email}`, `${me.email} で続ける`) }).click();
      await stepIs(page, "ready");
      await page.locator("[data-meter]").nth(1).waitFor();
      await shot(page, name("ready-cloud"));
      assert.deepEqual(errors, []);
      await close();
    });
  }

  it("draws the first page and the ready page without meetings", async () => {
    const { page, errors, close } = await guide("vi", "light", { meeting_available: { value: false }, cloud_me: { value: me }, ai_test: { value: ok } });
    await page.getByText("Dịch Nhật - Việt ngay trong ô chat", { exact: true }).waitFor();
    await shot(page, "choose-no-meetings");
    await page.getByRole("button", { name: `Tiếp tục với ${me.email}` }).click();
    await stepIs(page, "ready");
    await page.locator("[data-meter]").first().waitFor();
    await shot(page, "ready-no-meetings");
    assert.equal(await page.locator("[data-meter]").count(), 1);
    assert.deepEqual(errors, []);
    await close();
  });
});
