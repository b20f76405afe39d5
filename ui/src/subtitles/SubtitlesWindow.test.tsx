import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type Deferred, type FakeBridge } from "../bridge/fakeBridge";
import { idleMeetingState } from "../meetings/meeting";
import { StoreProvider } from "../state/store";
import SubtitlesWindow, { applyMeetingEvent, type SubtitleLine } from "./SubtitlesWindow";

let bridge: FakeBridge;
afterEach(() => bridge?.uninstall());

async function mount(language = "vi", before: (b: FakeBridge) => void = () => {}) {
  bridge = installFakeBridge("subtitles", { settings_get: { language, onboarded: true }, meeting_state: idleMeetingState });
  before(bridge);
  await act(async () => {
    render(
      <StoreProvider>
        <SubtitlesWindow />
      </StoreProvider>,
    );
  });
}
const emit = (payload: unknown) => act(async () => bridge.emit("meeting", payload));
const running = (meetingId: number) => ({ type: "state", state: { ...idleMeetingState, running: true, ready: true, app: "zoom", meetingId } });

describe("subtitle lines", () => {
  it("keeps 17 lines and ignores unknown ids", () => {
    let lines: SubtitleLine[] = [];
    for (let i = 1; i <= 20; i++) lines = applyMeetingEvent(lines, { type: "sentence", id: i, lang: "ja", text: `s${i}`, startMs: 0, endMs: 1, translate: true });
    expect(lines.map((l) => l.id)).toEqual(Array.from({ length: 17 }, (_, i) => i + 4));
    expect(applyMeetingEvent(lines, { type: "translation", id: 1, text: "x" })).toBe(lines);
    const changed = applyMeetingEvent(lines, { type: "translationError", id: 20, message: "no" });
    expect(changed.at(-1)?.error).toBe("no");
  });
});

