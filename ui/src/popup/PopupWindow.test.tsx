import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { StoreProvider } from "../state/store";
import { emptySections } from "../state/translate";
import PopupWindow from "./PopupWindow";

let bridge: FakeBridge;
let nextRequest = 100;

const payload = (over: Record<string, unknown> = {}) => ({
  id: 1,
  direction: "ja_vi",
  text: "こんにちは",
  origin: "chat",
  inMessageBox: null,
  app: "slack",
  conversation: "Tanaka",
  workspace: "Acme",
  error: null,
  conversationId: 7,
  threadId: 3,
  keigo: null,
  target: null,
  readingOnly: false,
  canPaste: true,
  ...over,
});

const settle = () =>
  act(async () => {
    if (vi.isFakeTimers()) await Promise.resolve();
    else await new Promise((ok) => setTimeout(ok, 0));
  });

async function mount(settings: Record<string, unknown> = {}) {
  bridge = installFakeBridge("popup", {
    settings_get: { language: "vi", onboarded: true, popupTipShown: true, ...settings },
    next_request_id: () => nextRequest++,
    popup_geometry: { customized: false, userHeight: null },
    "plugin:window|is_focused": false,
  });
  render(
    <StoreProvider>
      <PopupWindow />
    </StoreProvider>,
  );
  await settle();
  await settle();
}

async function open(over: Record<string, unknown> = {}) {
  await act(async () => bridge.emit("popup:open", payload(over)));
  await settle();
  await settle();
}

/** The channel of the n-th translate call. */
const channelOf = (n = -1) => bridge.argsOf("translate").at(n)!.onEvent;
const sendTo = async (n: number, message: unknown) => {
  await act(async () => bridge.send(channelOf(n), message));
};
const sections = (translation: string, extra: Record<string, string> = {}) => ({
  ...emptySections,
  translation,
  ...extra,
});
const done = (translation: string, extra: Record<string, unknown> = {}) => ({
  type: "done",
  sections: sections(translation),
  timing: { provider: "claude", model: "sonnet", fallbackFrom: null },
  rate_limit: null,
  ...extra,
});
const root = () => document.querySelector("[data-popup]") as HTMLElement;
const press = async (key: string, init: Record<string, unknown> = {}, target: Element = root()) => {
  await act(async () => {
    fireEvent.keyDown(target, { key, ...init });
  });
  await settle();
};

beforeEach(() => {
  vi.useRealTimers();
});
afterEach(() => {
  bridge.uninstall();
  document.body.innerHTML = "";
});

