// The steps of the first-run guide and how the user moves between them. Pure,
// so the whole table can be checked without drawing a page.

import type { Settings } from "../state/settings";

export type GuideStep = "choose" | "apikey" | "account" | "claude" | "codex" | "ready";

export type GuideAction = "apikey" | "account" | "cloudReady" | "claude" | "codex" | "back" | "continue" | "finish";

/** Where a move ends: another step, the end of the guide, or nowhere (not allowed). */
export type MoveResult = GuideStep | "done" | null;

const moves: Readonly<Record<GuideStep, Partial<Record<GuideAction, GuideStep | "done">>>> = {
  choose: { apikey: "apikey", account: "account", cloudReady: "ready" },
  apikey: { back: "choose", continue: "ready" },
  account: { claude: "claude", codex: "codex", back: "choose" },
  claude: { back: "account", continue: "ready" },
  codex: { back: "account", continue: "ready" },
  ready: { finish: "done" },
};

/** The step an action leads to; Continue only counts while the step has reported that its way works. */
export function nextStep(step: GuideStep, action: GuideAction, canContinue: boolean): MoveResult {
  if (action === "continue" && !canContinue) return null;
  return moves[step][action] ?? null;
}

export interface Footer {
  left: "chooseNote" | "back" | "readyNote";
  right: "continue" | "finish" | null;
}

export function footerOf(step: GuideStep): Footer {
  switch (step) {
    case "choose":
      return { left: "chooseNote", right: null };
    case "account":
      return { left: "back", right: null };
    case "ready":
      return { left: "readyNote", right: "finish" };
    default:
      return { left: "back", right: "continue" };
  }
}

/** The settings the cloud way writes on its way to the ready step: subtitles only when meetings can run. */
export function cloudReadyChange(meetingsAvailable: boolean): Partial<Settings> | null {
  return meetingsAvailable ? { meetingSubtitles: true } : null;
}

/** The answer of `meeting_available`: only a true boolean offers meetings. */
export function readMeetingAvailable(v: unknown): boolean {
  return v === true;
}