describe("SubtitlesWindow", () => {
  it("shows translations, sources and a new meeting's empty page", async () => {
    await mount();
    expect(screen.getByText("Phụ đề đã tắt.")).toBeTruthy();
    await emit(running(1));
    await emit({ type: "sentence", id: 10, lang: "ja", text: "今日は", startMs: 0, endMs: 1, translate: true });
    await emit({ type: "sentence", id: 11, lang: "vi", text: "Dạ vâng", startMs: 1, endMs: 2, translate: false });
    await emit({ type: "translationDelta", id: 10, text: "Hôm" });
    await emit({ type: "translation", id: 10, text: "Hôm nay" });
    await emit({ type: "partial", text: "đang nói" });
    const box = screen.getByLabelText("Bản dịch");
    expect(box.textContent).toBe("Hôm nay");
    expect(screen.getByLabelText("Lời gốc").textContent).toBe("今日はDạ vângđang nói");
    await emit(running(1));
    expect(screen.getByLabelText("Bản dịch").textContent).toBe("Hôm nay");
    await emit(running(2));
    expect(screen.queryByLabelText("Bản dịch")?.textContent ?? "").toBe("");
  });

  it("sends sizes, and closing stops and hides", async () => {
    await mount("ja");
    expect(bridge.argsOf("subtitles_size")[0]).toEqual({ width: 760, height: 149 });
    expect(bridge.argsOf("subtitles_interactive")[0]).toEqual({ on: false });
    expect(bridge.argsOf("subtitles_fit").length).toBeGreaterThan(0);
    await act(async () => fireEvent.click(screen.getByLabelText("字幕バーの表示設定")));
    expect(bridge.argsOf("subtitles_interactive").at(-1)).toEqual({ on: true });
    bridge.fail("meeting_stop", "not listening");
    await act(async () => fireEvent.click(screen.getByLabelText("字幕を閉じる")));
    expect(bridge.argsOf("meeting_stop").length).toBe(1);
    expect(bridge.argsOf("subtitles_hide").length).toBe(1);
    expect(screen.getByLabelText("一時停止").hasAttribute("disabled")).toBe(true);
  });

  it("says it is sized only once its window has taken the size it asked for", async () => {
    let sizes: Deferred[] = [];
    await mount("vi", (b) => (sizes = b.hold("subtitles_size")));
    const page = document.querySelector("[data-page=SubtitlesWindow]");
    expect(sizes.map((d) => d.args)).toEqual([{ width: 760, height: 149 }]);
    expect(page?.hasAttribute("data-sized")).toBe(false);
    await act(async () => sizes[0].resolve());
    expect(page?.hasAttribute("data-sized")).toBe(true);
  });

  it("marks what it is told until it has drawn it and its window has taken the size that needs", async () => {
    let fits: Deferred[] = [];
    await mount("vi", (b) => (fits = b.hold("subtitles_fit")));
    const undrawn = () => document.documentElement.hasAttribute("data-undrawn");
    await act(async () => fits.forEach((d) => d.resolve()));
    const asked = fits.length;
    // The first line of a meeting wants another height: the mark stays until the window has taken it.
    await emit(running(1));
    await emit({ type: "sentence", id: 10, lang: "ja", text: "今日は", startMs: 0, endMs: 1, translate: true });
    expect(fits.length).toBe(asked + 1);
    expect(undrawn()).toBe(true);
    await act(async () => fits[asked].resolve());
    expect(undrawn()).toBe(false);
    // An event that changes nothing the page draws is drawn at once.
    await emit({ type: "partial", text: "" });
    expect(undrawn()).toBe(false);
  });

  const stoppedText = { vi: "Phụ đề đã dừng vì có lỗi.", ja: "エラーのため字幕が止まりました。" };
  const offText = { vi: "Phụ đề đã tắt.", ja: "字幕はオフです。" };
  const RED = "#ff4d4f";
  const GREY = "#8a8f99";
  const dot = () => document.querySelector("[data-dot]")?.getAttribute("data-dot");
  type Language = "vi" | "ja";
  // A case, its language, how the meeting ended, what the window says and the dot's color.
  type Ending = [string, Language, Partial<typeof idleMeetingState>, string | null, string];
  const inBoth = (rows: ((language: Language) => Ending)[]) => rows.flatMap((row) => [row("vi"), row("ja")]);

  it.each(
    inBoth([
      (l) => ["the listener's own end", l, { error: "exit status 3", stoppedByError: true }, `${stoppedText[l]}exit status 3`, RED],
      (l) => ["a user stop after the listener's error", l, { error: "kết nối chập chờn" }, null, GREY],
      (l) => ["a user stop", l, {}, null, GREY],
    ]),
  )("under its last lines, says only a stop on an error, and why: %s (%s)", async (_, language, end, said, color) => {
    await mount(language);
    await emit(running(1));
    await emit({ type: "sentence", id: 10, lang: "ja", text: "今日は", startMs: 0, endMs: 1, translate: true });
    await emit({ type: "translation", id: 10, text: "Hôm nay" });
    // An error the listener reports as it listens on leaves the lines alone, with no status line.
    await emit({ type: "state", state: { ...running(1).state, error: "kết nối chập chờn" } });
    expect(document.querySelector("[data-status-line]")).toBeNull();
    await emit({ type: "state", state: { ...idleMeetingState, app: "zoom", meetingId: 1, ...end } });
    expect(screen.getByLabelText(language === "vi" ? "Bản dịch" : "翻訳").textContent).toBe("Hôm nay");
    expect(document.querySelector("[data-status-line]")?.textContent ?? null).toBe(said);
    expect(dot()).toBe(color);
  });

  it.each(
    inBoth([
      (l) => ["a failed start", l, { error: "no audio device", stoppedByError: true }, `${stoppedText[l]}no audio device`, RED],
      (l) => ["a user stop after the listener's error", l, { error: "kết nối chập chờn" }, offText[l], GREY],
    ]),
  )("with no lines, the notice follows how listening ended: %s (%s)", async (_, language, end, said, color) => {
    await mount(language);
    await emit({ type: "state", state: { ...idleMeetingState, app: "zoom", meetingId: 1, ...end } });
    expect(document.querySelector("[data-notice]")?.textContent).toBe(said);
    expect(document.querySelector("[data-status-line]")).toBeNull();
    expect(dot()).toBe(color);
  });
});
