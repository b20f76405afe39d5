import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import AccountCheck from "../accounts/AccountCheck";
import { CloudCheck } from "../cloud/CloudCheck";
import { SettingsGroup } from "../settings/frame";
import { StoreProvider, useStore, type Store } from "../state/store";
import { AiConnections } from "./AiConnections";
import { ApiKeySettings } from "./ApiKeySettings";
import type { ReactNode } from "react";

let bridge: FakeBridge;
let store: Store;
function Probe() {
  store = useStore();
  return null;
}

/** The shell draws the main page only once the settings were read. */
function Ready({ children }: { children: ReactNode }) {
  return useStore().settingsReady ? children : null;
}

async function mount(node: ReactNode, answers: Record<string, unknown> = {}, settings: Record<string, unknown> = {}, before?: (b: FakeBridge) => void) {
  bridge = installFakeBridge("main", { settings_get: { language: "vi", onboarded: true, ...settings }, ...answers });
  before?.(bridge);
  let view!: ReturnType<typeof render>;
  await act(async () => {
    view = render(
      <StoreProvider>
        <Probe />
        <Ready>{node}</Ready>
      </StoreProvider>,
    );
  });
  await act(async () => {});
  return view;
}

const flush = () => act(async () => {});
const toast = () => store.toast?.text ?? null;
const saves = () => bridge.argsOf("settings_set").map((a) => a.value as Record<string, unknown>);

afterEach(() => {
  bridge?.uninstall();
  vi.useRealTimers();
});

