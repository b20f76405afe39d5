import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { AppRoot, toastTop } from "./shell";
import { useStore, type Store } from "./state/store";
import { installFakeBridge, type FakeBridge } from "./bridge/fakeBridge";

// Page modules stand-ins that expose the page's store.
const pageStore: { current?: Store; broken?: string } = {};
function page(name: string) {
  return {
    default: function Page() {
      pageStore.current = useStore();
      if (pageStore.broken === name) throw new Error("page script failed");
      return <div data-page={name} />;
    },
  };
}
vi.mock("./main/MainWindow", () => page("MainWindow"));
vi.mock("./onboarding/Onboarding", () => page("Onboarding"));
vi.mock("./popup/PopupWindow", () => page("PopupWindow"));
vi.mock("./quickbar/QuickbarWindow", () => page("QuickbarWindow"));
vi.mock("./subtitles/SubtitlesWindow", () => page("SubtitlesWindow"));

let bridge: FakeBridge;
async function mount(label: string, answers: Record<string, unknown>, setup?: (b: FakeBridge) => void) {
  bridge = installFakeBridge(label, answers);
  setup?.(bridge);
  await act(async () => {
    render(<AppRoot />);
  });
  // Let the lazily loaded page settle.
  await act(async () => {});
}

afterEach(() => {
  bridge.uninstall();
  pageStore.broken = undefined;
  delete document.documentElement.dataset.theme;
  document.documentElement.removeAttribute("style");
  document.body.removeAttribute("style");
});

const shownPage = () => document.querySelector("[data-page]")?.getAttribute("data-page");

describe("window routing", () => {
  it.each([
    ["popup", "PopupWindow"],
    ["quickbar", "QuickbarWindow"],
    ["subtitles", "SubtitlesWindow"],
    ["main", "MainWindow"],
    ["settings-preview", "MainWindow"],
  ])("%s shows %s", async (label, name) => {
    await mount(label, { settings_get: { onboarded: true } });
    expect(shownPage()).toBe(name);
  });

  it("shows the guide when the first read fails, and the main page once onboarded", async () => {
    await mount("main", {}, (b) => b.fail("settings_get", "broken"));
    expect(shownPage()).toBe("Onboarding");
    await act(async () => bridge.emit("settings:changed", { from: "tray", settings: { onboarded: true } }));
    await act(async () => {});
    expect(shownPage()).toBe("MainWindow");
  });

  it("themes every window but the subtitles", async () => {
    await mount("quickbar", { settings_get: { theme: "dark" } });
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(document.body.style.background).toContain("var(--bg-window)");
  });

  it("leaves the subtitles window untouched by the theme, with a transparent document", async () => {
    await mount("subtitles", { settings_get: { theme: "dark" } });
    expect(document.documentElement.hasAttribute("data-theme")).toBe(false);
    expect(document.documentElement.style.background).toContain("transparent");
    expect(document.body.style.overflow).toBe("hidden");
  });
});

describe("a page that fails", () => {
  it("is replaced by a notice, never a blank window", async () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    pageStore.broken = "MainWindow";
    await mount("main", { settings_get: { onboarded: true, language: "ja" } });
    expect(screen.getByRole("alert").textContent).toContain("このページを読み込めませんでした。");
    expect(screen.getByRole("button", { name: "再読み込み" })).toBeTruthy();
    // Going back to the guide shows the guide, not the notice of the other page.
    await act(async () => bridge.emit("settings:changed", { from: "tray", settings: { onboarded: false } }));
    await act(async () => {});
    expect(shownPage()).toBe("Onboarding");
    expect(screen.queryByRole("alert")).toBeNull();
    spy.mockRestore();
    warn.mockRestore();
  });
});

describe("toast", () => {
  it("shows a failed save in the main window", async () => {
    await mount("main", { settings_get: { onboarded: true, language: "ja" } });
    bridge.fail("settings_set", "disk full");
    await act(async () => pageStore.current!.updateSettings({ theme: "dark" }));
    expect(screen.getByRole("status").textContent).toBe("設定を保存できません: disk full");
  });

  it("is held but never shown by the other windows", async () => {
    await mount("popup", { settings_get: { onboarded: true } });
    await act(async () => pageStore.current!.showToast("hello"));
    expect(pageStore.current!.toast?.text).toBe("hello");
    expect(screen.queryByRole("status")).toBeNull();
  });

  // A window of 1040 x 700; a toast of 300 x 34 usually stands at 646..680.
  const view = { width: 1040, height: 700 };
  const toast = { width: 300, height: 34 };
  it.each([
    ["nothing covers it", null, null],
    ["the strip stands beside it", { x: 0, y: 600, width: 300, height: 100 }, null],
    ["the strip stands well above it", { x: 100, y: 300, width: 800, height: 150 }, null],
    ["the strip at its usual place covers it: just above the strip", { x: 139, y: 585, width: 760, height: 115 }, 539],
    ["a strip low over the bottom edge: above it", { x: 100, y: 660, width: 800, height: 40 }, 614],
    ["a strip from near the top to the bottom edge: no room above or below, it stays", { x: 0, y: 30, width: 1040, height: 670 }, null],
    ["a strip from near the top down to above the usual place's foot: below it", { x: 0, y: 5, width: 1040, height: 635 }, 652],
  ])("moves out from under the covered part when %s", (_, cover, top) => {
    expect(toastTop(view, toast, cover)).toBe(top);
  });

  it("takes its place from the covered part the native side reports", async () => {
    const sizes = vi.spyOn(HTMLElement.prototype, "offsetHeight", "get").mockReturnValue(34);
    const widths = vi.spyOn(HTMLElement.prototype, "offsetWidth", "get").mockReturnValue(300);
    const parent = vi.spyOn(HTMLElement.prototype, "offsetParent", "get").mockReturnValue(document.documentElement);
    const cw = vi.spyOn(Element.prototype, "clientWidth", "get").mockReturnValue(1040);
    const ch = vi.spyOn(Element.prototype, "clientHeight", "get").mockReturnValue(700);
    try {
      await mount("main", { settings_get: { onboarded: true } });
      await act(async () => pageStore.current!.showToast("hello"));
      expect(screen.getByRole("status").style.top).toBe("");
      await act(async () => bridge.emit("window:covered", { x: 139, y: 585, width: 760, height: 115 }));
      expect(screen.getByRole("status").style.top).toBe("539px");
      await act(async () => bridge.emit("window:covered", null));
      expect(screen.getByRole("status").style.top).toBe("");
    } finally {
      [sizes, widths, parent, cw, ch].forEach((s) => s.mockRestore());
    }
  });
});