describe("the request of a popup", () => {
  it("sends the stored target, politeness and thread", async () => {
    await mount({ defaultKeigo: "formal" });
    await open({ direction: "vi_ja", text: "Chào anh", target: "en", keigo: "casual" });
    expect(bridge.argsOf("translate")).toHaveLength(1);
    expect(bridge.argsOf("translate")[0].request).toEqual({
      direction: "vi_en",
      text: "Chào anh",
      keigo: "casual",
      keigoChosen: true,
      conversationId: 7,
      threadId: 3,
      ai: null,
    });
    expect(root().dataset.direction).toBe("vi_en");
  });

  it("ignores a stored target equal to the source language", async () => {
    await mount();
    await open({ target: "ja" });
    expect(root().dataset.direction).toBe("ja_vi");
  });

  it.each([
    ["no text", { text: undefined }],
    ["unknown direction", { direction: "ko_vi" }],
    ["not an object", null],
  ])("a payload with %s is ignored", async (_name, over) => {
    await mount();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await act(async () => bridge.emit("popup:open", over === null ? "junk" : payload(over)));
    expect(root()).toBeNull();
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe("streaming", () => {
  it("a target change while streaming cancels the old request and drops its late events", async () => {
    await mount();
    await open();
    await sendTo(0, { type: "delta", sections: sections("Xin chào") });
    expect(screen.getByText("Xin chào")).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "Tiếng Anh" })));
    await settle();
    expect(bridge.argsOf("cancel_translation")).toEqual([{ requestId: bridge.argsOf("translate")[0].requestId }]);
    expect(bridge.argsOf("conversation_target_set")).toEqual([{ conversationId: 7, source: "ja", target: "en" }]);
    expect(bridge.argsOf("translate")[1].request).toMatchObject({ direction: "ja_en" });
    await sendTo(0, done("Xin chào late"));
    expect(screen.queryByText(/late/)).toBeNull();
    await sendTo(1, done("Hello"));
    expect(screen.getByText("Hello")).toBeTruthy();
  });

  it("a burst of deltas ends on the latest text; done follows the last delta", async () => {
    await mount();
    await open();
    const streamed = () => document.querySelector("[data-streamed]")?.textContent;
    await act(async () => {
      for (const text of ["Xin", "Xin chào", "Xin chào anh"]) bridge.send(channelOf(0), { type: "delta", sections: sections(text) });
    });
    await act(() => new Promise((ok) => setTimeout(ok, 80)));
    expect(streamed()).toBe("Xin chào anh");
    await act(async () => {
      bridge.send(channelOf(0), { type: "delta", sections: sections("Xin chào anh ạ") });
      bridge.send(channelOf(0), { type: "delta", sections: sections("Xin chào anh ạ!") });
      bridge.send(channelOf(0), done("Xin chào anh ạ!"));
    });
    await settle();
    expect(streamed()).toBe("Xin chào anh ạ!");
    expect(root().querySelector<HTMLButtonElement>('[data-action="primary"]')!.disabled).toBe(false);
  });

  it("a delta is in the document as soon as it has arrived, not at a render scheduled for later", async () => {
    await mount();
    await open();
    await sendTo(0, { type: "delta", sections: sections("Xin") });
    let seen: string | undefined;
    await act(async () => {
      bridge.send(channelOf(0), { type: "delta", sections: sections("Xin chào") });
      seen = document.querySelector("[data-streamed]")?.textContent;
    });
    expect(seen).toBe("Xin chào");
  });

  it("a failed start ends in the error view and Retry starts anew with the saved thread", async () => {
    await mount();
    await open();
    await sendTo(0, done("Xin chào"));
    await sendTo(0, { type: "saved", message_id: 5, thread_id: 42 });
    bridge.fail("next_request_id", "bridge gone");
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "Tiếng Anh" })));
    await settle();
    expect(screen.getByText("Không dịch được")).toBeTruthy();
    expect(screen.getByText("bridge gone")).toBeTruthy();
    bridge.answer("next_request_id", () => nextRequest++);
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: /Thử lại/ })[0]));
    await settle();
    expect(bridge.argsOf("translate").at(-1)!.request).toMatchObject({ direction: "ja_en", threadId: 42 });
  });

  it("a finished answer without a translation ends in the error view, and Retry asks again", async () => {
    await mount();
    await open();
    await sendTo(0, done(""));
    expect(screen.getByText("Không dịch được")).toBeTruthy();
    expect(screen.queryByText("Đang dịch…")).toBeNull();
    // Nothing to copy: Enter and Ctrl+C leave the clipboard and the popup alone.
    await press("Enter");
    await press("c", { ctrlKey: true });
    expect(bridge.argsOf("popup_copy")).toEqual([]);
    expect(bridge.argsOf("popup_hide")).toEqual([]);
    await act(async () => fireEvent.click(screen.getAllByRole("button", { name: /Thử lại/ })[0]));
    await settle();
    expect(bridge.argsOf("translate")).toHaveLength(2);
  });

  it("HTML in an answer, a conversation name and an error message shows as text", async () => {
    await mount();
    await open({ conversation: "<b>boss</b>" });
    await sendTo(0, done("<img src=x onerror=alert(1)>"));
    expect(screen.getByText("<b>boss</b>")).toBeTruthy();
    expect(screen.getByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(document.querySelector("img, b")).toBeNull();
  });
});

