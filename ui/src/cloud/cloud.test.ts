import { describe, expect, it } from "vitest";
import { cloudMinutesText, cloudUsageText, formatMinutes, mergePlan, readCloudAccount } from "./cloud";

const account = (remaining: number, remainingSeconds: number) =>
  readCloudAccount({ email: "a@b.c", text: { used: 1, limit: 100, remaining }, listen: { usedSeconds: 0, limitSeconds: 900, remainingSeconds } })!;

describe("cloud texts", () => {
  it.each([
    [87, 720, "vi", "Hôm nay còn 87 lượt dịch, 12 phút phụ đề."],
    [87, 720, "ja", "今日はあと翻訳 87 回、字幕 12 分使えます。"],
    [5, 59, "vi", "Hôm nay còn 5 lượt dịch, 0 phút phụ đề."],
    [0, 59, "vi", "Đã dùng hết lượt của hôm nay."],
    [-3, 0, "ja", "今日の利用分を使い切りました。"],
  ])("%i translations and %i s in %s", (remaining, seconds, language, text) => {
    expect(cloudUsageText(account(remaining, seconds), language)).toBe(text);
  });

  it("words the minutes left", () => {
    expect(cloudMinutesText(account(1, 59), "vi")).toBe("Đã dùng hết phút phụ đề của hôm nay.");
    expect(cloudMinutesText(account(1, 600), "ja")).toBe("今日は字幕をあと 10 分使えます。");
  });

  it.each([
    [360, "vi", "6 giờ"],
    [15, "vi", "15 phút"],
    [90, "ja", "90 分"],
    [60, "ja", "1 時間"],
  ])("formatMinutes(%i) in %s is %s", (m, language, text) => {
    expect(formatMinutes(m, language)).toBe(text);
  });
});

describe("cloud answers", () => {
  it("lays the published free plan over the built-in one", () => {
    expect(mergePlan({ free: { dailyTranslations: 50 } })).toEqual({
      dailyTranslations: 50,
      maxTextChars: 2000,
      dailyListenMinutes: 15,
      monthlyListenMinutes: 360,
      googleOnly: true,
    });
    expect(mergePlan({ free: { maxTextChars: "lots", googleOnly: false, dailyListenMinutes: null } })).toMatchObject({ maxTextChars: 2000, googleOnly: false, dailyListenMinutes: 15 });
    expect(mergePlan(null).dailyTranslations).toBe(100);
  });

  it("treats a wrong-shaped account as a failure and null as signed out", () => {
    expect(readCloudAccount(null)).toBeNull();
    expect(() => readCloudAccount({ text: {} })).toThrow();
    expect(() => readCloudAccount([])).toThrow();
    expect(readCloudAccount({ email: "x@y.z" })?.text.remaining).toBe(0);
  });
});
