// The meeting client of the pages: the state record, the "meeting" event, the
// subtitles window's commands, the speech-service key, the stored meetings,
// and the pure operations that turn a stored meeting into text.

import { currentWindow, invoke, listen, stoppable, type ResizeDirection } from "../bridge/bridge";

export interface MeetingState {
  running: boolean;
  meetingId: number | null;
  ready: boolean;
  waiting: boolean;
  reconnecting: boolean;
  paused: boolean;
  app: string | null;
  mode: string | null;
  device: string | null;
  silent: boolean;
  muted: boolean;
  error: string | null;
  errorCode: number | null;
  needsKey: boolean;
  cloud: boolean;
  minutesUsedUp: boolean;
  monthUsedUp: boolean;
  cloudProblem: string | null;
  /**
   * The listening ended because of an error (the listener died or quit by
   * itself, the speech service refused it, or a start failed): false while a
   * meeting runs and after a stop the user asked for, even when `error` still
   * holds one the listener reported as it went on listening.
   */
  stoppedByError: boolean;
}

export const idleMeetingState: Readonly<MeetingState> = Object.freeze({
  running: false,
  meetingId: null,
  ready: false,
  waiting: false,
  reconnecting: false,
  paused: false,
  app: null,
  mode: null,
  device: null,
  silent: false,
  muted: false,
  error: null,
  errorCode: null,
  needsKey: false,
  cloud: false,
  minutesUsedUp: false,
  monthUsedUp: false,
  cloudProblem: null,
  stoppedByError: false,
});

export type MeetingEvent =
  | { type: "state"; state: MeetingState }
  | { type: "partial"; text: string }
  | { type: "sentence"; id: number; lang: string | null; text: string; startMs: number; endMs: number; translate: boolean }
  | { type: "translationDelta"; id: number; text: string }
  | { type: "translation"; id: number; text: string; provider?: string }
  | { type: "translationError"; id: number; message: string };

export interface MeetingInfo {
  id: number;
  app: string;
  startedAt: number;
  endedAt: number | null;
  sentences: number;
}

export interface Sentence {
  id: number;
  startMs: number;
  endMs: number;
  lang: string;
  source: string;
  translation: string | null;
}

export const meetingAppNames: Readonly<Record<string, string>> = Object.freeze({
  "ms-teams.exe": "Teams",
  "teams.exe": "Teams",
  "zoom.exe": "Zoom",
  "slack.exe": "Slack",
  "chrome.exe": "Chrome",
  "msedge.exe": "Edge",
  "firefox.exe": "Firefox",
  "teams-for-linux": "Teams",
  zoom: "Zoom",
  slack: "Slack",
  chrome: "Chrome",
  chromium: "Chromium",
  "chromium-browser": "Chromium",
  msedge: "Edge",
  brave: "Brave",
  firefox: "Firefox",
  "firefox-bin": "Firefox",
});

/**
 * A state record as received; anything but an object reads as the idle state.
 * A record without a boolean `stoppedByError` (an older native side) reads as
 * not stopped by an error, so a kept error alone never says the meeting failed.
 */
export function readMeetingState(v: unknown): MeetingState {
  if (!v || typeof v !== "object" || Array.isArray(v)) return { ...idleMeetingState };
  const stoppedByError = (v as { stoppedByError?: unknown }).stoppedByError === true;
  return { ...idleMeetingState, ...(v as Partial<MeetingState>), stoppedByError };
}

export const meetingState = () => invoke<unknown>("meeting_state").then(readMeetingState);
export const onMeeting = (handler: (e: MeetingEvent) => void) =>
  stoppable(listen<MeetingEvent>("meeting", (e) => handler(e.payload)));
export const meetingStop = () => invoke<void>("meeting_stop");
export const meetingSetPaused = (paused: boolean) => invoke<void>(paused ? "meeting_pause" : "meeting_resume");

export const subtitlesWindow = {
  hide: () => invoke<void>("subtitles_hide"),
  fit: (width: number, height: number) => invoke<void>("subtitles_fit", { width, height }),
  size: (width: number, height: number) => invoke<void>("subtitles_size", { width, height }),
  startResize: (direction: ResizeDirection) => currentWindow.startResizeDragging(direction),
  onResized: (handler: (size: { width: number; height: number }) => void) =>
    stoppable(listen<{ width: number; height: number }>("subtitles:resized", (e) => handler(e.payload))),
  interactive: (on: boolean) => invoke<void>("subtitles_interactive", { on }),
  openSettings: () => invoke<void>("meeting_open_settings"),
  openRecord: () => invoke<void>("meeting_open_record"),
};

export const meetingKeyStatus = () => invoke<boolean>("meeting_key_status");
export const meetingKeySet = (key: string) => invoke<void>("meeting_key_set", { key });
export const meetingsList = () => invoke<MeetingInfo[]>("meetings_list");
export const meetingSentences = (id: number) => invoke<Sentence[]>("meeting_sentences", { id });
export const meetingDelete = (id: number) => invoke<void>("meeting_delete", { id });
export const meetingExport = (name: string, markdown: string) => invoke<string | null>("meeting_export", { name, markdown });
export const clipboardWrite = (text: string) => invoke<void>("clipboard_write", { text });

export function meetingAppName(name: string | null | undefined): string | null {
  if (!name) return null;
  const known = meetingAppNames[name.toLowerCase()];
  if (known) return known;
  return name.toLowerCase().endsWith(".exe") ? name.slice(0, -4) : name;
}

const two = (n: number) => String(n).padStart(2, "0");

export function formatSentenceTime(ms: number): string {
  const s = Math.floor(ms / 1000);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = two(s % 60);
  return h > 0 ? `${h}:${two(m)}:${sec}` : `${m}:${sec}`;
}

export function meetingFileName(meeting: MeetingInfo): string {
  const d = new Date(meeting.startedAt);
  const name = meetingAppName(meeting.app);
  const slug = name === null ? null : name.toLowerCase().replace(/[^a-z0-9]+/g, "-");
  const stamp = `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}-${two(d.getHours())}${two(d.getMinutes())}`;
  return `meeting-${stamp}${slug === null ? "" : `-${slug}`}.md`;
}

export function meetingMarkdown(meeting: MeetingInfo, sentences: Sentence[], heading: string, started: string): string {
  const name = meetingAppName(meeting.app);
  const lines = [`# ${heading}${name ? ` · ${name}` : ""}`, "", started, ""];
  for (const s of sentences) {
    lines.push(`**${formatSentenceTime(s.startMs)}** ${s.source}`);
    if (s.translation) lines.push(`> ${s.translation}`);
    lines.push("");
  }
  return lines.join("\n");
}

export function meetingPlainText(sentences: Sentence[]): string {
  const lines: string[] = [];
  for (const s of sentences) {
    lines.push(`${formatSentenceTime(s.startMs)}  ${s.source}`);
    if (s.translation) lines.push(`       ${s.translation}`);
  }
  return lines.join("\n");
}
