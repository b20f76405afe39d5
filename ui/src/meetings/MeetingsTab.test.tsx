import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { StoreProvider, useStore, type Store } from "../state/store";
import MeetingsTab, { meetingDuration } from "./MeetingsTab";
import { formatSentenceTime, idleMeetingState, type MeetingInfo, type Sentence } from "./meeting";
import { SubtitlesSettings, keyErrorText, participantNotice } from "./SubtitlesSettings";
import { SettingsGroup, SettingsRow } from "../settings/frame";

// Every row drawn formats its time once: the calls count the rows drawn.
vi.mock("./meeting", async (real) => {
  const meeting = await real<typeof import("./meeting")>();
  return { ...meeting, formatSentenceTime: vi.fn(meeting.formatSentenceTime) };
});

let bridge: FakeBridge;
afterEach(() => bridge?.uninstall());

const t = (vi: string) => vi;
const m = (startedAt: number, endedAt: number | null) => ({ id: 1, app: "", startedAt, endedAt, sentences: 0 });
const sentence = (id: number, translation: string | null = `Câu ${id}`): Sentence => ({
  id,
  startMs: id * 1800,
  endMs: id * 1800 + 1500,
  lang: "ja",
  source: `文${id}`,
  translation,
});
const running = { id: 3, app: "zoom", startedAt: Date.now(), endedAt: null, sentences: 0 };

let store: Store;
function Probe() {
  store = useStore();
  return null;
}

async function mount() {
  await act(async () => {
    render(
      <StoreProvider>
        <Probe />
        <MeetingsTab />
      </StoreProvider>,
    );
  });
}

/** Sends meeting events, then lets `ms` of (fake) time pass. */
async function hear(events: object[], ms = 0) {
  await act(async () => {
    for (const e of events) bridge.emit("meeting", e);
    vi.advanceTimersByTime(ms);
  });
}

const rows = () => [...document.querySelectorAll("ol > li")];

