import { describe, expect, it } from "vitest";
import { cloudPlanDefaults, mergePlan, readCloudAccount } from "../cloud/cloud";
import { cloudReadyChange, footerOf, nextStep, readMeetingAvailable, type GuideAction, type GuideStep } from "./flow";
import { chooseDetail, groupDigits, planFootNote, planItems, type Piece } from "./plan";
import { durationText, meterPercent, messagesMeter, subtitlesMeter } from "./ready";

const text = (pieces: Piece[]) => pieces.map((p) => ("combo" in p ? `[${p.combo}]` : p.text)).join("");

describe("guide moves", () => {
  it.each<[GuideStep, GuideAction, boolean, ReturnType<typeof nextStep>]>([
    ["choose", "apikey", false, "apikey"],
    ["choose", "account", false, "account"],
    ["choose", "cloudReady", false, "ready"],
    ["choose", "back", false, null],
    ["choose", "continue", true, null],
    ["account", "claude", false, "claude"],
    ["account", "codex", false, "codex"],
    ["account", "back", false, "choose"],
    ["account", "continue", true, null],
    ["apikey", "back", false, "choose"],
    ["claude", "back", true, "account"],
    ["codex", "back", false, "account"],
    ["apikey", "continue", false, null],
    ["apikey", "continue", true, "ready"],
    ["codex", "continue", true, "ready"],
    ["ready", "back", true, null],
    ["ready", "finish", false, "done"],
    ["apikey", "cloudReady", false, null],
  ])("%s + %s (continue %s) → %s", (step, action, can, to) => {
    expect(nextStep(step, action, can)).toBe(to);
  });

  it.each<[GuideStep, ReturnType<typeof footerOf>]>([
    ["choose", { left: "chooseNote", right: null }],
    ["apikey", { left: "back", right: "continue" }],
    ["claude", { left: "back", right: "continue" }],
    ["codex", { left: "back", right: "continue" }],
    ["account", { left: "back", right: null }],
    ["ready", { left: "readyNote", right: "finish" }],
  ])("footer of %s", (step, footer) => expect(footerOf(step)).toEqual(footer));

  it("turns subtitles on for the cloud way only with meetings, and reads only a true answer as meetings", () => {
    expect(cloudReadyChange(true)).toEqual({ meetingSubtitles: true });
    expect(cloudReadyChange(false)).toBeNull();
    expect([true, "true", 1, null, {}].map(readMeetingAvailable)).toEqual([true, false, false, false, false]);
  });
});

describe("choose page texts", () => {
  it.each([
    ["vi", true, true, "Bôi đen tin nhắn trong Teams hoặc Slack rồi bấm Dịch; khi họp, bật phụ đề dịch. Chọn cách dùng AI để bắt đầu."],
    ["vi", false, false, "Bôi đen tin nhắn trong Teams hoặc Slack rồi nhấn [Ctrl+J]. Chọn cách dùng AI để bắt đầu."],
    ["ja", true, false, "Teams や Slack でメッセージを選択して「翻訳」をクリックするだけです。AIの使い方を選んで始めましょう。"],
    ["ja", false, true, "Teams や Slack でメッセージを選択して [Ctrl+J] を押すだけです。会議中は翻訳字幕をオンにできます。AIの使い方を選んで始めましょう。"],
  ])("%s, quick bar %s, meetings %s", (lang, bar, meetings, want) => {
    expect(text(chooseDetail(lang, bar, meetings, "Ctrl+J"))).toBe(want);
  });

  it.each([
    ["vi", 360, true, ["100 lượt dịch tin nhắn mỗi ngày, mỗi lượt tối đa 2.000 ký tự", "15 phút phụ đề cuộc họp mỗi ngày, tối đa 6 giờ mỗi tháng"], ", giới hạn tháng vào ngày 1."],
    ["ja", 90, true, ["メッセージの翻訳 1 日 100 回、1 回 2,000 文字まで", "会議の翻訳字幕 1 日 15 分、月 90 分まで"], "。月の上限は毎月 1 日。"],
    ["vi", 0, true, ["100 lượt dịch tin nhắn mỗi ngày, mỗi lượt tối đa 2.000 ký tự", "15 phút phụ đề cuộc họp mỗi ngày"], null],
    ["ja", 360, false, ["メッセージの翻訳 1 日 100 回、1 回 2,000 文字まで"], "。月の上限は毎月 1 日。"],
  ] as const)("plan in %s, month %s, meetings %s", (lang, month, meetings, items, monthClause) => {
    const plan = { ...cloudPlanDefaults, monthlyListenMinutes: month };
    expect(planItems(plan, lang, meetings).map(text)).toEqual(items);
    const note = planFootNote(plan, lang);
    if (monthClause) expect(note).toContain(monthClause);
    else expect(note).toBe("Lượt dùng làm mới lúc 0 giờ mỗi ngày theo giờ máy bạn. Mỗi tài khoản Google và mỗi máy tính được một phần.");
  });

  it("groups digits each language's way and reads a bad or negative plan value as its default", () => {
    expect([groupDigits(1234567, "vi"), groupDigits(999, "ja"), groupDigits(12000, "ja")]).toEqual(["1.234.567", "999", "12,000"]);
    expect(mergePlan({ free: { dailyTranslations: -5, maxTextChars: "x", monthlyListenMinutes: 0, dailyListenMinutes: Infinity } })).toEqual({
      ...cloudPlanDefaults,
      monthlyListenMinutes: 0,
    });
    // googleOnly absent keeps the e-mail sign-in hidden.
    expect(mergePlan({ free: { dailyTranslations: 20 } }).googleOnly).toBe(true);
  });
});

describe("ready page figures", () => {
  it.each([
    [5400, "1 giờ 30 phút", "1 時間 30 分"],
    [7200, "2 giờ", "2 時間"],
    [59, "0 phút", "0 分"],
    [-120, "0 phút", "0 分"],
    [600, "10 phút", "10 分"],
  ])("%s seconds", (s, vi, ja) => {
    expect([durationText(s, "vi"), durationText(s, "ja")]).toEqual([vi, ja]);
  });

  it.each([
    [5, 0, 0],
    [150, 100, 100],
    [-3, 100, 0],
    [1, 3, 33],
  ])("meter %s / %s → %s%%", (r, l, p) => expect(meterPercent(r, l)).toBe(p));

  it("words the meters, with the month note when the service has a month limit", () => {
    const account = readCloudAccount({
      email: "a@b.c",
      text: { remaining: 80, limit: 100 },
      listen: { remainingSeconds: -30, limitSeconds: 900, month: { remainingSeconds: 5400, limitSeconds: 21600 } },
    })!;
    expect(messagesMeter(account, "vi")).toMatchObject({ value: "còn 80 / 100 lượt hôm nay", percent: 80, note: "Làm mới lúc 0 giờ" });
    expect(subtitlesMeter(account, "vi")).toMatchObject({ value: "còn 0 / 15 phút hôm nay", percent: 0, note: "Tháng này còn 1 giờ 30 phút / 6 giờ" });
    expect(subtitlesMeter(account, "ja")).toMatchObject({ value: "今日はあと 0 / 15 分", note: "今月はあと 1 時間 30 分 / 6 時間" });
    // Without `text` or `listen` the account still reads, with empty meters.
    const bare = readCloudAccount({ email: "x@y.z" })!;
    expect([messagesMeter(bare, "ja").percent, subtitlesMeter(bare, "ja").note]).toEqual([0, "毎日 0 時にリセット"]);
  });
});
