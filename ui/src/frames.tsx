// The frames drawn into the main window's document before its scripts run:
// each is the main page's first render from a start alone (the interface
// language and the settings that shape the page), without what the page asks
// for afterwards. The build draws them (vite.config.ts) into frames/ of the
// bundle; the native side serves the main window's document with the one its
// settings call for, so that the window comes up drawn at once, and the
// page's own first render takes its place.

import { renderToStaticMarkup } from "react-dom/server";
import { setPageStart } from "./bridge/start";
import MainWindow from "./main/MainWindow";
import { MainLayout } from "./shell";
import type { UiLanguage } from "./state/lang";
import { StoreProvider } from "./state/store";

const languages: readonly UiLanguage[] = ["vi", "ja"];

/**
 * The frames by file name: "main.<language>.html", and
 * "main-meetings.<language>.html" with the meetings tab.
 */
export function renderFrames(): Record<string, string> {
  const frames: Record<string, string> = {};
  for (const language of languages) {
    for (const meetings of [false, true]) {
      setPageStart({ settings: { language, onboarded: true, meetingSubtitles: meetings } });
      const markup = renderToStaticMarkup(
        <StoreProvider initialTab="glossary">
          <MainLayout>
            <MainWindow chromeless frame />
          </MainLayout>
        </StoreProvider>,
      );
      frames[`main${meetings ? "-meetings" : ""}.${language}.html`] = markup;
    }
  }
  setPageStart(undefined);
  return frames;
}