describe("actions", () => {
  it("Enter does nothing before the answer is done, then copies and closes", async () => {
    await mount();
    await open();
    await press("Enter");
    expect(bridge.argsOf("popup_copy")).toEqual([]);
    await sendTo(0, done("Xin chào"));
    await press("Enter");
    expect(bridge.argsOf("popup_copy")).toEqual([{ text: "Xin chào" }]);
    expect(bridge.argsOf("popup_hide")).toHaveLength(1);
  });

  it.each([
    ["pastes with keep false", true, [{ text: "こんにちは", keep: false }], []],
    ["copies without paste permission", false, [], [{ text: "こんにちは" }]],
  ])("a composer request %s", async (_name, canPaste, applied, copied) => {
    await mount();
    await open({ direction: "vi_ja", text: "Chào anh", origin: "composer", canPaste });
    await sendTo(0, done("こんにちは"));
    await press("Enter");
    expect(bridge.argsOf("popup_apply")).toEqual(applied);
    expect(bridge.argsOf("popup_copy")).toEqual(copied);
  });

  it("an edit is what is pasted; a politeness change drops it", async () => {
    await mount();
    await open({ direction: "vi_ja", text: "Chào anh", origin: "composer" });
    await sendTo(0, done("こんにちは"));
    const box = document.querySelector('[data-role="draft"]') as HTMLTextAreaElement;
    await act(async () => fireEvent.change(box, { target: { value: "こんにちは！" } }));
    await press("Tab");
    expect(bridge.argsOf("conversation_keigo_set")).toEqual([{ conversationId: 7, keigo: "casual" }]);
    await sendTo(1, done("やあ"));
    await press("Enter", {}, document.querySelector('[data-role="draft"]')!);
    expect(bridge.argsOf("popup_apply")).toEqual([{ text: "やあ", keep: false }]);
  });

  it("an edit without a politeness change is pasted", async () => {
    await mount();
    await open({ direction: "vi_ja", text: "Chào anh", origin: "composer" });
    await sendTo(0, done("こんにちは"));
    const box = document.querySelector('[data-role="draft"]') as HTMLTextAreaElement;
    await act(async () => fireEvent.change(box, { target: { value: "こんにちは！" } }));
    await press("Enter", {}, document.querySelector('[data-role="draft"]')!);
    expect(bridge.argsOf("popup_apply")).toEqual([{ text: "こんにちは！", keep: false }]);
  });
});

describe("the window", () => {
  const focus = async (focused: boolean) => {
    await act(async () => bridge.emit("window:focus", focused));
  };

  it("hides 150 ms after focus loss unless focus is back or the popup is pinned", async () => {
    await mount();
    await open();
    vi.useFakeTimers();
    await focus(false);
    bridge.answer("plugin:window|is_focused", true);
    await act(async () => vi.advanceTimersByTime(150));
    expect(bridge.argsOf("popup_hide")).toHaveLength(0);
    bridge.answer("plugin:window|is_focused", false);
    await focus(false);
    await act(async () => vi.advanceTimersByTime(149));
    expect(bridge.argsOf("popup_hide")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(bridge.argsOf("popup_hide")).toHaveLength(1);
    await act(async () => fireEvent.click(document.querySelector("[data-pin]")!));
    await focus(false);
    await act(async () => vi.advanceTimersByTime(500));
    expect(bridge.argsOf("popup_hide")).toHaveLength(1);
  });

  it("a focus loss before the next popup opens does not hide that popup", async () => {
    await mount();
    await open();
    vi.useFakeTimers();
    bridge.answer("plugin:window|is_focused", false);
    // The closed popup's focus loss; the hotkey's new popup opens before the
    // check and has no focus yet.
    await focus(false);
    await act(async () => vi.advanceTimersByTime(100));
    await open();
    await act(async () => vi.advanceTimersByTime(500));
    expect(bridge.argsOf("popup_hide")).toHaveLength(0);
    // Its own focus loss still hides it.
    await focus(false);
    await act(async () => vi.advanceTimersByTime(150));
    expect(bridge.argsOf("popup_hide")).toHaveLength(1);
  });

  it("a drag's grace period is pushed by moves", async () => {
    await mount();
    await open();
    vi.useFakeTimers({ now: 1_000_000 });
    await act(async () => fireEvent.pointerDown(document.querySelector("header")!, { button: 0 }));
    expect(bridge.argsOf("popup_user_change")).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(700));
    await act(async () => bridge.emit("window:moved", { x: 1, y: 2 }));
    await act(async () => vi.advanceTimersByTime(500));
    await focus(false);
    await act(async () => vi.advanceTimersByTime(150));
    expect(bridge.argsOf("popup_hide")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1000));
    await focus(false);
    await act(async () => vi.advanceTimersByTime(150));
    expect(bridge.argsOf("popup_hide")).toHaveLength(1);
  });

  it("a focus error retries once per focus gain; other window errors close after 2.2 s even pinned", async () => {
    await mount();
    await open({ error: "focus", text: "" });
    expect(screen.getByText("Bấm vào đây để đọc đoạn đã bôi đen")).toBeTruthy();
    await focus(true);
    await focus(true);
    expect(bridge.argsOf("popup_retry")).toHaveLength(2);
    expect(bridge.argsOf("translate")).toHaveLength(0);
    vi.useFakeTimers();
    await open({ id: 2, error: "no_selection", text: "" });
    await act(async () => fireEvent.keyDown(root(), { key: "p", ctrlKey: true }));
    await act(async () => vi.advanceTimersByTime(2199));
    expect(bridge.argsOf("popup_hide")).toHaveLength(0);
    await act(async () => vi.advanceTimersByTime(1));
    expect(bridge.argsOf("popup_hide")).toHaveLength(1);
  });

  it("an unknown error shows the clipboard notice; popup:reading empties the page", async () => {
    await mount();
    await open({ error: "weird", text: "" });
    expect(screen.getByText("Không đọc được clipboard")).toBeTruthy();
    await act(async () => bridge.emit("popup:reading", null));
    expect(root()).toBeNull();
  });
});

