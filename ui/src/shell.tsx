import { lazy, Suspense } from "react";
import { currentWindow } from "./bridge";

// Each window loads the same document; its label picks the page, loaded on demand.
const pages = {
  main: lazy(() => import("./pages/MainWindow")),
  popup: lazy(() => import("./pages/PopupWindow")),
  quickbar: lazy(() => import("./pages/QuickbarWindow")),
  subtitles: lazy(() => import("./pages/SubtitlesWindow")),
} as const;

export function Shell() {
  const label = currentWindow.label as keyof typeof pages;
  const Page = pages[label] ?? pages.main;
  return (
    <Suspense fallback={null}>
      <Page />
    </Suspense>
  );
}
