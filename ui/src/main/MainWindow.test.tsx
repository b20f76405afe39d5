import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { resetDesktopFacts } from "../bridge/desktop";
import { StoreProvider, useStore, type Store } from "../state/store";
import MainWindow from "./MainWindow";

const writingThrows = vi.hoisted(() => ({ on: false }));
vi.mock("../writing/WritingTab", () => ({
  default: function WritingTab() {
    if (writingThrows.on) throw new Error("stats exploded");
    return <div data-tab="writing">writing</div>;
  },
}));

let bridge: FakeBridge;
let store: Store;
function Probe() {
  store = useStore();
  return null;
}

async function mount(settings: Record<string, unknown> = {}, answers: Record<string, unknown> = {}) {
  resetDesktopFacts();
  bridge = installFakeBridge("main", { settings_get: { language: "vi", onboarded: true, ...settings }, ...answers });
  await act(async () => {
    render(
      <StoreProvider>
        <Probe />
        <MainWindow />
      </StoreProvider>,
    );
  });
}

const openTab = (tab: string) => act(async () => bridge.emit("ui:open-tab", tab));
const nav = () => screen.getByRole("navigation", { name: "Điều hướng" });
const navItems = () => within(nav()).getAllByRole("button").map((b) => b.textContent);
const current = () => within(nav()).queryByRole("button", { current: "page" })?.textContent ?? null;
const toast = () => store.toast?.text ?? null;

afterEach(() => {
  bridge?.uninstall();
  writingThrows.on = false;
});

describe("main frame", () => {
  it("lists the meetings tab only with meeting subtitles on, and falls back to the glossary", async () => {
    await mount({ meetingSubtitles: true });
    expect(navItems()).toEqual(["Glossary", "Kỹ năng viết", "Cuộc họp", "Cài đặt"]);
    await openTab("meetings");
    expect(current()).toBe("Cuộc họp");
    await act(async () => bridge.emit("settings:changed", { from: "tray", settings: { language: "vi", onboarded: true, meetingSubtitles: false } }));
    expect(navItems()).toEqual(["Glossary", "Kỹ năng viết", "Cài đặt"]);
    expect(current()).toBeNull();
    expect(document.querySelector('[data-tab="glossary"]')).not.toBeNull();
  });

  it("shows an error screen for a tab that throws, retries it, and forgets it on another tab", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    await mount();
    writingThrows.on = true;
    await act(async () => fireEvent.click(within(nav()).getByText("Kỹ năng viết")));
    const alert = screen.getByRole("alert");
    expect(alert.textContent).toContain("Màn hình này gặp lỗi");
    expect(alert.textContent).toContain("stats exploded");
    await act(async () => fireEvent.click(within(alert).getByRole("button", { name: "Thử lại" })));
    expect(screen.getByRole("alert").textContent).toContain("stats exploded");
    writingThrows.on = false;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Thử lại" })));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.querySelector('[data-tab="writing"]')).not.toBeNull();
    // The navigation kept working throughout.
    expect(current()).toBe("Kỹ năng viết");
    warn.mockRestore();
    error.mockRestore();
  });

  it("hides the update banner on the settings tab and offers the version again on return", async () => {
    await mount({}, { update_status: { current: "1.0", configured: true, store: false, available: { version: "1.1", notes: "", date: null }, checkedAt: null, error: null } });
    expect(document.querySelector("[data-update-banner]")).not.toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Để sau" })));
    expect(document.querySelector("[data-update-banner]")).toBeNull();
    await openTab("settings:updates");
    expect(document.querySelector("[data-update-banner]")).toBeNull();
    expect(screen.getByText("Có phiên bản mới 1.1")).toBeTruthy();
    await openTab("glossary");
    expect(document.querySelector("[data-update-banner]")).not.toBeNull();
    expect(bridge.argsOf("update_status")).toHaveLength(1);
  });
});

