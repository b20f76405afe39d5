import { act, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { settingsDefaults } from "./settings";
import { StoreProvider, useStore, type Store } from "./store";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { setPageStart } from "../bridge/start";

const flush = () => act(async () => {});

let store: Store;
function Probe() {
  store = useStore();
  return null;
}

async function mountStore() {
  await act(async () => {
    render(
      <StoreProvider>
        <Probe />
      </StoreProvider>,
    );
  });
}

describe("settings store", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge("main", { settings_get: { language: "vi", onboarded: true, theme: "light" } });
  });
  afterEach(() => bridge.uninstall());

  it("fails outside its provider", () => {
    const spy = vi.spyOn(console, "error").mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow("useStore must be used inside StoreProvider");
    spy.mockRestore();
  });

  it("reads once, and two quick changes are saved as one object holding both", async () => {
    await mountStore();
    expect(store.settingsReady).toBe(true);
    expect(store.settings.onboarded).toBe(true);
    act(() => {
      store.updateSettings({ theme: "dark" });
      store.updateSettings({ telemetry: false });
    });
    const saves = bridge.argsOf("settings_set").map((a) => a.value as Record<string, unknown>);
    expect(saves).toHaveLength(2);
    expect(saves[1]).toMatchObject({ theme: "dark", telemetry: false, onboarded: true });
    expect(store.settings).toMatchObject({ theme: "dark", telemetry: false });
    expect(bridge.argsOf("settings_get")).toHaveLength(1);
  });

  it("ignores its own settings:changed and applies the others'", async () => {
    await mountStore();
    act(() => bridge.emit("settings:changed", { from: "main", settings: { theme: "dark", onboarded: true } }));
    expect(store.settings.theme).toBe("light");
    act(() => bridge.emit("settings:changed", { from: "tray", settings: { theme: "dark", hotkeysPaused: true } }));
    expect(store.settings).toMatchObject({ theme: "dark", hotkeysPaused: true, onboarded: false });
    act(() => bridge.emit("settings:changed", { from: "", settings: { autostart: false, language: "ja" } }));
    expect(store.settings.autostart).toBe(false);
    expect(document.documentElement.lang).toBe("ja");
  });

  it("shrugs off malformed events", async () => {
    await mountStore();
    const before = store.settings;
    act(() => {
      bridge.emit("settings:changed", null);
      bridge.emit("settings:changed", { from: "popup" });
      bridge.emit("settings:changed", { from: "popup", settings: "dark" });
      bridge.emit("ui:open-tab", 42);
      bridge.emit("ui:open-tab", "kitchen:sink");
    });
    expect(store.settings).toBe(before);
    expect(store.mainTab).toBe("glossary");
  });

  it("opens tabs and sections from ui:open-tab", async () => {
    await mountStore();
    act(() => bridge.emit("ui:open-tab", "settings:subtitles"));
    expect([store.mainTab, store.settingsSection]).toEqual(["settings", "subtitles"]);
    act(() => bridge.emit("ui:open-tab", "meetings"));
    expect([store.mainTab, store.settingsSection]).toEqual(["meetings", "subtitles"]);
    act(() => bridge.emit("ui:open-tab", "settings:"));
    expect([store.mainTab, store.settingsSection]).toEqual(["settings", "subtitles"]);
  });

  it("toasts hotkeys that could not be registered, in the new language", async () => {
    bridge.answer("settings_set", { failedHotkeys: ["Ctrl+Alt+J"], autostartBlocked: false });
    await mountStore();
    act(() => {
      void store.updateSettings({ language: "ja" });
    });
    await flush();
    expect(store.toast?.text).toBe("Ctrl+Alt+J を登録できません。別のアプリがこの組み合わせを使っています");
  });

  it("stops listening when it goes away and drops a late read", async () => {
    const reads = bridge.hold("settings_get");
    let unmount = () => {};
    await act(async () => {
      ({ unmount } = render(
        <StoreProvider>
          <Probe />
        </StoreProvider>,
      ));
    });
    expect(bridge.listenerCount("settings:changed")).toBe(1);
    unmount();
    expect(bridge.listenerCount("settings:changed")).toBe(0);
    expect(bridge.listenerCount("ui:open-tab")).toBe(0);
    await act(async () => reads[0].resolve({ onboarded: true }));
    expect(store.settings.onboarded).toBe(false);
  });
});

