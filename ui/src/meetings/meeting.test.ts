import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../bridge/fakeBridge";
import {
  formatSentenceTime,
  meetingAppName,
  meetingFileName,
  meetingMarkdown,
  meetingPlainText,
  onMeeting,
  type MeetingInfo,
  type Sentence,
} from "./meeting";
import { idleMeetingState, readMeetingState } from "./meeting";
import { hasListeningProblem, showsSettingsButton, statusDotColor, subtitleNotice } from "./meetingState";

const meeting = (app: string, startedAt = new Date(2026, 10, 7, 9, 5).getTime()): MeetingInfo => ({
  id: 1,
  app,
  startedAt,
  endedAt: startedAt + 60000,
  sentences: 2,
});
const sentences: Sentence[] = [
  { id: 1, startMs: 65432, endMs: 70000, lang: "ja", source: "こんにちは", translation: "Xin chào" },
  { id: 2, startMs: 3725000, endMs: 3726000, lang: "vi", source: "Dạ", translation: "" },
];

describe("meeting text operations", () => {
  it.each([
    ["Zoom.exe", "Zoom"],
    ["TEAMS-FOR-LINUX", "Teams"],
    ["obs", "obs"],
    ["Meet.EXE", "Meet"],
    ["", null],
    [null, null],
  ])("meetingAppName(%s) = %s", (name, want) => expect(meetingAppName(name)).toBe(want));

  it.each([
    [0, "0:00"],
    [59999, "0:59"],
    [65432, "1:05"],
    [3600000, "1:00:00"],
    [3725000, "1:02:05"],
  ])("formatSentenceTime(%d) = %s", (ms, want) => expect(formatSentenceTime(ms)).toBe(want));

  it.each([
    ["teams", "meeting-2026-11-07-0905-teams.md"],
    ["", "meeting-2026-11-07-0905.md"],
    ["Microsoft Teams (work)", "meeting-2026-11-07-0905-microsoft-teams-work-.md"],
    ["会議", "meeting-2026-11-07-0905--.md"],
  ])("meetingFileName of %s", (app, want) => expect(meetingFileName(meeting(app))).toBe(want));

  it("writes the Markdown document and the plain text", () => {
    expect(meetingMarkdown(meeting("zoom"), sentences, "Cuộc họp", "Thứ bảy 09:05")).toBe(
      "# Cuộc họp · Zoom\n\nThứ bảy 09:05\n\n**1:05** こんにちは\n> Xin chào\n\n**1:02:05** Dạ\n",
    );
    expect(meetingMarkdown(meeting(""), [], "会議", "x")).toBe("# 会議\n\nx\n");
    expect(meetingPlainText(sentences)).toBe("1:05  こんにちは\n       Xin chào\n1:02:05  Dạ");
  });

  it("a stop called at once leaves no listener once registered", async () => {
    const bridge = installFakeBridge("subtitles");
    const stop = onMeeting(() => {});
    stop();
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.listenerCount("meeting")).toBe(0);
    bridge.uninstall();
  });
});

const t = (vi: string) => vi;
const state = (over: Partial<typeof idleMeetingState>) => ({ ...idleMeetingState, ...over });

describe("meeting state display", () => {
  it.each([
    ["needsKey wins over an error", { needsKey: true, error: "x" }, "Chưa có key Soniox để nghe cuộc họp."],
    ["offline", { cloudProblem: "offline" }, "Không kết nối được Sorvane để nghe cuộc họp."],
    ["month", { minutesUsedUp: true, monthUsedUp: true }, "Đã dùng hết phút phụ đề Sorvane của tháng này."],
    ["day", { minutesUsedUp: true }, "Đã dùng hết phút phụ đề Sorvane của hôm nay."],
    ["monthUsedUp alone", { monthUsedUp: true }, "Phụ đề đã tắt."],
    ["401", { errorCode: 401, error: "bad" }, "Soniox không nhận key Soniox đã lưu."],
    ["402", { errorCode: 402, error: "pay" }, "Tài khoản Soniox đã hết tiền nên không nghe được."],
    ["other code", { errorCode: 500, error: "boom", stoppedByError: true }, "Phụ đề đã dừng vì có lỗi."],
    ["the listener's own end", { error: "exit status 3", stoppedByError: true }, "Phụ đề đã dừng vì có lỗi."],
    ["an error while it runs", { running: true, error: "glitch" }, "Phụ đề đã dừng vì có lỗi."],
    ["a user stop after the listener's error", { error: "glitch" }, "Phụ đề đã tắt."],
    ["paused", { running: true, ready: true, paused: true }, "Tạm dừng. App không nghe và không lưu gì."],
    ["waiting with a name", { running: true, waiting: true, app: "zoom.exe" }, "Đang chờ Zoom phát tiếng."],
    ["muted", { running: true, ready: true, muted: true }, "Loa đang tắt tiếng."],
    ["silent", { running: true, ready: true, silent: true, app: "slack" }, "Không nghe thấy âm thanh từ Slack."],
    ["flowing", { running: true, ready: true, app: "zoom" }, null],
    ["ready without app", { running: true, ready: true }, "Đang chờ ứng dụng họp phát âm thanh…"],
    ["cloud connecting", { running: true, cloud: true }, "Đang kết nối tới Soniox qua Sorvane…"],
    ["connecting", { running: true }, "Đang kết nối tới Soniox…"],
    ["off", {}, "Phụ đề đã tắt."],
  ])("notice: %s", (_name, over, want) => {
    expect(subtitleNotice(state(over), t)?.text ?? null).toBe(want);
  });

  it("keeps the error text as the hint of a stop by error", () => {
    expect(subtitleNotice(state({ error: "boom", stoppedByError: true }), t)?.hint).toBe("boom");
  });

  it.each([
    [{ error: "x", running: true, ready: true }, "#ff4d4f", false],
    [{ error: "x", stoppedByError: true }, "#ff4d4f", false],
    [{ error: "x" }, "#8a8f99", false],
    [{ running: true, reconnecting: true }, "#f5b83d", false],
    [{ running: true, ready: true }, "#ff4d4f", true],
    [{ running: true, ready: true, muted: true }, "#f5b83d", false],
    [{ running: true, ready: true, paused: true }, "#8a8f99", false],
    [{}, "#8a8f99", false],
  ])("dot of %j", (over, color, pulse) => expect(statusDotColor(state(over))).toEqual({ color, pulse }));

  it.each([
    ["true", { stoppedByError: true }, true],
    ["false", { stoppedByError: false }, false],
    ["missing (an older native side)", {}, false],
    ["a string", { stoppedByError: "true" }, false],
    ["a number", { stoppedByError: 1 }, false],
    ["null", { stoppedByError: null }, false],
  ])("reads stoppedByError %s", (_, record, want) => {
    const read = readMeetingState({ running: false, error: "boom", ...record });
    expect([read.stoppedByError, read.error]).toEqual([want, "boom"]);
  });

  it("settings button and listening problems", () => {
    expect(showsSettingsButton(state({ errorCode: 401 }))).toBe(true);
    expect(showsSettingsButton(state({ errorCode: 401, cloud: true }))).toBe(false);
    expect(showsSettingsButton(state({ cloudProblem: "offline" }))).toBe(false);
    expect(showsSettingsButton(state({ cloudProblem: "unavailable" }))).toBe(true);
    expect(hasListeningProblem(state({ cloudProblem: "offline" }))).toBe(false);
    expect(hasListeningProblem(state({ running: true, cloudProblem: "offline" }))).toBe(true);
  });
});