describe("settings search", () => {
  const search = (text: string) => act(async () => fireEvent.change(screen.getByRole("searchbox", { name: "Tìm trong cài đặt" }), { target: { value: text } }));
  const heading = () => screen.getByRole("heading", { level: 2 }).textContent;

  it("shows a whole section for its words, filters rows elsewhere, and says when nothing matched", async () => {
    await mount({}, { platform_info: { os: "linux", selectionTools: false, hotkeyOwner: "gnome" } });
    await openTab("settings:general");
    expect(heading()).toBe("Chung");
    await search("sao luu");
    expect(heading()).toBe('Kết quả cho "sao luu"');
    const whole = document.querySelectorAll("[data-whole]");
    expect([...whole].map((b) => b.firstElementChild?.textContent)).toEqual(["Dữ liệu"]);
    // The data section is complete: its group hint is drawn.
    expect(screen.getByText(/Lịch sử dịch và glossary/)).toBeTruthy();
    expect(within(screen.getByRole("navigation", { name: "Mục cài đặt" })).queryByRole("button", { current: "page" })).toBeNull();

    // "phím" matches the quick section whole but only rows elsewhere; the paste card is a notice.
    await search("dán");
    expect(document.querySelector("[data-paste-card]")).toBeNull();

    await search("xyzzy");
    expect(document.querySelectorAll("[data-row], [data-whole]")).toHaveLength(0);
    expect(screen.getByText("Không có mục cài đặt nào khớp.")).toBeTruthy();

    await search("   ");
    expect(heading()).toBe("Chung");
    expect(screen.queryByText("Không có mục cài đặt nào khớp.")).toBeNull();
  });

  it("filters to matching rows and hides group titles named like their section", async () => {
    await mount();
    await openTab("settings:data");
    expect(screen.queryByRole("heading", { level: 3, name: "Dữ liệu" })).toBeNull();
    await search("khoi dong");
    const rows = [...document.querySelectorAll("[data-row]")].map((r) => r.firstElementChild?.firstElementChild?.textContent);
    expect(rows).toEqual(["Khởi động khi đăng nhập"]);
    // A section change from the tray while searching stays behind the results.
    await openTab("settings:updates");
    expect(heading()).toBe('Kết quả cho "khoi dong"');
    await act(async () => fireEvent.click(within(screen.getByRole("navigation", { name: "Mục cài đặt" })).getByText("Cập nhật")));
    expect(heading()).toBe("Cập nhật");
  });
});

describe("shortcuts recorder", () => {
  const recorder = (label: string) => screen.getByRole("button", { name: `Phím tắt: ${label}` });

  it.each([
    [{ key: "j", code: "KeyJ", ctrlKey: true, altKey: true }, "toast", 'Ctrl+Alt+J đang dùng cho "Dịch (tự chọn ngôn ngữ đích)"'],
    [{ key: "k", code: "KeyK" }, "toast", "Phím tắt toàn cục cần có Ctrl, Alt hoặc Super"],
    [{ key: "K", code: "KeyK", shiftKey: true }, "toast", "Phím tắt toàn cục cần có Ctrl, Alt hoặc Super"],
    [{ key: "Control", code: "ControlLeft", ctrlKey: true }, "recording", null],
    [{ key: "Escape", code: "Escape" }, "stopped", null],
    [{ key: "x", code: "KeyX", ctrlKey: true, shiftKey: true }, "saved", "Ctrl+Shift+X"],
    // The subtitles action is not listed, so its combination is free.
    [{ key: "p", code: "KeyP", ctrlKey: true, altKey: true }, "saved", "Ctrl+Alt+P"],
  ] as const)("%j while recording review: %s", async (press, outcome, text) => {
    await mount();
    await openTab("settings:quick");
    const button = recorder("Kiểm tra câu đã viết");
    await act(async () => fireEvent.click(button));
    await act(async () => fireEvent.keyDown(button, press));
    const recording = button.hasAttribute("data-recording");
    if (outcome === "toast") {
      expect(toast()).toBe(text);
      expect(recording).toBe(true);
    } else if (outcome === "recording") {
      expect(recording).toBe(true);
    } else if (outcome === "stopped") {
      expect(recording).toBe(false);
      expect(bridge.argsOf("settings_set")).toHaveLength(0);
    } else {
      expect(recording).toBe(false);
      const saved = bridge.argsOf("settings_set").at(-1)!.value as { hotkeys: Record<string, string> };
      expect(saved.hotkeys.review).toBe(text);
    }
  });

  it("records Super delivered without the Meta flag as Win", async () => {
    await mount({ meetingSubtitles: true });
    await openTab("settings:quick");
    expect(screen.getAllByRole("button", { name: /^Phím tắt:/ })).toHaveLength(5);
    const button = recorder("Mở cửa sổ chính");
    await act(async () => fireEvent.click(button));
    await act(async () => {
      fireEvent.keyDown(button, { key: "Super", code: "MetaLeft" });
      fireEvent.keyDown(button, { key: "m", code: "KeyM" });
    });
    const saved = bridge.argsOf("settings_set").at(-1)!.value as { hotkeys: Record<string, string> };
    expect(saved.hotkeys.main).toBe("Win+M");
    await act(async () => fireEvent.keyUp(window, { key: "Super", code: "MetaLeft" }));
  });

  it("shows the desktop's own shortcuts when the portal owns them", async () => {
    await mount({}, { platform_info: { os: "linux", selectionTools: true, hotkeyOwner: "portal" }, desktop_hotkeys: { auto: "Press <Control><Alt>j", review: "Mystery key" } });
    await openTab("settings:quick");
    expect(screen.queryByRole("button", { name: /^Phím tắt:/ })).toBeNull();
    const rows = [...document.querySelector("[data-group]")!.querySelectorAll("[data-row]")].map((r) => r.lastElementChild?.textContent);
    expect(rows).toEqual(["CtrlAltJ", "Mystery key", "Chưa đặt", "Chưa đặt"]);
  });
});