describe("the page's start", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge("main");
    setPageStart({ settings: { language: "ja", onboarded: true, theme: "dark" } });
  });
  afterEach(() => {
    setPageStart(undefined);
    bridge.uninstall();
  });

  it("is the store's first read: ready at the first render, before any read is asked", async () => {
    let first: Store | undefined;
    let askedBeforeFirstRender: number | undefined;
    function First() {
      first ??= useStore();
      askedBeforeFirstRender ??= bridge.argsOf("settings_get").length;
      return null;
    }
    await act(async () => {
      render(
        <StoreProvider>
          <First />
          <Probe />
        </StoreProvider>,
      );
    });
    expect(first?.settingsReady).toBe(true);
    expect(first?.settings).toMatchObject({ language: "ja", onboarded: true, theme: "dark" });
    expect(askedBeforeFirstRender).toBe(0);
  });

  // The document was served with the settings of its moment ("dark"), and
  // another window has saved "light" since. One read once the page listens
  // catches up with it; the page's own changes wait for that read and are
  // saved over its answer, so the older snapshot is never saved back; and a
  // change heard while the read is on its way is newer than its answer.
  it.each([
    { what: "a change saved before the page listened", between: null, theme: "light", telemetry: true, saved: [] },
    {
      what: "the page's own change since",
      between: "own",
      theme: "light",
      telemetry: false,
      saved: [expect.objectContaining({ language: "ja", theme: "light", telemetry: false })],
    },
    { what: "a change heard since", between: "heard", theme: "dark", telemetry: false, saved: [] },
  ] as const)("catches up after its first render: $what", async ({ between, theme, telemetry, saved }) => {
    const reads = bridge.hold("settings_get");
    await mountStore();
    expect(store.settings.theme).toBe("dark");
    expect(bridge.listenerCount("settings:changed")).toBe(1);
    expect(reads).toHaveLength(1);
    let answer: unknown = "pending";
    if (between === "own") act(() => void store.updateSettings({ telemetry: false }).then((a) => (answer = a)));
    if (between === "heard") {
      act(() =>
        bridge.emit("settings:changed", {
          from: "tray",
          settings: { language: "ja", onboarded: true, theme: "dark", telemetry: false },
        }),
      );
    }
    expect(bridge.argsOf("settings_set")).toEqual([]);
    await act(async () => reads[0].resolve({ language: "ja", onboarded: true, theme: "light" }));
    await flush();
    expect(store.settings).toMatchObject({ language: "ja", theme, telemetry });
    expect(bridge.argsOf("settings_set").map((a) => a.value)).toEqual(saved);
    if (between === "own") expect(answer).not.toBe("pending");
    expect(reads).toHaveLength(1);
  });
});

describe("saving before a successful read", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge("main");
  });
  afterEach(() => bridge.uninstall());

  it("sends no save after a failed first read, and lays the change over the next good read", async () => {
    bridge.fail("settings_get", "settings file is locked");
    await mountStore();
    expect(store.settingsReady).toBe(true);
    expect(store.settings).toEqual(settingsDefaults);

    // The retried read fails too: nothing is written and the user is told.
    act(() => {
      void store.updateSettings({ theme: "dark" });
    });
    await flush();
    expect(bridge.argsOf("settings_set")).toEqual([]);
    expect(store.settings.theme).toBe("dark");
    expect(store.toast?.text).toBe("Không lưu được cài đặt: settings file is locked");

    // Once a read works, the stored object with the waiting changes is saved.
    bridge.answer("settings_get", { language: "vi", onboarded: true, glossaryPath: "/g.yaml", custom: 1 });
    act(() => {
      void store.updateSettings({ telemetry: false });
    });
    await flush();
    const saves = bridge.argsOf("settings_set").map((a) => a.value);
    expect(saves).toHaveLength(1);
    expect(saves[0]).toMatchObject({ onboarded: true, glossaryPath: "/g.yaml", custom: 1, theme: "dark", telemetry: false });
    expect(store.settings).toMatchObject({ onboarded: true, theme: "dark", telemetry: false });

    act(() => {
      void store.updateSettings({ autostart: false });
    });
    expect(bridge.argsOf("settings_set")).toHaveLength(2);
  });

  it("holds a change made while the first read is on its way", async () => {
    const reads = bridge.hold("settings_get");
    await mountStore();
    expect(store.settingsReady).toBe(false);
    act(() => {
      void store.updateSettings({ theme: "dark" });
    });
    expect(bridge.argsOf("settings_get")).toHaveLength(1);
    expect(bridge.argsOf("settings_set")).toEqual([]);
    await act(async () => reads[0].resolve({ language: "ja", onboarded: true }));
    const saves = bridge.argsOf("settings_set").map((a) => a.value);
    expect(saves).toEqual([expect.objectContaining({ language: "ja", onboarded: true, theme: "dark" })]);
  });
});

describe("the answer of a save", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge("main");
  });
  afterEach(() => bridge.uninstall());

  it("resolves with the native answer, after the first read for a held change, and with null on failure", async () => {
    const reads = bridge.hold("settings_get");
    bridge.answer("settings_set", { failedHotkeys: [], autostartBlocked: false });
    await mountStore();
    let early: unknown = "pending";
    act(() => {
      void store.updateSettings({ glossaryPath: "/g.yaml" }).then((a) => (early = a));
    });
    await flush();
    expect(early).toBe("pending");
    await act(async () => reads[0].resolve({ onboarded: true }));
    await flush();
    expect(early).toEqual({ failedHotkeys: [], autostartBlocked: false });
    bridge.fail("settings_set", "disk full");
    let late: unknown = "pending";
    await act(async () => {
      late = await store.updateSettings({ theme: "dark" });
    });
    expect(late).toBeNull();
  });
});

describe("toasts", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    bridge = installFakeBridge("main", { settings_get: { onboarded: true, language: "ja" } });
  });
  afterEach(() => {
    vi.useRealTimers();
    bridge.uninstall();
  });

  it("a newer toast keeps its own full time", async () => {
    await mountStore();
    act(() => store.showToast("x".repeat(100)));
    act(() => vi.advanceTimersByTime(1000));
    act(() => store.showToast("second"));
    act(() => vi.advanceTimersByTime(2399));
    expect(store.toast?.text).toBe("second");
    act(() => vi.advanceTimersByTime(1));
    expect(store.toast).toBeNull();

    act(() => store.showToast("y".repeat(100)));
    act(() => vi.advanceTimersByTime(5999));
    expect(store.toast).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(store.toast).toBeNull();
  });

});
