// What the native side put into the page's document for its first render:
// the settings as the pages get them from "settings_get", the desktop
// session's facts as "platform_info" gives them and the answer of
// "meeting_available", so that the first render waits for no answer. Absent
// where no native side serves the page (the page tests); then the page asks
// as usual.

export interface PageStart {
  settings?: unknown;
  platform?: unknown;
  meetingAvailable?: unknown;
}

let start: PageStart | null | undefined;

/** The document's page start, read once; null when it has none or it does not parse. */
export function pageStart(): PageStart | null {
  if (start !== undefined) return start;
  start = null;
  const text = typeof document === "undefined" ? null : document.getElementById("page-start")?.textContent;
  if (text) {
    try {
      const value: unknown = JSON.parse(text);
      if (value && typeof value === "object" && !Array.isArray(value)) start = value as PageStart;
    } catch {
      // A page start that does not parse is none: the page asks instead.
    }
  }
  return start;
}

/**
 * Sets the page start the page reads in place of its document's (the frames
 * drawn at build time, frames.tsx); undefined forgets it, so that the next
 * read takes the document's again (tests that start a fresh page).
 */
export function setPageStart(value?: PageStart | null): void {
  start = value;
}
