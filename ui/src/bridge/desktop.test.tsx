import { act, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  comboFromKeyEvent,
  isExeName,
  modifierLabel,
  parseDesktopTrigger,
  pasteAllow,
  resetDesktopFacts,
  stripExe,
  trackSuperKey,
  useDesktopHotkeys,
  useHotkeyOwner,
  usePasteAllowed,
  useSelectionTools,
  type KeyPress,
} from "./desktop";
import { installFakeBridge, type FakeBridge } from "./fakeBridge";
import { setPageStart } from "./start";

const press = (key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress => ({
  key,
  code,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...mods,
});

afterEach(() => resetDesktopFacts());

describe("comboFromKeyEvent", () => {
  it.each([
    [press("j", "KeyJ", { ctrlKey: true, altKey: true }), "Ctrl+Alt+J"],
    [press("о", "KeyJ", { ctrlKey: true, altKey: true }), "Ctrl+Alt+J"], // Russian layout
    [press("ま", "KeyJ", { ctrlKey: true }), "Ctrl+J"], // Japanese kana input
    [press("!", "Digit1", { shiftKey: true }), "Shift+1"],
    [press("F5", "F5", { shiftKey: true }), "Shift+F5"],
    [press("t", "KeyT", { metaKey: true, ctrlKey: true }), "Ctrl+Win+T"],
    [press("/", "Slash", { ctrlKey: true, altKey: true, shiftKey: true }), "Ctrl+Alt+Shift+/"],
    [press("Enter", "Enter"), "Enter"],
    [press("Control", "ControlLeft", { ctrlKey: true }), null],
    [press("AltGraph", "AltRight"), null],
    [press("OS", "MetaLeft"), null],
  ])("%o -> %s", (e, expected) => {
    expect(comboFromKeyEvent(e)).toBe(expected);
  });

  it("follows a Super key that the browser does not report as Meta, until focus is lost", () => {
    trackSuperKey();
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Super" }));
    expect(comboFromKeyEvent(press("t", "KeyT"))).toBe("Win+T");
    // Focus moving between elements of the page keeps it.
    const input = document.createElement("input");
    document.body.appendChild(input);
    input.dispatchEvent(new FocusEvent("blur"));
    expect(comboFromKeyEvent(press("t", "KeyT"))).toBe("Win+T");
    input.remove();
    window.dispatchEvent(new Event("blur"));
    expect(comboFromKeyEvent(press("t", "KeyT"))).toBe("T");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Hyper" }));
    window.dispatchEvent(new KeyboardEvent("keyup", { key: "Hyper" }));
    expect(comboFromKeyEvent(press("t", "KeyT"))).toBe("T");
  });
});

describe("parseDesktopTrigger", () => {
  it.each([
    ["Press <Control><Alt>j", "Ctrl+Alt+J"],
    ["  <Primary><Shift>F5 ", "Ctrl+Shift+F5"],
    ["<Super>t", "Win+T"],
    ["<logo><meta>x", "Win+Win+X"],
    ["<Hyper>j", null],
    ["Ctrl+Super+J", "Ctrl+Win+J"],
    ["Meta+Alt+Superb", "Win+Alt+Superb"],
    ["Ctrl+Alt+Page Up", null],
    ["<Control>Page Up", null],
    ["j", null],
    ["Press ", null],
    ["", null],
  ])("%j -> %s", (text, expected) => {
    expect(parseDesktopTrigger(text)).toBe(expected);
  });
});

describe("platform texts", () => {
  it("labels and checks names", () => {
    expect(["Win", "Ctrl", "Alt", "Shift"].map(modifierLabel)).toEqual(["Super", "Ctrl", "Alt", "Shift"]);
    expect(["teams-for-linux", "1password", "a.b+c_d"].every(isExeName)).toBe(true);
    expect(["my app", "bin/zalo", ""].some(isExeName)).toBe(false);
    expect(stripExe("Zalo.EXE")).toBe("Zalo");
    expect(stripExe("exe")).toBe("exe");
  });
});

describe("session facts and paste permission", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge("main");
  });
  afterEach(() => bridge.uninstall());

  function Facts() {
    const tools = useSelectionTools();
    const owner = useHotkeyOwner();
    const paste = usePasteAllowed();
    const desktop = useDesktopHotkeys();
    return <p data-testid="facts">{JSON.stringify({ tools, owner, paste, desktop })}</p>;
  }
  const facts = () => JSON.parse(screen.getByTestId("facts").textContent!);

  it("asks once per page and shares the answers", async () => {
    bridge.answer("platform_info", { os: "linux", selectionTools: false, hotkeyOwner: "portal" });
    bridge.answer("paste_allowed", false);
    bridge.answer("desktop_hotkeys", { auto: "Press <Control><Alt>j", main: 5 });
    await act(async () => {
      render(
        <>
          <Facts />
          <Facts />
        </>,
      );
    });
    const shown = screen.getAllByTestId("facts").map((e) => JSON.parse(e.textContent!));
    expect(shown[0]).toEqual({ tools: false, owner: "portal", paste: false, desktop: { auto: "Press <Control><Alt>j" } });
    expect(shown[1]).toEqual(shown[0]);
    expect(bridge.argsOf("platform_info")).toHaveLength(1);

    await act(async () => bridge.emit("hotkeys:desktop", { review: "<Control>c" }));
    expect(JSON.parse(screen.getAllByTestId("facts")[0].textContent!).desktop).toEqual({ review: "<Control>c" });
  });

  it("takes the facts of the page's start from its first render, without asking", async () => {
    setPageStart({ platform: { os: "linux", selectionTools: false, hotkeyOwner: "gnome" } });
    let first: unknown;
    function First() {
      const tools = useSelectionTools();
      const owner = useHotkeyOwner();
      first ??= { tools, owner };
      return null;
    }
    try {
      await act(async () => {
        render(<First />);
      });
      expect(first).toEqual({ tools: false, owner: "gnome" });
      expect(bridge.argsOf("platform_info")).toHaveLength(0);
    } finally {
      setPageStart(undefined);
    }
  });

  it("reads a failing platform_info as an X11 session whose keys the program owns", async () => {
    bridge.fail("platform_info", "boom");
    bridge.fail("paste_allowed", "boom");
    bridge.fail("desktop_hotkeys", "boom");
    await act(async () => {
      render(<Facts />);
    });
    expect(facts()).toEqual({ tools: true, owner: null, paste: false, desktop: {} });
  });

  it("keeps the permission when the user refuses and passes the reason on", async () => {
    bridge.answer("paste_allowed", false);
    await act(async () => {
      render(<Facts />);
    });
    bridge.fail("paste_allow", "cancelled");
    await expect(pasteAllow()).rejects.toBe("cancelled");
    expect(facts().paste).toBe(false);
    bridge.answer("paste_allow", null);
    await act(async () => pasteAllow());
    expect(facts().paste).toBe(true);
  });
});