describe("general and paste permission", () => {
  it("adds blocked programs trimmed and case-sensitive, and removes them", async () => {
    await mount();
    await openTab("settings:general");
    const field = screen.getByRole("textbox", { name: "Ứng dụng bị chặn" });
    const add = screen.getByRole("button", { name: "Thêm" });
    await act(async () => fireEvent.change(field, { target: { value: "   " } }));
    expect((add as HTMLButtonElement).disabled).toBe(true);
    await act(async () => fireEvent.change(field, { target: { value: "  keepassxc " } }));
    await act(async () => fireEvent.submit(field.closest("form")!));
    expect(bridge.argsOf("settings_set")).toHaveLength(0);
    expect((field as HTMLInputElement).value).toBe("");
    await act(async () => fireEvent.change(field, { target: { value: "KeePassXC" } }));
    await act(async () => fireEvent.submit(field.closest("form")!));
    expect(store.settings.blockedApps).toEqual(["1password", "keepassxc", "KeePassXC"]);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Bỏ chặn keepassxc" })));
    expect(store.settings.blockedApps).toEqual(["1password", "KeePassXC"]);
  });

  it.each([
    ["cancelled", "Chưa cho phép tự dán. Bạn có thể thử lại bất cứ lúc nào."],
    ["keyboard", "Cần bật Allow Remote Interaction trước khi bấm Share."],
    ["unavailable", "Hệ thống này không cho ứng dụng gõ phím (không có cổng RemoteDesktop)."],
    ["portal died", "Không bật được tự dán: portal died"],
  ])("a refused paste permission (%s) keeps the card and says why", async (error, text) => {
    await mount({}, { platform_info: { os: "linux", selectionTools: false, hotkeyOwner: "gnome" }, paste_allowed: false });
    bridge.fail("paste_allow", error);
    await openTab("settings:quick");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cho phép tự dán vào ô chat" })));
    expect(toast()).toBe(text);
    expect(screen.getByRole("note").textContent).toContain("dán bản dịch bằng Ctrl+V");
    expect((screen.getByRole("button", { name: "Cho phép tự dán vào ô chat" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("turns the card to its granted form once allowed", async () => {
    await mount({}, { platform_info: { os: "linux", selectionTools: false, hotkeyOwner: null }, paste_allowed: false });
    await openTab("settings:quick");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Cho phép tự dán vào ô chat" })));
    expect(toast()).toBe("Sorvane sẽ tự dán bản dịch vào ô chat");
    expect(screen.getByRole("note").textContent).toContain("Sorvane tự dán bản dịch");
  });
});

describe("data section", () => {
  it("keeps one confirmation open, runs the confirmed command and reports the outcome", async () => {
    await mount({ retentionMonths: 24 }, { data_backup: null, data_restore: false });
    await openTab("settings:data");
    const keep = screen.getByRole("radiogroup", { name: "Giữ lịch sử" });
    expect(within(keep).queryByRole("radio", { checked: true })).toBeNull();

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sao lưu..." })));
    expect(toast()).toBeNull();
    bridge.answer("data_backup", "/home/u/sorvane-2026-06-15.db");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Sao lưu..." })));
    expect(toast()).toBe("Đã sao lưu vào /home/u/sorvane-2026-06-15.db");

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Khôi phục..." })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Xóa dữ liệu..." })));
    expect(screen.queryByRole("button", { name: "Chọn file và thay dữ liệu" })).toBeNull();
    expect(bridge.argsOf("data_wipe")).toHaveLength(0);
    bridge.fail("data_wipe", "database is locked");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Xác nhận xóa" })));
    // A failure is said in the section, where it was asked, not in a toast
    // that a window over the main one could hide.
    expect(screen.getByRole("alert").textContent).toBe("Không xóa được: database is locked");
    expect(toast()).toBe("Đã sao lưu vào /home/u/sorvane-2026-06-15.db");
    expect(screen.queryByRole("button", { name: "Xác nhận xóa" })).toBeNull();

    bridge.fail("data_restore", "File không phải bản sao lưu của Sorvane");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Khôi phục..." })));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Chọn file và thay dữ liệu" })));
    expect(screen.getByRole("alert").textContent).toBe("Không khôi phục được: File không phải bản sao lưu của Sorvane");

    await act(async () => fireEvent.click(within(keep).getByRole("radio", { name: "6 tháng" })));
    expect((bridge.argsOf("settings_set").at(-1)!.value as { retentionMonths: number }).retentionMonths).toBe(6);
    expect(screen.getByText("-")).toBeTruthy();
  });
});

