import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "./bridge/fakeBridge";
import { setPageStart } from "./bridge/start";
import { renderFrames } from "./frames";
import { AppRoot, preparePage } from "./shell";

// The main window comes up with a frame from its document; the page's first
// render takes its place in one step. What the frame draws must be what that
// render draws there, or the window would change under the user's eyes: the
// frame is the page's first render with the tab's own content left out.
describe("the main window's frames", () => {
  let bridge: FakeBridge | undefined;
  afterEach(() => {
    setPageStart(undefined);
    bridge?.uninstall();
  });

  const frames = renderFrames();
  const cases = [
    { file: "main.vi.html", language: "vi", meetings: false },
    { file: "main.ja.html", language: "ja", meetings: false },
    { file: "main-meetings.vi.html", language: "vi", meetings: true },
    { file: "main-meetings.ja.html", language: "ja", meetings: true },
  ];

  it("are one per language, with and without the meetings tab", () => {
    expect(Object.keys(frames).sort()).toEqual(cases.map((c) => c.file).sort());
  });

  it.each(cases)("$file is the page's first render without its tab's content", async ({ file, language, meetings }) => {
    bridge = installFakeBridge("main", { glossary_list: [] });
    setPageStart({ settings: { language, onboarded: true, meetingSubtitles: meetings } });
    await preparePage("main");
    let container: HTMLElement | undefined;
    await act(async () => {
      container = render(<AppRoot />).container;
    });
    const live = container!.cloneNode(true) as HTMLElement;
    for (const tab of live.querySelectorAll("main")) tab.replaceChildren();

    const frame = document.createElement("div");
    frame.innerHTML = frames[file];
    expect(frame.innerHTML).toBe(live.innerHTML);
    expect(frame.querySelectorAll("nav button")).toHaveLength(meetings ? 4 : 3);
    expect(frame.querySelector("nav")?.getAttribute("aria-label")).toBe(language === "ja" ? "ナビゲーション" : "Điều hướng");
  });
});