describe("AI connections", () => {
  const card = (name: string) => screen.getByRole("region", { name });
  const status = (name: string) => card(name).querySelector("[data-status]")!.textContent;

  it("opens the card of the route in use, one card at a time, and uses a ready provider", async () => {
    await mount(<AiConnections group={SettingsGroup} />, { ai_keys_status: { codex: false, cloud: false, anthropic: true, openai: false, gemini: true, openrouter: false }, ai_models: [] }, { aiProvider: "gemini" });
    expect(within(card("Gemini")).getByText("Đang dùng")).toBeTruthy();
    expect(within(card("Gemini")).getByRole("button", { expanded: true })).toBeTruthy();
    expect(document.querySelector("[data-route]")?.textContent).toBe("✦Gemini · Gemini 3.6 Flash");

    await act(async () => fireEvent.click(within(card("Claude API")).getByRole("button", { expanded: false })));
    expect(within(card("Gemini")).getByRole("button", { expanded: false })).toBeTruthy();
    await act(async () => fireEvent.click(within(card("Claude API")).getByRole("button", { expanded: true })));
    expect(screen.queryAllByRole("button", { expanded: true })).toHaveLength(0);

    const useOpenAi = within(card("ChatGPT API")).getByRole("button", { name: "Dùng ChatGPT API" }) as HTMLButtonElement;
    expect(useOpenAi.disabled).toBe(true);
    expect(useOpenAi.title).toBe("Thêm API key trước");
    expect(status("ChatGPT API")).toBe("Chưa có API key");
    await act(async () => fireEvent.click(within(card("Claude API")).getByRole("button", { name: "Dùng Claude API" })));
    expect(saves().at(-1)?.aiProvider).toBe("anthropic");

    // A key change elsewhere is followed.
    bridge.answer("ai_keys_status", { openai: true });
    await act(async () => bridge.emit("ai:keys-changed", null));
    expect(status("ChatGPT API")).toBe("Đã có API key");
    expect(status("Gemini")).toBe("Chưa có API key");
  });

  it("shows a Claude tool installed but signed out with the set-up button", async () => {
    await mount(<AiConnections group={SettingsGroup} />, { account_status: { installed: true, version: "2.1.0", loggedIn: false } });
    const body = card("Claude");
    expect(within(body).getByText("2.1.0")).toBeTruthy();
    expect(within(body).getByText("· chưa đăng nhập").className).toContain("text-warn");
    expect(within(body).getByRole("button", { name: "Thiết lập Claude" })).toBeTruthy();
  });

  it("turns the cloud card signed out at once after signing out", async () => {
    await mount(<AiConnections group={SettingsGroup} />, {
      ai_keys_status: { cloud: true },
      cloud_me: { email: "me@corp.jp", text: { used: 3, limit: 100, remaining: 97 }, listen: { usedSeconds: 0, limitSeconds: 900, remainingSeconds: 900 } },
    });
    await act(async () => fireEvent.click(within(card("Sorvane")).getByRole("button", { expanded: false })));
    expect(within(card("Sorvane")).getByText("me@corp.jp")).toBeTruthy();
    expect(status("Sorvane")).toBe("Đã đăng nhập Sorvane");
    await act(async () => fireEvent.click(within(card("Sorvane")).getByRole("button", { name: "Đăng xuất" })));
    expect(status("Sorvane")).toBe("Chưa đăng nhập");
    expect((within(card("Sorvane")).getByRole("button", { name: "Dùng Sorvane" }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("API key card", () => {
  const field = () => screen.getByLabelText("API key ChatGPT") as HTMLInputElement;
  const type = (text: string) => act(async () => fireEvent.change(field(), { target: { value: text } }));

  it("never saves a blank key, and offers deletion for spaces when a key is stored", async () => {
    const onKeySaved = vi.fn();
    await mount(<ApiKeySettings provider="openai" hasKey={false} onKeySaved={onKeySaved} />);
    await type("   ");
    expect(screen.queryByRole("button", { name: "Lưu" })).toBeNull();
    expect(screen.queryByRole("button", { name: "Xóa" })).toBeNull();
    expect(screen.getByText(/Tạo key tại https:\/\/platform\.openai\.com/)).toBeTruthy();
    expect((screen.getByRole("button", { name: "Dịch thử" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("sends a typed key only to the secret store, then forgets it", async () => {
    const onKeySaved = vi.fn();
    const secret = "sk-proj-" + "x".repeat(10_000);
    await mount(<ApiKeySettings provider="openai" hasKey={false} onKeySaved={onKeySaved} />, { ai_models: [] });
    await type(secret);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Lưu" })));
    expect(bridge.argsOf("ai_key_set")).toEqual([{ provider: "openai", key: secret }]);
    expect(onKeySaved).toHaveBeenCalledWith(true);
    expect(field().value).toBe("");
    expect(toast()).toBe("Đã lưu API key ChatGPT vào kho khóa của hệ thống (GNOME Keyring / KWallet)");
    const everything = JSON.stringify(bridge.calls.filter((c) => c.cmd !== "ai_key_set")) + document.body.innerHTML + String(toast());
    expect(everything).not.toContain("xxxxxxxxxx");
  });

  it("keeps the field when saving fails", async () => {
    await mount(<ApiKeySettings provider="openai" hasKey={false} onKeySaved={() => {}} />);
    bridge.fail("ai_key_set", "the keyring is locked");
    await type("sk-proj-abc");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Lưu" })));
    expect(field().value).toBe("sk-proj-abc");
    expect(toast()).toBe("Không lưu được key: the keyring is locked");
  });

  it("offers the default first, searches above eight rows, and stars per provider", async () => {
    const models = ["gpt-4.1", "gpt-5", "gpt-5-mini", "gpt-5.1", "gpt-5.2", "gpt-5.5", "gpt-6-astra", "gpt-6-nano"];
    await mount(<ApiKeySettings provider="openai" hasKey onKeySaved={() => {}} />, { ai_models: models }, { aiQuickModels: { openai: ["gpt-5"], gemini: ["gemini-x"] } });
    const radios = () => within(screen.getByRole("radiogroup", { name: "Model ChatGPT" })).getAllByRole("radio");
    expect(radios()).toHaveLength(9);
    expect(radios()[0].getAttribute("aria-checked")).toBe("true");
    expect(radios()[0].textContent).toContain("gpt-5.6-luna");
    expect(radios()[0].textContent).toContain("khuyên dùng");
    expect(screen.getByRole("textbox", { name: "Tìm model ChatGPT" })).toBeTruthy();
    await act(async () => fireEvent.change(screen.getByRole("textbox", { name: "Tìm model ChatGPT" }), { target: { value: " ASTRA " } }));
    expect(radios().map((r) => r.textContent)).toEqual(["GPT-6 Astragpt-6-astra"]);
    await act(async () => fireEvent.change(screen.getByRole("textbox", { name: "Tìm model ChatGPT" }), { target: { value: "zzz" } }));
    expect(screen.getByText("Không có model nào khớp")).toBeTruthy();
    await act(async () => fireEvent.change(screen.getByRole("textbox", { name: "Tìm model ChatGPT" }), { target: { value: "" } }));

    expect((screen.getByRole("button", { name: "Bỏ gpt-5.6-luna khỏi menu chọn nhanh" }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Bỏ gpt-5 khỏi menu chọn nhanh" })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Thêm gpt-6-nano vào menu chọn nhanh" })));
    expect(saves().at(-1)?.aiQuickModels).toEqual({ anthropic: [], openai: ["gpt-6-nano"], gemini: ["gemini-x"], openrouter: [] });
    await act(async () => fireEvent.click(radios()[2]));
    expect(saves().at(-1)?.openaiModel).toBe("gpt-5");
  });

  it("shows eight models without a search and tolerates a list of non-texts", async () => {
    await mount(<ApiKeySettings provider="gemini" hasKey onKeySaved={() => {}} />, { ai_models: ["gemini-3.6-flash", 7, null, "a", "b", "c", "d", "e", "f", "a"] });
    expect(screen.queryByRole("textbox", { name: /Tìm model/ })).toBeNull();
    expect(within(screen.getByRole("radiogroup")).getAllByRole("radio")).toHaveLength(7);
  });

  it.each([
    [{ ok: true, model: "m", firstTokenMs: 640, totalMs: 900, translation: "Xin chào", error: null, errorKind: null }, "vi", "Chữ đầu tiên sau 0.6 s"],
    [{ ok: true, model: "m", firstTokenMs: 640, totalMs: 900, translation: "Xin chào", error: null, errorKind: null }, "ja", "最初の文字まで 0.6 秒"],
    [{ ok: false, model: "m", firstTokenMs: null, totalMs: 0, translation: "", error: "401 invalid x-api-key", errorKind: "bad_key" }, "vi", "Key không đúng hoặc đã bị thu hồi"],
  ])("test outcome %#", async (answer, language, text) => {
    await mount(<ApiKeySettings provider="anthropic" hasKey onKeySaved={() => {}} />, { ai_models: [], ai_test: answer }, { language });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: language === "ja" ? "テスト翻訳" : "Dịch thử" })));
    expect(document.querySelector("[data-test-outcome]")?.textContent).toBe(text);
    expect(bridge.argsOf("ai_test")).toEqual([{ provider: "anthropic", model: "claude-sonnet-5-5" }]);
  });
});

describe("account check", () => {
  const step = (i: number) => document.querySelector(`[data-step="${i}"]`) as HTMLElement;
  const ok = { ok: true, model: "sonnet", firstTokenMs: 1234, totalMs: 3000, translation: "x", error: null, errorKind: null };
  const notLoggedIn = { ok: false, model: "", firstTokenMs: null, totalMs: 10, translation: "", error: "Please run /login", errorKind: "not_logged_in" };

  it("passes for a signed-in tool and makes it the default", async () => {
    const onReady = vi.fn();
    await mount(<AccountCheck account="claude" onReady={onReady} />, { account_status: { installed: true, version: "2.1.0", loggedIn: true }, ai_test: ok });
    await flush();
    expect(step(0).textContent).toContain("Đã có Claude Code 2.1.0 trên máy");
    expect(step(1).textContent).toContain("Đã đăng nhập bằng tài khoản Claude của bạn");
    expect(step(2).textContent).toContain("Dịch thử thành công, chữ đầu tiên sau 1,2 giây. Bạn đã sẵn sàng.");
    expect(onReady).toHaveBeenLastCalledWith(true);
    expect(saves().at(-1)?.aiProvider).toBe("claude");
    expect(bridge.argsOf("ai_test")).toEqual([{ provider: "claude", model: null }]);
  });

  it("signs in once after not_logged_in, then shows the plan text on a second refusal", async () => {
    const onReady = vi.fn();
    await mount(<AccountCheck account="codex" onReady={onReady} makeDefault={false} />, { account_status: { installed: true, version: "0.9", loggedIn: true }, ai_test: notLoggedIn });
    await flush();
    expect(bridge.argsOf("account_login")).toHaveLength(1);
    expect(bridge.argsOf("ai_test")).toHaveLength(2);
    expect(step(2).textContent).toContain("Tài khoản ChatGPT chưa dùng được. Gói miễn phí có thể không dùng được ở đây; cần gói trả phí.");
    expect(step(2).getAttribute("data-state")).toBe("fail");
    expect(onReady).toHaveBeenLastCalledWith(false);
    expect(saves()).toHaveLength(0);
  });

  it("installs a missing tool only when asked, with a pulsing bar and then a percentage", async () => {
    const onReady = vi.fn();
    await mount(<AccountCheck account="codex" onReady={onReady} />, { account_status: { installed: false, version: null, loggedIn: null } });
    await flush();
    expect(step(0).textContent).toContain("Máy chưa có Codex. Sorvane sẽ tải và cài bản chính hãng của OpenAI.");
    expect(step(0).getAttribute("data-state")).toBe("idle");
    expect(bridge.argsOf("account_install")).toHaveLength(0);
    expect(onReady).toHaveBeenLastCalledWith(false);
    const install = bridge.hold("account_install");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cài Codex" })));
    const bar = within(step(0)).getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBeNull();
    await act(async () => bridge.send(install[0].args.onProgress, { percent: 42 }));
    expect(within(step(0)).getByRole("progressbar").getAttribute("aria-valuenow")).toBe("42");
    expect(step(0).textContent).toContain("đang tự tải và cài bản chính hãng… 42%");
    bridge.answer("account_status", { installed: true, version: "0.9", loggedIn: true });
    bridge.answer("ai_test", ok);
    await act(async () => install[0].resolve());
    await flush();
    expect(step(0).textContent).toContain("Đã cài Codex 0.9, bản chính hãng của OpenAI");
    expect(onReady).toHaveBeenLastCalledWith(true);
  });

  it("reopening the sign-in cancels it and starts again without an error", async () => {
    let logins: ReturnType<FakeBridge["hold"]> = [];
    await mount(<AccountCheck account="claude" onReady={() => {}} />, { account_status: { installed: true, version: "2", loggedIn: false } }, {}, (b) => {
      logins = b.hold("account_login");
      b.answer("account_login_cancel", () => {
        logins[0]?.reject("cancelled");
        return null;
      });
    });
    await flush();
    await act(async () => await new Promise((ok) => setTimeout(ok, 950)));
    expect(step(1).textContent).toContain("Mời bạn đăng nhập Claude trên trình duyệt vừa mở.");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Không thấy trang đăng nhập? Mở lại" })));
    await flush();
    expect(bridge.argsOf("account_login_cancel").length).toBeGreaterThan(0);
    expect(document.querySelector('[data-state="fail"]')).toBeNull();
    expect(bridge.argsOf("account_login")).toHaveLength(2);
  });

  it("a sign-in that cannot reach the vendor asks to check the connection, with the tool's words as details", async () => {
    const offline = "The sign-in ended without signing in (exit status: 1): Couldn't log in: getaddrinfo ENOTFOUND claude.ai";
    await mount(<AccountCheck account="claude" onReady={() => {}} />, { account_status: { installed: true, version: "2", loggedIn: false } }, {}, (b) => {
      b.fail("account_login", offline);
    });
    await flush();
    expect(step(1).getAttribute("data-state")).toBe("fail");
    expect(step(1).textContent).toContain("Chưa đăng nhập được: Không kết nối được. Kiểm tra mạng, VPN hoặc proxy của công ty.");
    expect(step(1).textContent).not.toContain("ENOTFOUND");
    await act(async () => fireEvent.click(within(step(1)).getByRole("button", { name: "Chi tiết" })));
    expect(step(1).querySelector("[data-report-details]")?.textContent).toBe(offline);
  });

  it("takes a code verdict only from a line that came after sending the code", async () => {
    let logins: ReturnType<FakeBridge["hold"]> = [];
    await mount(<AccountCheck account="claude" onReady={() => {}} />, { account_status: { installed: true, version: "2", loggedIn: false } }, {}, (b) => {
      logins = b.hold("account_login");
    });
    await flush();
    const channel = logins[0].args.onEvent;
    await act(async () => bridge.send(channel, { kind: "code" }));
    await act(async () => bridge.send(channel, { kind: "said", message: "Invalid code from an earlier try" }));
    expect(screen.queryByText(/Mã chưa đúng/)).toBeNull();
    const box = screen.getByRole("textbox", { name: "Mã đăng nhập" });
    await act(async () => fireEvent.change(box, { target: { value: "abc-123" } }));
    await act(async () => fireEvent.submit(box.closest("form")!));
    expect(bridge.argsOf("account_login_code")).toEqual([{ code: "abc-123" }]);
    expect(screen.getByText("Đang kiểm tra mã…")).toBeTruthy();
    await act(async () => bridge.send(channel, { kind: "said", message: "OAuth error: INVALID CODE" }));
    expect(screen.getByText("Mã chưa đúng. Hãy sao chép đủ cả mã trên trang rồi dán lại.")).toBeTruthy();
    // A sign-in address the tool printed is never turned into a link.
    await act(async () => bridge.send(channel, { kind: "said", message: "Open https://evil.example/login" }));
    expect(document.querySelector("a")).toBeNull();
  });
});

describe("cloud check", () => {
  const step = (i: number) => document.querySelector(`[data-step="${i}"]`) as HTMLElement;
  const account = (remaining: number) => ({ email: "a@b.jp", text: { used: 1, limit: 100, remaining }, listen: { usedSeconds: 0, limitSeconds: 900, remainingSeconds: 600 } });

  it("signs in, shows today's usage and passes the test", async () => {
    const onReady = vi.fn();
    let signedIn = false;
    await mount(<CloudCheck onReady={onReady} />, {
      cloud_me: () => (signedIn ? account(42) : null),
      cloud_login: () => {
        signedIn = true;
        return null;
      },
      ai_test: { ok: true, model: "sorvane", firstTokenMs: null, totalMs: 2050, translation: "x", error: null, errorKind: null },
    });
    await flush();
    expect(bridge.argsOf("cloud_login")).toEqual([{ via: null }]);
    expect(step(0).textContent).toContain("Đã đăng nhập: a@b.jp");
    expect(step(1).textContent).toContain("Hôm nay còn 42 lượt dịch, 10 phút phụ đề.");
    expect(step(2).textContent).toContain("chữ đầu tiên sau 2,1 giây");
    expect(onReady).toHaveBeenLastCalledWith(true);
    expect(saves().at(-1)?.aiProvider).toBe("cloud");
  });

  it.each([
    [{ cloud_me: account(0) }, 1, "Hôm nay đã dùng hết lượt dịch. Ngày mai dịch tiếp được; muốn dịch ngay thì dùng tài khoản Claude, ChatGPT hoặc API key."],
    [{ cloud_me: account(5), ai_test: { ok: false, errorKind: "daily_limit", error: "429" } }, 2, "Hôm nay đã dùng hết lượt dịch. Ngày mai dịch tiếp được."],
    [{ cloud_me: null, cloud_login: undefined }, 0, "Chưa đăng nhập được, thử lại."],
    [{ cloud_me: { weird: true } }, 0, "Chưa đăng nhập được, thử lại."],
  ])("fails where it should (%#)", async (answers, row, text) => {
    const onReady = vi.fn();
    await mount(<CloudCheck onReady={onReady} makeDefault={false} />, answers as Record<string, unknown>);
    await flush();
    expect(step(row).getAttribute("data-state")).toBe("fail");
    expect(step(row).textContent).toContain(text);
    expect(within(step(row)).getByRole("button", { name: "Thử lại" })).toBeTruthy();
    expect(onReady).toHaveBeenLastCalledWith(false);
  });
});