describe("data section during a meeting", () => {
  const running = (on: boolean) => ({ type: "state", state: { running: on, meetingId: on ? 4 : null } });
  it.each([
    ["vi", "Khôi phục...", "Xóa dữ liệu...", "Xác nhận xóa", "Cuộc họp vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước."],
    ["ja", "復元…", "データを削除…", "削除する", "会議がまだ進行中です。先に会議字幕をオフにしてください。"],
  ])("(%s) holds restore and wipe with the reason beside them, and lets them go once it ends", async (language, restore, wipe, confirm, reason) => {
    await mount({ language }, { meeting_state: { running: false } });
    await openTab("settings:data");
    // A confirmation left open when a meeting starts closes.
    await act(async () => fireEvent.click(screen.getByRole("button", { name: wipe })));
    await act(async () => bridge.emit("meeting", running(true)));
    expect(screen.queryByRole("button", { name: confirm })).toBeNull();
    for (const name of [restore, wipe]) {
      const button = screen.getByRole("button", { name }) as HTMLButtonElement;
      expect(button.disabled).toBe(true);
      expect(button.closest("[data-row]")!.textContent).toContain(reason);
    }
    await act(async () => bridge.emit("meeting", running(false)));
    expect((screen.getByRole("button", { name: wipe }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByText(reason)).toBeNull();
  });

  it("drops a refusal the meeting gave once the meeting's state changes", async () => {
    await mount({}, { meeting_state: { running: false } });
    await openTab("settings:data");
    // The file dialog was opened before the meeting started; the pick is refused.
    const restores = bridge.hold("data_restore");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Khôi phục..." })));
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Chọn file và thay dữ liệu" })));
    await act(async () => bridge.emit("meeting", running(true)));
    await act(async () => restores[0].reject("cuộc họp vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước"));
    expect(screen.getByRole("alert").textContent).toBe(
      "Không khôi phục được: cuộc họp vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước",
    );
    await act(async () => bridge.emit("meeting", running(false)));
    expect((screen.getByRole("button", { name: "Khôi phục..." }) as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("reads a meeting already running when the section opens", async () => {
    await mount({}, { meeting_state: { running: true, meetingId: 2 } });
    await openTab("settings:data");
    expect((screen.getByRole("button", { name: "Khôi phục..." }) as HTMLButtonElement).disabled).toBe(true);
  });
});

describe("updates section", () => {
  const section = async (answers: Record<string, unknown>) => {
    await mount({}, answers);
    await openTab("settings:updates");
  };

  it("says there is no update source", async () => {
    await section({ update_status: { current: "1.0", configured: false, store: false, available: null, checkedAt: null, error: null } });
    expect(screen.getByText("Không có")).toBeTruthy();
    expect(screen.queryByRole("switch")).toBeNull();
  });

  it("before the status is known offers the switch and a check, without a version", async () => {
    await section({});
    expect(screen.getByRole("switch", { name: "Tự kiểm tra cập nhật" })).toBeTruthy();
    expect(screen.getByRole("button", { name: /Kiểm tra ngay/ })).toBeTruthy();
    expect(screen.queryByText(/Phiên bản đang dùng/)).toBeNull();
  });

  it("shows the last check's error and checks again on request", async () => {
    await section({ update_status: { current: "1.0", configured: true, store: false, available: null, checkedAt: 1, error: "timed out" } });
    // The translated title, with the system's own words as the detail under it.
    const detail = screen.getByText("timed out");
    expect(detail.hasAttribute("data-system-detail")).toBe(true);
    expect(detail.parentElement?.textContent).toBe("Lần kiểm tra trước bị lỗi: timed out");
    expect(screen.queryByText("Đang dùng bản mới nhất")).toBeNull();
    const held = bridge.hold("update_check");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Kiểm tra ngay/ })));
    expect((screen.getByRole("button", { name: /Đang kiểm tra…/ }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => held[0].resolve({ current: "1.0", configured: true, store: false, available: null, checkedAt: Date.now(), error: null }));
    expect(screen.getByText("Đang dùng bản mới nhất")).toBeTruthy();
  });
});
