// The frames drawn into the main window's document before its scripts run:
// each is the first render of the main page or the first-run guide from a
// start alone (the interface language, the settings and facts that shape
// it), without what the page asks for afterwards. The build draws them
// (vite.config.ts) into frames/ of the bundle; the native side serves the
// main window's document with the one its start calls for, so that the
// window comes up drawn at once, and the page's own first render takes its
// place.

import type { ReactElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { setPageStart, type PageStart } from "./bridge/start";
import MainWindow from "./main/MainWindow";
import Onboarding from "./onboarding/Onboarding";
import { MainLayout } from "./shell";
import type { UiLanguage } from "./state/lang";
import { StoreProvider } from "./state/store";

const languages: readonly UiLanguage[] = ["vi", "ja"];

/**
 * The markup of a page's first render, its top element marked `data-frame`:
 * a frame's controls do nothing until the page's own render takes its place,
 * and what waits for a control of the page can tell the two apart.
 */
function draw(start: PageStart, page: ReactElement): string {
  setPageStart(start);
  try {
    const markup = renderToStaticMarkup(
      <StoreProvider initialTab="glossary">
        <MainLayout>{page}</MainLayout>
      </StoreProvider>,
    );
    return markup.replace(/^<([a-z]+)/, '<$1 data-frame=""');
  } finally {
    setPageStart(undefined);
  }
}

/**
 * The frames by file name, each for a language: "main.<language>.html",
 * "main-meetings.<language>.html" with the meetings tab (the main page
 * without its tab's content); "guide.<language>.html" and
 * "guide-meetings.<language>.html" where meetings can run (the guide's
 * first step, on a desktop with the selection tools, which does not name
 * the translation keys).
 */
export function renderFrames(): Record<string, string> {
  const frames: Record<string, string> = {};
  const platform = { os: "linux", selectionTools: true, hotkeyOwner: null };
  for (const language of languages) {
    for (const meetings of [false, true]) {
      const tabs = meetings ? "-meetings" : "";
      frames[`main${tabs}.${language}.html`] = draw(
        { settings: { language, onboarded: true, meetingSubtitles: meetings }, platform },
        <MainWindow chromeless frame />,
      );
      frames[`guide${tabs}.${language}.html`] = draw(
        { settings: { language, onboarded: false }, platform, meetingAvailable: meetings },
        <Onboarding chromeless />,
      );
    }
  }
  return frames;
}
