import { render } from "@testing-library/react";
import { afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "./bridge/fakeBridge";
import { AppRoot, preparePage } from "./shell";

// The main page's module arrives only when the test lets it, as it does over
// the page scheme: a while after the window's first render.
let arrive: () => void = () => {};
const arrived = new Promise<void>((resolve) => (arrive = resolve));
vi.mock("./main/MainWindow", async () => {
  await arrived;
  return { default: () => <div data-page="MainWindow" /> };
});

// The modules asked for, of those that do not hold back.
const asked: string[] = [];
vi.mock("./onboarding/Onboarding", () => {
  asked.push("Onboarding");
  return { default: () => <div data-page="Onboarding" /> };
});
vi.mock("./popup/PopupWindow", () => {
  asked.push("PopupWindow");
  return { default: () => <div data-page="PopupWindow" /> };
});

// Outside act(), as in the page: the renderer runs its work on its own, and
// only its timers wait on the test's clock.
let bridge: FakeBridge;
beforeAll(() => {
  // The module is asked for once beforehand, so that its arrival below takes
  // no file reading, only the clock.
  void import("./main/MainWindow");
});
beforeEach(() => {
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date", "performance"] });
});
afterEach(() => {
  vi.useRealTimers();
  bridge.uninstall();
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
});

const shownPage = () => document.querySelector("[data-page]")?.getAttribute("data-page");

it("draws a window's page as soon as its module is in, not held back after its empty frame", async () => {
  bridge = installFakeBridge("main", { settings_get: { onboarded: true } });
  render(<AppRoot />);
  await vi.advanceTimersByTimeAsync(50);
  expect(shownPage()).toBeUndefined();
  arrive();
  // No timer runs from here on: the renderer's hold after a fallback (300 ms)
  // would keep the page out.
  for (let turn = 0; turn < 20; turn++) await new Promise((resolve) => setImmediate(resolve));
  expect(shownPage()).toBe("MainWindow");
});

it("asks for a window's page module, and the settings that choose it, before the page's first render", async () => {
  bridge = installFakeBridge("main", { settings_get: { onboarded: false } });
  preparePage("main");
  preparePage("popup");
  for (let turn = 0; turn < 20; turn++) await new Promise((resolve) => setImmediate(resolve));
  expect(asked.sort()).toEqual(["Onboarding", "PopupWindow"]);
  // The store takes that read over: the settings are read once.
  render(<AppRoot />);
  for (let turn = 0; turn < 20 && !shownPage(); turn++) await new Promise((resolve) => setImmediate(resolve));
  expect(shownPage()).toBe("Onboarding");
  expect(bridge.argsOf("settings_get")).toHaveLength(1);
});
