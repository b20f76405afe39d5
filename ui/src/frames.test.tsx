import { act, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "./bridge/fakeBridge";
import { setPageStart } from "./bridge/start";
import { renderFrames } from "./frames";
import { AppRoot, preparePage } from "./shell";

// The main window comes up with a frame from its document; the page's first
// render takes its place in one step. What the frame draws must be what that
// render draws, or the window would change under the user's eyes: the frame
// is the page's first render (the main page's with its tab's content left
// out).
describe("the main window's frames", () => {
  let bridge: FakeBridge | undefined;
  afterEach(() => {
    setPageStart(undefined);
    bridge?.uninstall();
  });

  const frames = renderFrames();
  const platform = { os: "linux", selectionTools: true, hotkeyOwner: null };
  const cases = ["vi", "ja"].flatMap((language) =>
    [false, true].flatMap((meetings) => {
      const tabs = meetings ? "-meetings" : "";
      return [
        { file: `main${tabs}.${language}.html`, start: { settings: { language, onboarded: true, meetingSubtitles: meetings }, platform } },
        { file: `guide${tabs}.${language}.html`, start: { settings: { language, onboarded: false }, platform, meetingAvailable: meetings } },
      ];
    }),
  );

  it("are the main page's and the guide's, per language and meetings", () => {
    expect(Object.keys(frames).sort()).toEqual(cases.map((c) => c.file).sort());
  });

  it.each(cases)("$file is the page's first render", async ({ file, start }) => {
    bridge = installFakeBridge("main");
    setPageStart(start);
    await preparePage("main");
    let container: HTMLElement | undefined;
    await act(async () => {
      container = render(<AppRoot />).container;
    });
    const live = container!.cloneNode(true) as HTMLElement;
    for (const tab of live.querySelectorAll('[data-page="MainWindow"] main')) tab.replaceChildren();

    const frame = document.createElement("div");
    frame.innerHTML = frames[file];
    expect(frame.children).toHaveLength(1);
    expect(frame.firstElementChild!.getAttribute("data-frame")).toBe("");
    frame.firstElementChild!.removeAttribute("data-frame");
    expect(frame.innerHTML).toBe(live.innerHTML);
    // The pages' policy keeps no style attribute of a document's markup.
    expect(frame.querySelector("[style]")).toBeNull();
  });
});
