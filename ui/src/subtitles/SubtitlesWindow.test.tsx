import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { idleMeetingState } from "../meetings/meeting";
import { StoreProvider } from "../state/store";
import SubtitlesWindow, { applyMeetingEvent, type SubtitleLine } from "./SubtitlesWindow";

let bridge: FakeBridge;
afterEach(() => bridge?.uninstall());

async function mount(language = "vi") {
  bridge = installFakeBridge("subtitles", { settings_get: { language, onboarded: true }, meeting_state: idleMeetingState });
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

  it.each([
    ["the listener stopped by itself", { error: "the listener stopped by itself: exit status 3" }, "vi", "Phụ đề đã dừng vì có lỗi.the listener stopped by itself: exit status 3"],
    ["the listener's own error, then its end", { error: "audio device lost" }, "ja", "エラーのため字幕が止まりました。audio device lost"],
    ["a stop the user asked for", {}, "vi", null],
  ])("under its last lines, says a meeting stopped on an error, and why: %s", async (_, end, language, said) => {
    await mount(language);
    await emit(running(1));
    await emit({ type: "sentence", id: 10, lang: "ja", text: "今日は", startMs: 0, endMs: 1, translate: true });
    await emit({ type: "translation", id: 10, text: "Hôm nay" });
    // An error while it listens on leaves the lines alone, with no status line.
    await emit({ type: "state", state: { ...running(1).state, error: "glitch" } });
    expect(document.querySelector("[data-status-line]")).toBeNull();
    await emit({ type: "state", state: { ...idleMeetingState, app: "zoom", meetingId: 1, ...end } });
    expect(screen.getByLabelText(language === "vi" ? "Bản dịch" : "翻訳").textContent).toBe("Hôm nay");
    expect(document.querySelector("[data-status-line]")?.textContent ?? null).toBe(said);
  });
});
