import { act, fireEvent, render, screen, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { resetDesktopFacts } from "../bridge/desktop";
import { StoreProvider, useStore, type Store } from "../state/store";
import Onboarding from "./Onboarding";

let bridge: FakeBridge;
let store: Store;
function Probe() {
  store = useStore();
  return null;
}
function Ready({ children }: { children: ReactNode }) {
  return useStore().settingsReady ? children : null;
}

const ok = { ok: true, model: "m", firstTokenMs: 640, totalMs: 900, translation: "x", error: null, errorKind: null };
const me = { email: "an@example.com", text: { used: 20, limit: 100, remaining: 80 }, listen: { usedSeconds: 0, limitSeconds: 900, remainingSeconds: 900, month: null } };
const noKeys = { codex: false, cloud: false, anthropic: false, openai: false, gemini: false, openrouter: false };

async function mount(answers: Record<string, unknown> = {}, settings: Record<string, unknown> = {}, before?: (b: FakeBridge) => void) {
  resetDesktopFacts();
  bridge = installFakeBridge("main", {
    settings_get: { language: "vi", onboarded: false, aiProvider: "claude", ...settings },
    settings_set: (a: Record<string, unknown>) => a.value,
    cloud_me: null,
    ai_keys_status: noKeys,
    ...answers,
  });
  before?.(bridge);
  await act(async () => {
    render(
      <StoreProvider>
        <Probe />
        <Ready>
          <Onboarding chromeless />
        </Ready>
      </StoreProvider>,
    );
  });
  await flush();
}

const flush = () => act(async () => {});
const click = (el: Element) => act(async () => void fireEvent.click(el));
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const step = () => document.querySelector("[data-page=Onboarding]")!.getAttribute("data-step");
const saves = () => bridge.argsOf("settings_set").map((a) => a.value as Record<string, unknown>);
const steps = () => bridge.argsOf("telemetry_onboarding");
const cardStatus = () => document.querySelector("[data-status]")!.getAttribute("data-status");
const continueButton = () => button("Tiếp tục") as HTMLButtonElement;

afterEach(() => bridge?.uninstall());

describe("guide flow", () => {
  it("walks the own-key way to the end, counting connect, ready and done with the way, then marks the guide done", async () => {
    await mount({ ai_keys_status: { ...noKeys, gemini: true }, ai_test: ok }, {}, (b) => b.fail("telemetry_onboarding", "no telemetry"));
    expect(steps()).toEqual([{ step: "connect", choice: null }]);
    expect(screen.queryByRole("button", { name: "Quay lại" })).toBeNull();

    await click(button(/Dùng API key của bạn/));
    expect(step()).toBe("apikey");
    expect(continueButton().disabled).toBe(true);
    await click(screen.getByRole("tab", { name: /Gemini/ }));
    expect(bridge.argsOf("ai_test")).toEqual([{ provider: "gemini", model: expect.any(String) }]);
    expect(continueButton().disabled).toBe(false);
    expect(store.settings.aiProvider).toBe("gemini");

    await click(continueButton());
    expect(step()).toBe("ready");
    expect(steps()[1]).toEqual({ step: "ready", choice: "gemini" });
    expect(screen.queryByRole("button", { name: "Quay lại" })).toBeNull();
    expect(document.querySelector("[data-line]")!.textContent).toMatch(/^Dịch bằng Gemini/);

    await click(button("Bắt đầu dùng"));
    expect(steps()[2]).toEqual({ step: "done", choice: "gemini" });
    expect(saves().at(-1)).toMatchObject({ onboarded: true, aiProvider: "gemini" });
    expect(bridge.calls.findIndex((c) => c.cmd === "telemetry_onboarding" && c.args.step === "done")).toBeLessThan(
      bridge.calls.findLastIndex((c) => c.cmd === "settings_set"),
    );
    // Only the language, the AI way, subtitles and the end are ever written.
    expect(saves().every((s) => !JSON.stringify(s).includes("sk-"))).toBe(true);
  });

  it("switches language in place and goes back from a tool check to the account choice", async () => {
    await mount({ account_status: { installed: false, version: null, loggedIn: null } });
    await click(button(/Dùng gói Claude hoặc ChatGPT/));
    expect(step()).toBe("account");
    expect(screen.queryByRole("button", { name: "Tiếp tục" })).toBeNull();
    await click(button(/Tài khoản ChatGPT/));
    expect(step()).toBe("codex");
    expect(await screen.findByText(/Gói ChatGPT miễn phí không dùng được Codex/)).toBeTruthy();

    await click(screen.getByRole("radio", { name: "日本語" }));
    expect(step()).toBe("codex");
    expect(saves().at(-1)).toMatchObject({ language: "ja" });
    expect(button("戻る")).toBeTruthy();
    expect((button("次へ") as HTMLButtonElement).disabled).toBe(true);

    await click(button("戻る"));
    expect(step()).toBe("account");
    await click(button("戻る"));
    expect(step()).toBe("choose");
  });

  it("treats a failed or odd meeting check as no meetings", async () => {
    await mount({ meeting_available: "yes" });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Dịch Nhật - Việt ngay trong ô chat");
    bridge.uninstall();
    await mount({}, {}, (b) => b.fail("meeting_available", "unknown command"));
    expect(screen.getAllByRole("heading", { level: 1 }).at(-1)!.textContent).toBe("Dịch Nhật - Việt ngay trong ô chat");
  });
});

describe("free plan card", () => {
  it("runs only the test for an account signed in already, then writes the way, subtitles with meetings and moves on", async () => {
    await mount({ cloud_me: me, ai_test: ok, meeting_available: true });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Dịch Nhật - Việt ngay trong ô chat và cuộc họp");
    await click(button("Tiếp tục với an@example.com"));
    expect(bridge.argsOf("cloud_login")).toEqual([]);
    expect(bridge.argsOf("ai_test")).toEqual([{ provider: "cloud", model: null }]);
    const written = saves();
    expect(written.map((s) => [s.aiProvider, s.meetingSubtitles])).toEqual([
      ["cloud", false],
      ["cloud", true],
    ]);
    expect(step()).toBe("ready");
    expect(steps().at(-1)).toEqual({ step: "ready", choice: "cloud" });
    expect(document.querySelector("[data-line]")!.textContent).toBe("an@example.com · Gói Free");
    expect([...document.querySelectorAll("[data-meter]")].length).toBe(2);
    expect(screen.getByRole("switch", { name: "Dùng phụ đề cuộc họp" }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByText(/Khi đang họp/).textContent).not.toContain("Soniox");
  });

  it("does not turn subtitles on without meetings", async () => {
    await mount({ cloud_me: me, ai_test: ok });
    await click(button("Tiếp tục với an@example.com"));
    expect(saves().map((s) => s.meetingSubtitles)).toEqual([false]);
    expect(step()).toBe("ready");
    expect(screen.queryByRole("switch")).toBeNull();
    expect([...document.querySelectorAll("[data-meter]")].length).toBe(1);
  });

  it.each([
    ["daily_limit", "used up", "Hôm nay đã dùng hết lượt dịch của tài khoản này. Ngày mai dịch tiếp được, hoặc dùng API key ngay."],
    ["network", "offline", "Không kết nối được: offline"],
    [null, null, "Không dịch được"],
  ])("words a failed test of kind %s", async (kind, error, text) => {
    await mount({ cloud_me: me, ai_test: { ...ok, ok: false, errorKind: kind, error } });
    await click(button("Tiếp tục với an@example.com"));
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(step()).toBe("choose");
    expect(saves()).toEqual([]);
    // The same button only runs the test again.
    bridge.answer("ai_test", ok);
    await click(button("Tiếp tục với an@example.com"));
    expect(step()).toBe("ready");
  });

  it("signs in, keeps the newest sign-in when a reopened one ends the old with cancelled, and cancels back to idle", async () => {
    let held!: ReturnType<FakeBridge["hold"]>;
    await mount({ cloud_plan: { free: { googleOnly: false } } }, {}, (b) => (held = b.hold("cloud_login")));
    await click(button("Đăng nhập bằng email"));
    expect(bridge.argsOf("cloud_login")).toEqual([{ via: null }]);
    expect(cardStatus()).toBe("signing-in");
    expect(screen.getByRole("status").textContent).toMatch(/Trang đăng nhập Sorvane đã mở/);

    await click(button("Mở lại trang đăng nhập"));
    expect(bridge.argsOf("cloud_login")).toEqual([{ via: null }, { via: null }]);
    await act(async () => held[0].reject("cancelled"));
    expect(cardStatus()).toBe("signing-in");

    await click(button("Huỷ"));
    expect(bridge.argsOf("cloud_login_cancel").length).toBeGreaterThan(0);
    expect(cardStatus()).toBe("idle");
    await act(async () => held[1].reject("cancelled"));
    expect(cardStatus()).toBe("idle");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("tells a failed sign-in, a sign-in without an account, and a success that finds the account", async () => {
    let held!: ReturnType<FakeBridge["hold"]>;
    await mount({ ai_test: ok }, {}, (b) => (held = b.hold("cloud_login")));
    await click(button(/Tiếp tục với Google/));
    expect(bridge.argsOf("cloud_login")).toEqual([{ via: "google" }]);
    await act(async () => held[0].reject("browser gone"));
    expect(screen.getByRole("alert").textContent).toBe("Chưa đăng nhập được: browser gone");

    await click(button(/Tiếp tục với Google/));
    await act(async () => held[1].resolve(null));
    expect(screen.getByRole("alert").textContent).toBe("Chưa đăng nhập được, thử lại.");

    bridge.answer("cloud_me", me);
    held = bridge.hold("cloud_login");
    await click(button(/Tiếp tục với Google/));
    await act(async () => held[0].resolve(null));
    expect(step()).toBe("ready");
  });

  it("drops a test result that arrives after the user left the page, and ends a running sign-in on leaving", async () => {
    await mount({ cloud_me: me });
    const tests = bridge.hold("ai_test");
    await click(button("Tiếp tục với an@example.com"));
    expect(cardStatus()).toBe("testing");
    await click(button(/Dùng API key của bạn/));
    expect(bridge.argsOf("cloud_login_cancel").length).toBeGreaterThan(0);
    await act(async () => tests[0].resolve(ok));
    expect(step()).toBe("apikey");
    expect(saves()).toEqual([]);
  });
});

describe("own key step", () => {
  const field = () => screen.getByLabelText(/^API key/) as HTMLInputElement;
  const submit = () => button("Lưu và dịch thử") as HTMLButtonElement;
  async function openKeys(answers: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) {
    await mount(answers, settings);
    await click(button(/Dùng API key của bạn/));
  }

  it("saves the trimmed key, tests the default model and never puts the key in the settings", async () => {
    await openKeys({ ai_test: ok });
    expect(field().type).toBe("password");
    expect(field().autocomplete).toBe("off");
    expect(submit().disabled).toBe(true);
    await act(async () => void fireEvent.change(field(), { target: { value: "   \n " } }));
    expect(submit().disabled).toBe(true);
    await act(async () => void fireEvent.submit(field().form!));
    expect(bridge.argsOf("ai_key_set")).toEqual([]);

    await act(async () => void fireEvent.change(field(), { target: { value: "  sk-ant-secret\n" } }));
    await click(submit());
    expect(bridge.argsOf("ai_key_set")).toEqual([{ provider: "anthropic", key: "sk-ant-secret" }]);
    expect(bridge.argsOf("ai_test")).toEqual([{ provider: "anthropic", model: expect.stringMatching(/./) }]);
    expect(field().value).toBe("");
    expect(field().placeholder).toMatch(/đã lưu/);
    expect(screen.getByText(/Dịch thử thành công, chữ đầu tiên sau 0,6 giây/)).toBeTruthy();
    expect(continueButton().disabled).toBe(false);
    expect(saves().map((s) => s.aiProvider)).toEqual(["anthropic"]);
    expect(JSON.stringify(bridge.calls.filter((c) => c.cmd !== "ai_key_set"))).not.toContain("sk-ant-secret");
    expect(store.toast).toBeNull();

    await click(screen.getByRole("radio", { name: "日本語" }));
    expect(screen.getByText(/最初の文字まで 0.6 秒/)).toBeTruthy();
  });

  it("tests a stored key at once, reports false on a tab switch, and retries a failed test", async () => {
    await openKeys({ ai_keys_status: { ...noKeys, anthropic: true, openai: true }, ai_test: ok });
    expect(bridge.argsOf("ai_test").map((a) => a.provider)).toEqual(["anthropic"]);
    expect(continueButton().disabled).toBe(false);

    bridge.answer("ai_test", { ...ok, ok: false, errorKind: "bad_key", error: "invalid x-api-key" });
    await click(screen.getByRole("tab", { name: /ChatGPT/ }));
    expect(continueButton().disabled).toBe(true);
    const failed = document.querySelector("[data-test=failed]")!;
    expect(failed.textContent).toMatch(/^ Key không đúng hoặc đã bị thu hồi/);
    expect(failed.getAttribute("title")).toBe("invalid x-api-key");
    expect(saves().map((s) => s.aiProvider)).toEqual(["anthropic"]);

    bridge.answer("ai_test", ok);
    await click(button("Thử lại"));
    expect(bridge.argsOf("ai_key_set")).toEqual([]);
    expect(bridge.argsOf("ai_test").map((a) => a.provider)).toEqual(["anthropic", "openai", "openai"]);
    expect(continueButton().disabled).toBe(false);
    expect(saves().map((s) => s.aiProvider)).toEqual(["anthropic", "openai"]);
  });

  it("tells a refused save and a key page that cannot open, and shows the Gemini note only on its tab", async () => {
    await openKeys({ ai_test: ok });
    bridge.fail("ai_key_set", "keyring locked");
    bridge.fail("open_help_page", "no browser");
    await act(async () => void fireEvent.change(field(), { target: { value: "abc" } }));
    await click(submit());
    expect(store.toast?.text).toBe("Không lưu được key: keyring locked");
    expect(field().value).toBe("abc");
    expect(bridge.argsOf("ai_test")).toEqual([]);

    await click(button(/Tạo API key Claude/));
    expect(bridge.argsOf("open_help_page")).toEqual([{ page: "anthropic_keys" }]);
    expect(store.toast?.text).toBe("Không mở được trình duyệt: no browser");

    expect(screen.queryByText(/huấn luyện AI/)).toBeNull();
    await click(screen.getByRole("tab", { name: /Gemini/ }));
    expect(screen.getByText(/huấn luyện AI/)).toBeTruthy();
    expect(field().value).toBe("");
  });

  it("drops a test that answers after the tab changed", async () => {
    let held!: ReturnType<FakeBridge["hold"]>;
    await mount({ ai_keys_status: { ...noKeys, anthropic: true } }, {}, (b) => (held = b.hold("ai_test")));
    await click(button(/Dùng API key của bạn/));
    expect(held.map((h) => h.args.provider)).toEqual(["anthropic"]);
    await click(screen.getByRole("tab", { name: /Gemini/ }));
    await act(async () => held[0].resolve(ok));
    expect(saves().map((s) => s.aiProvider)).toEqual([]);
    expect(continueButton().disabled).toBe(true);
    expect(document.querySelector("[data-test]")).toBeNull();
  });
});

describe("account steps", () => {
  it("shows the badges only once both answers are in, and none for an unknown sign-in", async () => {
    await mount();
    const held = bridge.hold("account_status");
    await click(button(/Dùng gói Claude hoặc ChatGPT/));
    expect(held.map((h) => h.args.account)).toEqual(["claude", "codex"]);
    await act(async () => held[0].resolve({ installed: true, version: "1", loggedIn: true }));
    expect(document.querySelectorAll("[data-ready]").length).toBe(0);
    await act(async () => held[1].resolve({ installed: true, version: "1", loggedIn: null }));
    const ready = [...document.querySelectorAll("[data-ready]")];
    expect(ready.length).toBe(1);
    expect(within(button(/Tài khoản Claude/)).getByText("Sẵn sàng trên máy này")).toBeTruthy();
  });

  it("counts a failed or odd status answer as not ready", async () => {
    await mount({ account_status: (a: Record<string, unknown>) => (a.account === "claude" ? { installed: "yes" } : { installed: true, loggedIn: true }) });
    await click(button(/Dùng gói Claude hoặc ChatGPT/));
    await flush();
    expect(within(button(/Tài khoản ChatGPT/)).getByText("Sẵn sàng trên máy này")).toBeTruthy();
    expect(within(button(/Tài khoản Claude/)).queryByText("Sẵn sàng trên máy này")).toBeNull();
  });
});
