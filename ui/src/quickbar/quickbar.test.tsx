import { act, createEvent, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { resetDesktopFacts } from "../bridge/desktop";
import { SettingsGroup, SettingsRow } from "../settings/frame";
import {
  defaultQuickActions,
  hideQuickBarIn,
  visibleQuickActions,
  type QuickActions,
  type QuickItem,
} from "../state/quickActions";
import { StoreProvider, useStore } from "../state/store";
import { appBadge, moveItem, QuickbarSettings } from "./QuickbarSettings";
import QuickbarWindow, { readShown } from "./QuickbarWindow";

let bridge: FakeBridge;

afterEach(() => {
  bridge?.uninstall();
  resetDesktopFacts();
  vi.useRealTimers();
});

const settle = () =>
  act(async () => {
    for (let i = 0; i < 3; i++) {
      if (vi.isFakeTimers()) await Promise.resolve();
      else await new Promise((ok) => setTimeout(ok, 0));
    }
  });

const record = (over: Partial<QuickActions> = {}): QuickActions => ({ ...defaultQuickActions(), ...over });
const items = (spec: string): QuickItem[] =>
  spec.split(" ").map((s) => ({ id: s.replace("!", "") as QuickItem["id"], enabled: !s.endsWith("!") }));

/** The "quickActions" record of the latest save. */
const saved = (): QuickActions => (bridge.argsOf("settings_set").at(-1)!.value as { quickActions: QuickActions }).quickActions;

function ToastProbe() {
  const { toast } = useStore();
  return <div data-testid="toast">{toast?.text ?? ""}</div>;
}

// ------------------------------------------------------------ model tables

describe("quick actions model", () => {
  it("picks the visible buttons", () => {
    const cases: [string, boolean | null, string[]][] = [
      ["translate review reading", true, ["translate", "review", "reading"]],
      ["translate review reading", null, ["translate", "review", "reading"]],
      ["translate review reading", false, ["translate", "review"]],
      ["reading review! translate", true, ["reading", "translate"]],
      ["translate! review! reading!", true, []],
    ];
    for (const [spec, japanese, ids] of cases) expect(visibleQuickActions(items(spec), japanese), spec).toEqual(ids);
  });

  it("turns the bar off in one application", () => {
    const slack = { exe: "slack", name: "Slack" };
    const selected = record({ appScope: "selected", apps: [{ exe: "Slack", name: "S" }, { exe: "zalo", name: "Zalo" }] });
    expect(hideQuickBarIn(selected, slack)).toEqual({ ...selected, apps: [{ exe: "zalo", name: "Zalo" }] });
    const once = hideQuickBarIn(record(), slack);
    expect(once.hiddenApps).toEqual([slack]);
    expect(hideQuickBarIn(once, { exe: "SLACK", name: "x" })).toBe(once);
    expect(once.apps).toEqual(record().apps);
  });

  it("draws application badges", () => {
    const palette = ["#0f766e", "#c2410c", "#1d4ed8", "#be185d", "#15803d", "#7c3aed"];
    const cases: [string, string, string, string][] = [
      ["slack", "", "S", "#4a154b"],
      ["Code.exe", "VS Code", "V", "#007acc"],
      ["foo", "Foo", "F", "#0f766e"], // 102 + 111 + 111 = 324
      ["bar", "élan", "É", palette[309 % 6]],
      ["x", "", "", palette[120 % 6]],
      ["😀", "<b>", "<", palette[0xd83d % 6]], // the first UTF-16 unit counts
    ];
    for (const [exe, name, letter, color] of cases) expect(appBadge({ exe, name }), exe).toEqual({ letter, color });
  });

  it("moves list entries", () => {
    expect(moveItem([1, 2, 3], 2, 0)).toEqual([3, 1, 2]);
    expect(moveItem([1, 2, 3], 0, 1)).toEqual([2, 1, 3]);
    expect(moveItem([1, 2, 3], 1, 1)).toBeNull();
    expect(moveItem([1, 2, 3], 0, 3)).toBeNull();
    expect(moveItem([1, 2, 3], 0, -1)).toBeNull();
  });

  it("reads shown events with missing fields", () => {
    expect(readShown(null)).toEqual({ app: null, japanese: null });
    expect(readShown({ exe: "slack" })).toEqual({ app: { exe: "slack", name: "slack" }, japanese: null });
    expect(readShown({ exe: 3, name: "N", japanese: "yes" })).toEqual({ app: { exe: "", name: "N" }, japanese: null });
  });
});

// ------------------------------------------------------------ the quick bar window

async function mountBar(settings: Record<string, unknown> = {}) {
  bridge = installFakeBridge("quickbar", {
    settings_get: { language: "vi", onboarded: true, quickActions: record(), ...settings },
    settings_set: null,
    quickbar_fit: null,
    quickbar_hide: null,
    quickbar_action: null,
  });
  render(
    <StoreProvider>
      <QuickbarWindow />
    </StoreProvider>,
  );
  await settle();
}

const show = async (payload: unknown) => {
  await act(async () => bridge.emit("quickbar:shown", payload));
  await settle();
};

describe("QuickbarWindow", { timeout: 20000 }, () => {
  it("reports its size on show and on every change, and runs actions", async () => {
    await mountBar();
    const fits = () => bridge.argsOf("quickbar_fit").length;
    const first = fits();
    expect(first).toBeGreaterThan(0);
    expect(bridge.argsOf("quickbar_fit")[0]).toEqual({ width: expect.any(Number), height: expect.any(Number) });
    await show({ exe: "slack", name: "Slack", japanese: false });
    expect(fits()).toBeGreaterThan(first);
    expect(screen.queryByRole("button", { name: /Cách đọc/ })).toBeNull();
    const afterShow = fits();
    await act(async () => bridge.emit("settings:changed", { settings: { language: "ja", quickActions: record() }, source: "main" }));
    await settle();
    expect(screen.getByRole("toolbar", { name: "Sorvane クイック操作" })).toBeTruthy();
    expect(fits()).toBeGreaterThan(afterShow);

    fireEvent.click(screen.getByRole("button", { name: /翻訳/ }));
    expect(bridge.argsOf("quickbar_action")).toEqual([{ action: "translate" }]);
    await show({ exe: "slack", name: "Slack", japanese: true });
    expect(screen.getByRole("button", { name: /読み方/ })).toBeTruthy();
  });

  it("marks an offer until it has drawn it and its window has taken its size", async () => {
    await mountBar();
    const fits = bridge.hold("quickbar_fit");
    const undrawn = () => document.documentElement.hasAttribute("data-undrawn");
    await show({ exe: "slack", name: "Slack", japanese: false });
    expect(fits.length).toBeGreaterThan(0);
    expect(undrawn()).toBe(true);
    await act(async () => fits.forEach((d) => d.resolve()));
    expect(undrawn()).toBe(false);
  });

  it("hides the bar in the shown application through its menu", async () => {
    await mountBar();
    await show({ exe: "slack", name: "Slack <b>", japanese: null });
    const dismiss = screen.getByRole("button", { name: "Ẩn thanh thao tác" });
    fireEvent.click(dismiss);
    expect(dismiss.getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("menuitem").textContent).toBe("Tắt trong Slack <b>");
    // A new show closes the menu and names the new application.
    await show({ exe: "zalo", name: "Zalo", japanese: null });
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Ẩn thanh thao tác" }));
    fireEvent.click(screen.getByRole("menuitem", { name: "Tắt trong Zalo" }));
    await settle();
    expect(saved().hiddenApps).toEqual([{ exe: "zalo", name: "Zalo" }]);
    expect(bridge.argsOf("quickbar_hide").length).toBe(1);
  });

  it("shows a shortcut tooltip after 300 ms of hover", async () => {
    vi.useFakeTimers();
    await mountBar({ hotkeys: { auto: "Ctrl+Alt+J", review: "Ctrl+Alt+C", reading: "Ctrl+Alt+R", main: "Ctrl+Alt+M", subtitles: "Ctrl+Alt+P" } });
    const translate = screen.getByRole("button", { name: /Dịch/ });
    expect(translate.getAttribute("aria-keyshortcuts")).toBe("Control+Alt+J");
    fireEvent.mouseEnter(translate);
    act(() => void vi.advanceTimersByTime(200));
    fireEvent.mouseLeave(screen.getByRole("toolbar").parentElement!);
    act(() => void vi.advanceTimersByTime(500));
    expect(screen.queryByRole("tooltip")).toBeNull();
    fireEvent.mouseEnter(translate);
    act(() => void vi.advanceTimersByTime(300));
    const tip = screen.getByRole("tooltip");
    expect(tip.textContent).toBe("Phím tắtCtrlAltJ");
    fireEvent.mouseEnter(screen.getByRole("button", { name: /Kiểm tra/ }));
    expect(screen.getByRole("tooltip").textContent).toBe("Phím tắtCtrlAltC");
    fireEvent.mouseEnter(screen.getByRole("button", { name: "Ẩn thanh thao tác" }));
    expect(screen.queryByRole("tooltip")).toBeNull();
  });

  it("still reports a size with every action disabled", async () => {
    await mountBar({ quickActions: record({ items: items("translate! review! reading!"), display: "iconOnly" }) });
    expect(screen.queryAllByRole("button").length).toBe(1);
    expect(bridge.argsOf("quickbar_fit").length).toBeGreaterThan(0);
  });
});

// ------------------------------------------------------------ the settings group

async function mountGroup(quickActions: QuickActions, selectionTools = true) {
  bridge = installFakeBridge("main", {
    settings_get: { language: "vi", onboarded: true, quickActions },
    settings_set: null,
    platform_info: { os: "linux", selectionTools, hotkeyOwner: null, hotkeys: {} },
    running_apps: [
      { exe: "slack", name: "Slack" },
      { exe: "gedit", name: "Text Editor" },
    ],
  });
  render(
    <StoreProvider>
      <QuickbarSettings group={SettingsGroup} row={SettingsRow} />
      <ToastProbe />
    </StoreProvider>,
  );
  await settle();
}

const toast = () => screen.getByTestId("toast").textContent;

describe("QuickbarSettings", { timeout: 20000 }, () => {
  it("is absent without selection tools and shows only the switch while off", async () => {
    await mountGroup(record(), false);
    expect(screen.queryByText("Thanh thao tác khi bôi đen")).toBeNull();
    bridge.uninstall();
    resetDesktopFacts();
    document.body.innerHTML = "";
    await mountGroup(record({ enabled: false }));
    expect(screen.getByText("Thanh thao tác khi bôi đen")).toBeTruthy();
    expect(screen.queryByText("Xem trước")).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Hiện thanh thao tác khi bôi đen bằng chuột" }));
    await settle();
    expect(saved().enabled).toBe(true);
    expect(screen.getByText("Xem trước")).toBeTruthy();
  });

  it("keeps at least one button and reorders with arrows and drags", async () => {
    await mountGroup(record());
    const list = screen.getByRole("list", { name: "Thứ tự các nút trên thanh thao tác" });
    const reset = screen.getByRole("button", { name: "Khôi phục thứ tự mặc định" }) as HTMLButtonElement;
    expect(reset.disabled).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: "Hiện nút Dịch" }));
    await settle();
    fireEvent.click(screen.getByRole("switch", { name: "Hiện nút Kiểm tra câu" }));
    await settle();
    expect(saved().items).toEqual(items("translate! review! reading"));
    fireEvent.click(screen.getByRole("switch", { name: "Hiện nút Cách đọc" }));
    await settle();
    expect(toast()).toBe("Cần giữ ít nhất một nút trên thanh thao tác");
    expect(saved().items).toEqual(items("translate! review! reading"));
    expect(reset.disabled).toBe(false);
    fireEvent.click(reset);
    await settle();
    expect(saved().items).toEqual(items("translate review reading"));

    fireEvent.click(screen.getByRole("button", { name: 'Đưa "Dịch" xuống' }));
    await settle();
    expect(saved().items.map((i) => i.id)).toEqual(["review", "translate", "reading"]);

    // Dragging the third row above the first row's middle puts it first.
    const rows = () => within(list).getAllByRole("listitem");
    const box = (top: number) => ({ top, height: 40, bottom: top + 40, left: 0, right: 300, width: 300, x: 0, y: top, toJSON() {} });
    rows().forEach((r, i) => (r.getBoundingClientRect = () => box(i * 40) as DOMRect));
    const handle = (row: HTMLElement) => row.querySelector("[draggable]")!;
    const dataTransfer = { effectAllowed: "", setDragImage: vi.fn() };
    // jsdom's drag events carry no pointer position: give them one.
    const at = (kind: "dragOver" | "drop", row: HTMLElement, clientY: number) => {
      const event = createEvent[kind](row, { dataTransfer });
      Object.defineProperty(event, "clientY", { value: clientY });
      fireEvent(row, event);
    };
    fireEvent.dragStart(handle(rows()[2]), { dataTransfer });
    at("dragOver", rows()[0], 10);
    at("drop", rows()[0], 10);
    await settle();
    expect(saved().items.map((i) => i.id)).toEqual(["reading", "review", "translate"]);
    // Dropping the first row below the second row's middle puts it second.
    rows().forEach((r, i) => (r.getBoundingClientRect = () => box(i * 40) as DOMRect));
    fireEvent.dragStart(handle(rows()[0]), { dataTransfer });
    at("dragOver", rows()[1], 70);
    at("drop", rows()[1], 70);
    await settle();
    expect(saved().items.map((i) => i.id)).toEqual(["review", "reading", "translate"]);
    const count = bridge.argsOf("settings_set").length;
    fireEvent.dragStart(handle(rows()[1]), { dataTransfer });
    at("dragOver", rows()[1], 45);
    at("drop", rows()[1], 45);
    await settle();
    expect(bridge.argsOf("settings_set").length).toBe(count);
  });

  it("edits the selected applications by menu and by typed name", async () => {
    await mountGroup(record({ appScope: "selected", apps: [{ exe: "slack", name: "Slack" }] }));
    const field = screen.getByRole("textbox", { name: "Tên file chương trình" });
    const add = screen.getByRole("button", { name: "Thêm" }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: "Teams for Linux" } });
    fireEvent.click(add);
    expect(toast()).toBe("Nhập tên file chương trình, ví dụ: zalo");
    fireEvent.change(field, { target: { value: " SLACK " } });
    fireEvent.click(add);
    expect(toast()).toBe("SLACK đã có trong danh sách");
    expect((field as HTMLInputElement).value).toBe(" SLACK ");
    fireEvent.change(field, { target: { value: "zalo" } });
    fireEvent.submit(field.closest("form")!);
    await settle();
    expect(saved().apps).toEqual([
      { exe: "slack", name: "Slack" },
      { exe: "zalo", name: "zalo" },
    ]);
    expect((field as HTMLInputElement).value).toBe("");

    fireEvent.click(screen.getByRole("button", { name: /Thêm ứng dụng đang chạy/ }));
    await settle();
    const menu = screen.getByRole("menu", { name: "Ứng dụng đang chạy" });
    expect(within(menu).getAllByRole("menuitem").map((m) => m.textContent)).toEqual(["TText Editorgedit"]);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.change(field, { target: { value: "gedit" } });
    fireEvent.click(add);
    await settle();
    expect(saved().apps.at(-1)).toEqual({ exe: "gedit", name: "Text Editor" });

    for (const name of ["Bỏ Slack", "Bỏ zalo", "Bỏ Text Editor"]) {
      fireEvent.click(screen.getByRole("button", { name }));
      await settle();
    }
    expect(screen.getByText("Chưa chọn ứng dụng nào, thanh thao tác sẽ không hiện ở đâu cả.")).toBeTruthy();
  });

  it("lists the hidden applications under all, and the preview is inert", async () => {
    await mountGroup(record({ hiddenApps: [{ exe: "slack", name: "Slack" }, { exe: "zalo", name: "Zalo" }] }));
    const hidden = screen.getByRole("list", { name: "Ứng dụng đã tắt thanh thao tác" });
    expect(within(hidden).getAllByRole("listitem").length).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "Bật lại trong Slack" }));
    await settle();
    expect(saved().hiddenApps).toEqual([{ exe: "zalo", name: "Zalo" }]);
    const bars = screen.getAllByRole("toolbar");
    expect(bars.length).toBe(2);
    expect(within(bars[1]).queryByRole("button", { name: /Cách đọc/ })).toBeNull();
    fireEvent.click(within(bars[0]).getByRole("button", { name: /Dịch/ }));
    expect(toast()).toBe("Đây là bản xem trước, hãy thử ở màn hình Mô phỏng sử dụng");
  });
});