describe("meetings tab", () => {
  // jsdom lays nothing out: the sentences' box is taken to be 600 px high and every row 40 px.
  beforeEach(() => {
    vi.spyOn(Element.prototype, "clientHeight", "get").mockReturnValue(600);
    vi.spyOn(Element.prototype, "getBoundingClientRect").mockReturnValue({ x: 0, y: 0, top: 0, left: 0, right: 0, bottom: 40, width: 0, height: 40 } as DOMRect);
  });
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it.each([
    [m(0, null), "đang họp"],
    [m(0, 10_000), "1 phút"],
    [m(0, 59 * 60000), "59 phút"],
    [m(0, 60 * 60000), "1 giờ"],
    [m(0, 95 * 60000), "1 giờ 35 phút"],
  ])("duration %#", (meeting, want) => expect(meetingDuration(meeting, t)).toBe(want));

  it("lists meetings, shows the newest, copies and deletes", async () => {
    const list = [
      { id: 2, app: "zoom", startedAt: Date.now() - 60000, endedAt: Date.now(), sentences: 1 },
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
    await mount();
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
    ["vi", "Xóa", "cuộc họp này vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước", "Không xóa được: "],
    ["ja", "削除", "この会議はまだ進行中です。先に会議字幕をオフにしてください", "削除できませんでした: "],
  ])("a refused delete (%s) shows the native text and keeps the meeting chosen", async (language, remove, refusal, prefix) => {
    // The page lets a meeting it takes to be over be deleted; the native side refuses it all the same while it runs.
    const ended = { ...running, endedAt: Date.now() };
    bridge = installFakeBridge("main", {
      settings_get: { language, onboarded: true },
      meetings_list: [ended, { id: 1, app: "teams", startedAt: Date.now() - 86400000, endedAt: Date.now() - 86000000, sentences: 1 }],
      meeting_sentences: ({ id }: Record<string, unknown>) => (id === 3 ? [sentence(1)] : [sentence(2)]),
    });
    bridge.fail("meeting_delete", refusal);
    await mount();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: remove })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: remove })));
    expect(bridge.argsOf("meeting_delete")).toEqual([{ id: 3 }]);
    expect(store.toast?.text).toBe(prefix + refusal);
    expect(document.querySelector('nav [aria-current="page"]')?.textContent).toContain("Zoom");
    expect(screen.getByText("文1")).toBeTruthy();
  });

  it.each([
    ["vi", "Xóa", "Cuộc họp này vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước"],
    ["ja", "削除", "この会議はまだ進行中です。先に会議字幕をオフにしてください"],
  ])("says before it is pressed that a running meeting cannot be deleted (%s)", async (language, remove, reason) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const list = [running, { id: 1, app: "slack", startedAt: Date.now() - 86400000, endedAt: Date.now() - 86000000, sentences: 1 }];
    bridge = installFakeBridge("main", { settings_get: { language, onboarded: true }, meetings_list: () => list, meeting_sentences: [sentence(1)] });
    await mount();
    const button = () => screen.getByRole("button", { name: remove }) as HTMLButtonElement;
    expect([button().disabled, button().title]).toEqual([true, reason]);
    // Another meeting, then this one once it has ended.
    await act(async () => fireEvent.click(screen.getByText("Slack")));
    expect([button().disabled, button().title]).toEqual([false, ""]);
    list[0] = { ...running, endedAt: Date.now() };
    await act(async () => fireEvent.click(screen.getByText("Zoom")));
    await hear([{ type: "state", state: { running: false } }]);
    expect([button().disabled, button().title]).toEqual([false, ""]);
  });

  it("keeps the running meeting's sentence count with its sentences, shown or not, without reading the list", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const stored = [sentence(1)];
    const other = { id: 1, app: "slack", startedAt: Date.now() - 86400000, endedAt: Date.now() - 86000000, sentences: 4 };
    // The list counts the sentences stored when it is read.
    const list = () => [{ ...running, sentences: stored.length }, other];
    bridge = installFakeBridge("main", {
      settings_get: { language: "vi", onboarded: true },
      meetings_list: list,
      meeting_sentences: ({ id }: Record<string, unknown>) => (id === running.id ? [...stored] : [sentence(9)]),
    });
    await mount();
    const nav = screen.getByRole("navigation", { name: "Các cuộc họp" });
    const entry = () => within(nav).getByText(/đang họp/).textContent;
    const counts = () => [entry(), document.querySelector("header p")!.textContent!.split(" · ").at(-1)];
    expect(counts()).toEqual(["đang họp · 1 câu", "1 câu"]);
    // Shown: its count is that of the sentences read again.
    stored.push(sentence(2), sentence(3));
    await hear([{ type: "sentence", id: 3 }], 500);
    expect(rows()).toHaveLength(3);
    expect(counts()).toEqual(["đang họp · 3 câu", "3 câu"]);
    // Another meeting chosen: the count does not go back to the list's, read at 1.
    await act(async () => fireEvent.click(screen.getByText("Slack")));
    expect(entry()).toBe("đang họp · 3 câu");
    // Its new sentences move its count; the list is not read again, nor the meeting shown.
    stored.push(sentence(4), sentence(5));
    await hear([{ type: "sentence", id: 4 }, { type: "sentence", id: 5 }, { type: "translation", id: 4 }], 500);
    expect(entry()).toBe("đang họp · 5 câu");
    await hear([{ type: "sentence", id: 5 }], 500);
    expect(entry()).toBe("đang họp · 5 câu");
    expect(bridge.argsOf("meetings_list")).toHaveLength(1);
    expect(bridge.argsOf("meeting_sentences").filter((a) => a.id === other.id)).toHaveLength(1);
    // A state event reads the list, which counts them too.
    await hear([{ type: "state", state: { ...running, running: true, meetingId: running.id } }]);
    expect(entry()).toBe("đang họp · 5 câu");
  });

  it("shows a translation that comes after the meeting shown has ended, or for an older meeting shown", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const stored = [sentence(1), sentence(2, null)];
    const older = { id: 1, app: "slack", startedAt: Date.now() - 86400000, endedAt: Date.now() - 86000000, sentences: 1 };
    const olderSentences = [sentence(7, null)];
    let list: MeetingInfo[] = [{ ...running, sentences: 2 }, older];
    bridge = installFakeBridge("main", {
      settings_get: { language: "vi", onboarded: true },
      meetings_list: () => list,
      meeting_sentences: ({ id }: Record<string, unknown>) => (id === running.id ? [...stored] : [...olderSentences]),
    });
    await mount();
    const loads = (id: number) => bridge.argsOf("meeting_sentences").filter((a) => a.id === id).length;
    expect(screen.getByText("文2")).toBeTruthy();
    // Stopped just after its last words; the AI's translation of them is stored 2 s after the end.
    list = [{ ...running, endedAt: Date.now(), sentences: 2 }, older];
    await hear([{ type: "state", state: { ...idleMeetingState, meetingId: running.id } }], 2000);
    stored[1] = sentence(2, "Bản dịch đến muộn");
    await hear([{ type: "translation", id: 2, text: "Bản dịch đến muộn" }], 500);
    expect(screen.getByText("Bản dịch đến muộn")).toBeTruthy();

    // An older meeting shown while a new one runs: the new one's bursts read nothing of it; its own late translation shows.
    await act(async () => fireEvent.click(screen.getByText("Slack")));
    list = [{ id: 8, app: "zoom", startedAt: Date.now(), endedAt: null, sentences: 0 }, ...list];
    await hear([{ type: "state", state: { ...idleMeetingState, running: true, meetingId: 8 } }]);
    const shownLoads = loads(older.id);
    for (let n = 20; n < 24; n++) await hear([{ type: "sentence", id: n }, { type: "translation", id: n }], 500);
    expect(loads(older.id)).toBe(shownLoads);
    olderSentences[0] = sentence(7, "Câu cũ đã dịch");
    await hear([{ type: "translationError", id: 24 }, { type: "translation", id: 7 }], 500);
    expect(loads(older.id)).toBe(shownLoads + 1);
    expect(screen.getByText("Câu cũ đã dịch")).toBeTruthy();
  });

  it.each([
    ["one of its own", true, [{ type: "translation", id: 7 }, { type: "translationError", id: 7, message: "x" }]],
    ["one of the running meeting's", false, [{ type: "sentence", id: 20 }, { type: "translation", id: 20 }]],
  ])("while an older meeting's sentences load, a translation of %s has it read again once they are shown: %s", async (_, again, events) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const older = { id: 1, app: "slack", startedAt: Date.now() - 86400000, endedAt: Date.now() - 86000000, sentences: 1 };
    bridge = installFakeBridge("main", { settings_get: { language: "vi", onboarded: true }, meetings_list: [running, older] });
    const held = bridge.hold("meeting_sentences");
    await mount();
    await act(async () => held[0].resolve([sentence(1)]));
    await act(async () => fireEvent.click(screen.getByText("Slack")));
    // The database answers without the late translation, stored just after; its event comes before the answer does.
    await hear(events, 500);
    expect(held.map((h) => h.args.id)).toEqual([running.id, older.id]);
    await act(async () => held[1].resolve([sentence(7, null)]));
    expect(screen.getByText("文7")).toBeTruthy();
    expect(held.map((h) => h.args.id)).toEqual(again ? [running.id, older.id, older.id] : [running.id, older.id]);
    if (again) await act(async () => held[2].resolve([sentence(7, "Câu cũ đã dịch")]));
    await hear([], 2000);
    expect(held).toHaveLength(again ? 3 : 2);
    expect(screen.queryByText("Câu cũ đã dịch") !== null).toBe(again);
  });

  it.each([
    ["the record is opened", false],
    ["the list is read again without it", true],
  ])("closes a delete confirmation when %s", async (_, deletedElsewhere) => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const older = { id: 1, app: "slack", startedAt: Date.now() - 86400000, endedAt: Date.now() - 86000000, sentences: 1 };
    let list = [running, older];
    bridge = installFakeBridge("main", {
      settings_get: { language: "vi", onboarded: true },
      meetings_list: () => list,
      meeting_sentences: [sentence(1)],
    });
    await mount();
    await act(async () => fireEvent.click(screen.getByText("Slack")));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Xóa" })));
    expect(screen.getByText("Xóa cuộc họp này?")).toBeTruthy();
    if (deletedElsewhere) {
      list = [running];
      await hear([{ type: "state", state: { ...idleMeetingState, running: true, meetingId: running.id } }]);
    } else {
      await act(async () => bridge.emit("ui:open-meeting", running.id));
    }
    expect(document.querySelector('nav [aria-current="page"]')?.textContent).toContain("Zoom");
    expect(screen.queryByText("Xóa cuộc họp này?")).toBeNull();
    expect((screen.getByRole("button", { name: "Xóa" }) as HTMLButtonElement).disabled).toBe(true);
    if (!deletedElsewhere) {
      // Nor does it come back with its meeting.
      await act(async () => fireEvent.click(screen.getByText("Slack")));
      expect(screen.queryByText("Xóa cuộc họp này?")).toBeNull();
    }
    expect(bridge.argsOf("meeting_delete")).toHaveLength(0);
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
    await mount();
    expect(screen.getByText("この会議には発言がありません。")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "削除" })));
    expect(screen.getByText("この会議を削除しますか？")).toBeTruthy();
  });

  it("follows a running meeting, reading its sentences again at most once per 500 ms", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const stored = [sentence(1)];
    bridge = installFakeBridge("main", {
      settings_get: { language: "vi", onboarded: true },
      meetings_list: [running],
      meeting_sentences: () => [...stored],
    });
    await mount();
    const loads = () => bridge.argsOf("meeting_sentences").length;
    expect(loads()).toBe(1);
    // What is still being heard or translated asks for nothing.
    await hear([{ type: "partial", text: "文" }, { type: "translationDelta", id: 1, text: "Câu" }], 2000);
    expect(loads()).toBe(1);
    // A burst of sentences, translations and failures: one reload, 500 ms after its first event.
    stored.push(sentence(2), sentence(3, null));
    await hear([{ type: "sentence", id: 2 }], 300);
    await hear([{ type: "translation", id: 2 }, { type: "sentence", id: 3 }, { type: "translationError", id: 3 }], 199);
    expect(loads()).toBe(1);
    await hear([], 1);
    expect(loads()).toBe(2);
    expect(screen.getByText("文3")).toBeTruthy();
    stored[2] = sentence(3, "Dịch lại");
    await hear([{ type: "translation", id: 3 }], 500);
    expect(loads()).toBe(3);
    expect(screen.getByText("Dịch lại")).toBeTruthy();
  });

  it("drops an answer that arrives after a newer load started", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    bridge = installFakeBridge("main", { settings_get: { language: "vi", onboarded: true }, meetings_list: [running] });
    const held = bridge.hold("meeting_sentences");
    await mount();
    await hear([{ type: "sentence", id: 2 }], 500);
    expect(held).toHaveLength(2);
    await act(async () => held[1].resolve([sentence(1), sentence(2)]));
    await act(async () => held[0].resolve([sentence(1)]));
    expect(screen.getByText("文2")).toBeTruthy();
  });

  it("has only the rows in view in the document, yet copies, saves and scrolls through every sentence", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const stored = Array.from({ length: 6000 }, (_, i) => sentence(i + 1, i % 3 === 2 ? null : `Câu ${i + 1}`));
    bridge = installFakeBridge("main", {
      settings_get: { language: "vi", onboarded: true },
      meetings_list: [running],
      meeting_sentences: () => stored.map((s) => ({ ...s })),
      clipboard_write: null,
      meeting_export: null,
    });
    await mount();
    // 600 px of 40 px rows, and a few around them.
    expect(rows().length).toBeGreaterThanOrEqual(15);
    expect(rows().length).toBeLessThan(30);
    expect(rows().map((r) => r.getAttribute("aria-setsize"))).toEqual(rows().map(() => "6000"));
    expect(rows()[0].getAttribute("aria-posinset")).toBe("1");

    // Reading the meeting again draws only the rows whose sentence changed.
    stored[1] = sentence(2, "Đã dịch lại");
    stored.push(sentence(6001));
    vi.mocked(formatSentenceTime).mockClear();
    await hear([{ type: "sentence", id: 6001 }], 500);
    expect(bridge.argsOf("meeting_sentences")).toHaveLength(2);
    expect(screen.getByText("Đã dịch lại")).toBeTruthy();
    expect(vi.mocked(formatSentenceTime)).toHaveBeenCalledTimes(1);
    expect(rows()[0].getAttribute("aria-setsize")).toBe("6001");

    await act(async () => fireEvent.click(screen.getByText("Sao chép")));
    const text = bridge.argsOf("clipboard_write")[0].text as string;
    expect(text.split("\n")).toHaveLength(6001 + 4001);
    expect(text.endsWith("3:00:01  文6001\n       Câu 6001")).toBe(true);
    await act(async () => fireEvent.click(screen.getByText("Lưu Markdown")));
    const markdown = bridge.argsOf("meeting_export")[0].markdown as string;
    expect(markdown.match(/^\*\*/gm)).toHaveLength(6001);
    expect(markdown).toContain("> Đã dịch lại");

    const list = document.querySelector("ol")!;
    // The rows not drawn are taken to be as high as those drawn (40 px here), not as their estimates.
    expect(parseFloat(list.style.height)).toBe(6001 * 40 + 2 * 12);
    await act(async () => {
      list.parentElement!.scrollTop = parseFloat(list.style.height) - 600;
      fireEvent.scroll(list.parentElement!);
    });
    expect(rows().at(-1)!.getAttribute("aria-posinset")).toBe("6001");
    expect(screen.getByText("文6001")).toBeTruthy();
    expect(screen.queryByText("文1")).toBeNull();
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
