import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { StoreProvider } from "../state/store";
import MeetingsTab, { meetingDuration } from "./MeetingsTab";
import { SubtitlesSettings, keyErrorText, participantNotice } from "./SubtitlesSettings";
import { SettingsGroup, SettingsRow } from "../settings/frame";

let bridge: FakeBridge;
afterEach(() => bridge?.uninstall());

const t = (vi: string) => vi;
const m = (startedAt: number, endedAt: number | null) => ({ id: 1, app: "", startedAt, endedAt, sentences: 0 });

describe("meetings tab", () => {
  it.each([
    [m(0, null), "đang họp"],
    [m(0, 10_000), "1 phút"],
    [m(0, 59 * 60000), "59 phút"],
    [m(0, 60 * 60000), "1 giờ"],
    [m(0, 95 * 60000), "1 giờ 35 phút"],
  ])("duration %#", (meeting, want) => expect(meetingDuration(meeting, t)).toBe(want));

  it("lists meetings, shows the newest, copies and deletes", async () => {
    const list = [
      { id: 2, app: "zoom", startedAt: Date.now(), endedAt: null, sentences: 1 },
      { id: 1, app: "", startedAt: Date.now() - 86400000, endedAt: Date.now() - 86000000, sentences: 0 },
    ];
    bridge = installFakeBridge("main", {
      settings_get: { language: "vi", onboarded: true },
      meetings_list: () => list,
      meeting_sentences: ({ id }: Record<string, unknown>) =>
        id === 2 ? [{ id: 7, startMs: 65432, endMs: 70000, lang: "ja", source: "はい", translation: "Vâng" }] : [],
      meeting_delete: null,
      clipboard_write: null,
    });
    await act(async () => {
      render(
        <StoreProvider>
          <MeetingsTab />
        </StoreProvider>,
      );
    });
    const nav = screen.getByRole("navigation", { name: "Các cuộc họp" });
    expect(within(nav).getByRole("button", { current: "page" }).textContent).toContain("Zoom");
    expect(screen.getByText("Vâng")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByText("Sao chép")));
    expect(bridge.argsOf("clipboard_write")[0]).toEqual({ text: "1:05  はい\n       Vâng" });
    // The translation of a Japanese sentence is Vietnamese, whatever the interface language.
    expect(screen.getByText("Vâng").getAttribute("lang")).toBe("vi");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Xóa" })));
    expect(screen.getByText("Xóa cuộc họp này?")).toBeTruthy();
    list.shift();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Xóa" })));
    expect(bridge.argsOf("meeting_delete")[0]).toEqual({ id: 2 });
    expect(within(nav).getByRole("button", { current: "page" }).textContent).toContain("Cuộc họp");
    expect(screen.getByText("Cuộc họp này không có câu nào.")).toBeTruthy();
  });

  it.each([
    ["no sentences", []],
    ["a failed load", () => {
      throw new Error("no such meeting");
    }],
  ])("a meeting with %s says so", async (_, sentences) => {
    bridge = installFakeBridge("main", {
      settings_get: { language: "ja", onboarded: true },
      meetings_list: [{ id: 5, app: "teams", startedAt: Date.now(), endedAt: Date.now(), sentences: 0 }],
      meeting_sentences: sentences,
    });
    await act(async () => {
      render(
        <StoreProvider>
          <MeetingsTab />
        </StoreProvider>,
      );
    });
    expect(screen.getByText("この会議には発言がありません。")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "削除" })));
    expect(screen.getByText("この会議を削除しますか？")).toBeTruthy();
  });
});

describe("subtitles settings", () => {
  it("words a refused key and keeps both languages in the notice", () => {
    expect(keyErrorText("invalid_key", t)).toBe("Soniox không nhận key này. Kiểm tra lại key rồi lưu lần nữa.");
    expect(keyErrorText("Soniox answered 500", t)).toBe("Không kiểm tra được key: Soniox answered 500");
    expect(participantNotice.split("\n")).toHaveLength(2);
  });

  it("shows the key row only with the switch on, and saves a key", async () => {
    bridge = installFakeBridge("main", {
      settings_get: { language: "vi", onboarded: true, meetingSubtitles: true },
      meeting_key_status: false,
      cloud_me: () => {
        throw "not signed in";
      },
    });
    bridge.fail("meeting_key_set", "invalid_key");
    await act(async () => {
      render(
        <StoreProvider>
          <SubtitlesSettings group={SettingsGroup} row={SettingsRow} />
        </StoreProvider>,
      );
    });
    const field = screen.getByLabelText("Key Soniox");
    expect(screen.queryByText("Xóa")).toBeNull();
    await act(async () => fireEvent.change(field, { target: { value: "  sx-1  " } }));
    await act(async () => fireEvent.click(screen.getByText("Lưu")));
    expect(bridge.argsOf("meeting_key_set")[0]).toEqual({ key: "  sx-1  " });
    expect(screen.getByText("Soniox không nhận key này. Kiểm tra lại key rồi lưu lần nữa.")).toBeTruthy();
  });
});
