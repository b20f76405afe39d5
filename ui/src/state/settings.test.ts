import { describe, expect, it } from "vitest";
import { failedHotkeysText, normalizeSettings, saveFailedText, settingsDefaults, toastDuration } from "./settings";

describe("normalizeSettings", () => {
  it("ignores values that are not objects", () => {
    for (const v of [undefined, null, 3, "x", [], [{ theme: "dark" }]]) expect(normalizeSettings(v)).toBeNull();
  });

  it("completes an empty object with the defaults", () => {
    expect(normalizeSettings({})).toEqual(settingsDefaults);
  });

  it("drops retired keys and keeps unknown ones", () => {
    const s = normalizeSettings({ profilePrompt: "p", localModel: "m", localIdleMinutes: 5, future: { a: 1 } })!;
    expect(s).not.toHaveProperty("profilePrompt");
    expect(s).not.toHaveProperty("localModel");
    expect(s).not.toHaveProperty("localIdleMinutes");
    expect(s.future).toEqual({ a: 1 });
  });

  it.each([
    ["", "claude"],
    ["nope", "claude"],
    [null, "claude"],
    ["gemini", "gemini"],
  ])("reads aiProvider %j as %s", (stored, expected) => {
    expect(normalizeSettings({ aiProvider: stored })!.aiProvider).toBe(expected);
  });

  it("completes hotkeys entry by entry", () => {
    expect(normalizeSettings({ hotkeys: { auto: "Ctrl+K" } })!.hotkeys).toEqual({
      ...settingsDefaults.hotkeys,
      auto: "Ctrl+K",
    });
    expect(normalizeSettings({ hotkeys: { auto: null } })!.hotkeys.auto).toBe("Ctrl+Alt+J");
    expect(normalizeSettings({ hotkeys: { auto: "" } })!.hotkeys.auto).toBe("");
    expect(normalizeSettings({ hotkeys: "Ctrl+K" })!.hotkeys).toEqual(settingsDefaults.hotkeys);
  });

  it("keeps exactly the four API providers in aiQuickModels, in order", () => {
    const q = normalizeSettings({ aiQuickModels: { openai: ["gpt-x"], claude: ["sonnet"] } })!.aiQuickModels;
    expect(Object.keys(q)).toEqual(["anthropic", "openai", "gemini", "openrouter"]);
    expect(q).toEqual({ anthropic: [], openai: ["gpt-x"], gemini: [], openrouter: [] });
    expect(normalizeSettings({ aiQuickModels: { gemini: "x", openrouter: [1, "a"] } })!.aiQuickModels).toEqual({
      anthropic: [],
      openai: [],
      gemini: [],
      openrouter: ["a"],
    });
  });

  it("lays stored quickActions over the default record and repairs its items", () => {
    const q = normalizeSettings({ quickActions: { enabled: false } })!.quickActions;
    expect(q).toEqual({ ...settingsDefaults.quickActions, enabled: false });
    const items = normalizeSettings({
      quickActions: {
        items: [{ id: "review", enabled: false }, { id: "paint", enabled: true }, { id: "review", enabled: true }, null],
      },
    })!.quickActions.items;
    expect(items).toEqual([
      { id: "review", enabled: false },
      { id: "translate", enabled: true },
      { id: "reading", enabled: true },
    ]);
  });

  it("drops quick-bar application entries without a text exe and name, and keeps the rest", () => {
    const slack = { exe: "slack", name: "Slack" };
    const teams = { exe: "teams-for-linux", name: "Teams for Linux" };
    const bad = [null, "slack", 3, [], {}, { exe: "zoom" }, { name: "Zoom" }, { exe: 7, name: "Zoom" }, { exe: "zoom", name: null }];
    const q = normalizeSettings({ quickActions: { apps: [slack, ...bad, teams], hiddenApps: [...bad, slack] } })!.quickActions;
    expect(q.apps).toEqual([slack, teams]);
    expect(q.hiddenApps).toEqual([slack]);
  });

  it("reads known keys of the wrong kind, nulls and unknown choices as their defaults", () => {
    const s = normalizeSettings({
      theme: "purple",
      language: 7,
      onboarded: "yes",
      retentionMonths: null,
      blockedApps: "slack",
      storeRating: [1, 2],
      quickActions: { apps: null, appScope: "some", display: 3, enabled: "no" },
      telemetry: false,
    })!;
    expect(s.theme).toBe("system");
    expect(s.language).toBe(settingsDefaults.language);
    expect(s.onboarded).toBe(false);
    expect(s.retentionMonths).toBe(3);
    expect(s.blockedApps).toEqual(["1password", "keepassxc"]);
    expect(s.storeRating).toEqual({ times: 0, lastMs: 0, done: false });
    expect(s.quickActions).toEqual(settingsDefaults.quickActions);
    expect(s.telemetry).toBe(false);
  });
});

describe("toasts", () => {
  it("stays 2.4 s, or 60 ms per UTF-16 code unit beyond 40", () => {
    const table: [string, number][] = [
      ["", 2400],
      ["x".repeat(40), 2400],
      ["x".repeat(41), 2460],
      ["x".repeat(100), 6000],
      ["😀".repeat(50), 6000], // code units, not characters
    ];
    for (const [text, ms] of table) expect(toastDuration(text)).toBe(ms);
  });

  it("words the save failures in the language of the settings", () => {
    expect(saveFailedText("ja", "disk full")).toBe("設定を保存できません: disk full");
    expect(saveFailedText("vi", "disk full")).toBe("Không lưu được cài đặt: disk full");
    expect(failedHotkeysText("vi", ["Ctrl+Alt+J", "Ctrl+Alt+C"])).toBe(
      "Không đăng ký được Ctrl+Alt+J, Ctrl+Alt+C: ứng dụng khác đang dùng tổ hợp này",
    );
    expect(failedHotkeysText("ja", ["Ctrl+Alt+J", "Ctrl+Alt+C"])).toBe(
      "Ctrl+Alt+J、Ctrl+Alt+C を登録できません。別のアプリがこの組み合わせを使っています",
    );
  });
});