describe("long texts", () => {
  it("asks before sending more than 4000 characters", async () => {
    await mount();
    await open({ text: "あ".repeat(4001) });
    expect(screen.getByText("Văn bản dài 4.001 ký tự")).toBeTruthy();
    expect(bridge.argsOf("translate")).toHaveLength(0);
    await act(async () => fireEvent.click(screen.getByText("Hủy")));
    expect(bridge.argsOf("popup_hide")).toHaveLength(1);
    expect(bridge.argsOf("translate")).toHaveLength(0);
  });
});

describe("reply composer", () => {
  const replyBox = () => document.querySelector('[data-role="reply"]') as HTMLTextAreaElement;
  const type = async (text: string) => act(async () => fireEvent.change(replyBox(), { target: { value: text } }));

  it.each([
    ["inMessageBox null pastes and keeps", null, [{ text: "よろしく", keep: true }], []],
    ["inMessageBox false copies", false, [], [{ text: "よろしく" }]],
  ])("Ctrl+Enter on partner-language text delivers without a request: %s", async (_n, inMessageBox, applied, copied) => {
    await mount();
    await open({ inMessageBox });
    await sendTo(0, done("Xin chào"));
    await press("Enter", { ctrlKey: true });
    await type("よろしく");
    await press("Enter", { ctrlKey: true }, replyBox());
    expect(bridge.argsOf("translate")).toHaveLength(1);
    expect(bridge.argsOf("popup_apply")).toEqual(applied);
    expect(bridge.argsOf("popup_copy")).toEqual(copied);
  });

  it("Enter translates own-language text, a second Enter pastes it; a 'use' answer is delivered once", async () => {
    await mount();
    await open();
    await sendTo(0, done("Xin chào"));
    await press("Enter", { ctrlKey: true });
    await type("Cảm ơn anh");
    await press("Enter", {}, replyBox());
    expect(bridge.argsOf("translate")[1].request).toMatchObject({ direction: "vi_ja", text: "Cảm ơn anh", threadId: 3 });
    await sendTo(1, done("ありがとうございます"));
    await press("Enter", {}, replyBox());
    expect(bridge.argsOf("popup_apply")).toEqual([{ text: "ありがとうございます", keep: true }]);

    await type("Hẹn gặp lại");
    await press("Enter", { ctrlKey: true }, replyBox());
    expect(screen.getByText("Đang dịch câu trả lời…")).toBeTruthy();
    await sendTo(2, done("またね"));
    await sendTo(2, done("またね again"));
    expect(bridge.argsOf("popup_apply")).toEqual([
      { text: "ありがとうございます", keep: true },
      { text: "またね", keep: true },
    ]);
  });
});

describe("readings", () => {
  it("Ctrl+H cycles and saves the mode for a Japanese target; readings hidden off ja; a late reading is dropped", async () => {
    await mount({ japaneseReading: "off" });
    const held = bridge.hold("japanese_reading");
    await open({ direction: "vi_ja", text: "Chào" });
    await sendTo(0, done("今日"));
    await press("h", { ctrlKey: true });
    expect(bridge.argsOf("settings_set").at(-1)!.value).toMatchObject({ japaneseReading: "furigana" });
    expect(held).toHaveLength(1);
    await act(async () => fireEvent.click(screen.getByRole("radio", { name: "Tiếng Anh" })));
    await settle();
    await act(async () => held[0].resolve({ parts: [{ text: "今日", ruby: "きょう" }], kana: "きょう" }));
    expect(document.querySelector('[data-reading="furigana"]')).toBeNull();
    await press("h", { ctrlKey: true });
    expect(bridge.argsOf("settings_set").at(-1)!.value).toMatchObject({ japaneseReading: "furigana" });
  });

  it("a reading-only popup asks the reading and Enter leaves to translate", async () => {
    await mount({ japaneseReading: "kana" });
    bridge.answer("japanese_reading", { parts: [{ text: "漢字", ruby: "かんじ" }], kana: "かんじ" });
    await open({ readingOnly: true, text: "漢字" });
    expect(document.querySelector('[data-reading="kana"]')?.textContent).toBe("かんじ");
    expect(bridge.argsOf("translate")).toHaveLength(0);
    await press("h", { ctrlKey: true });
    expect(document.querySelector('[data-reading="furigana"] rt')?.textContent).toBe("かんじ");
    expect(bridge.argsOf("settings_set")).toHaveLength(0);
    await press("Enter");
    expect(bridge.argsOf("translate")).toHaveLength(1);
  });
});

describe("AI switcher", () => {
  it("focuses the first enabled row, skips disabled rows, and re-picking writes nothing", async () => {
    await mount({ aiProvider: "cloud" });
    bridge.answer("ai_choices", [
      { provider: "claude", model: "sonnet", available: true, current: false },
      { provider: "claude", model: "haiku", available: true, current: false },
      { provider: "cloud", model: "sorvane", available: false, current: true },
      { provider: "gemini", model: "gemini-3.6-flash", available: true, current: false },
    ]);
    await open();
    await act(async () => fireEvent.keyDown(root(), { key: "M", ctrlKey: true }));
    await settle();
    expect(document.activeElement?.getAttribute("data-choice")).toBe("claude:sonnet");
    const menu = screen.getByRole("menu");
    await act(async () => fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" }));
    expect(document.activeElement?.hasAttribute("data-manage")).toBe(true);
    await act(async () => fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" }));
    expect(document.activeElement?.getAttribute("data-choice")).toBe("gemini:gemini-3.6-flash");
    expect(menu.textContent).toContain("chưa đăng nhập");
    await act(async () => fireEvent.click(document.activeElement!));
    await settle();
    expect(bridge.argsOf("settings_set").at(-1)!.value).toMatchObject({ aiProvider: "gemini", geminiModel: "gemini-3.6-flash" });
    expect(bridge.argsOf("translate").at(-1)!.request).toMatchObject({ ai: { provider: "gemini", model: "gemini-3.6-flash" } });
    const saves = bridge.argsOf("settings_set").length;
    await act(async () => fireEvent.keyDown(root(), { key: "m", ctrlKey: true }));
    await settle();
    await act(async () => fireEvent.click(document.querySelector('[data-choice="gemini:gemini-3.6-flash"]')!));
    await settle();
    expect(bridge.argsOf("settings_set")).toHaveLength(saves);
  });

  it("shows the fallback look after another provider answered", async () => {
    await mount();
    await open();
    await sendTo(0, done("Xin chào", { timing: { provider: "gemini", model: "gemini-3.6-flash", fallbackFrom: "claude" } }));
    const trigger = document.querySelector("[data-ai-switcher] button")!;
    expect(trigger.getAttribute("data-fell-back")).toBe("true");
    expect(trigger.getAttribute("title")).toBe("Claude không dịch được, đã dùng Gemini");
    expect(document.querySelector("[data-fallback]")?.textContent).toBe("Claude không dịch được, đã dịch bằng Gemini (gemini-3.6-flash)");
  });
});

describe("notices", () => {
  it("a held tool sign-in shows waiting, the code box, and returns to the first text when cancelled", async () => {
    await mount();
    const held = bridge.hold("account_login");
    await open();
    await sendTo(0, { type: "error", kind: "not_logged_in", message: "", provider: "claude" });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Đăng nhập Claude/ })));
    expect(screen.getByText(/Mời bạn đăng nhập Claude/)).toBeTruthy();
    await act(async () => bridge.send(held[0].args.onEvent, { kind: "code" }));
    expect(document.querySelector("[data-login-code]")).not.toBeNull();
    await act(async () => held[0].reject("cancelled"));
    await settle();
    expect(screen.getByText(/Đăng nhập lại tài khoản Claude/)).toBeTruthy();
    expect(document.querySelector("[data-failure-report]")).toBeNull();
  });

  it("the tip shows once and is saved", async () => {
    await mount({ popupTipShown: false });
    await open();
    await sendTo(0, done("Xin chào"));
    expect(document.querySelector("[data-tip]")).not.toBeNull();
    expect(bridge.argsOf("settings_set").filter((a) => (a.value as Record<string, unknown>).popupTipShown === true)).toHaveLength(1);
    await open({ id: 2 });
    await sendTo(1, done("Xin chào"));
    expect(document.querySelector("[data-tip]")).toBeNull();
  });
});
