// The failure record a page can report, the plain text copied for support,
// the report sent to the product's service, and the guide's step counter.

import { invoke } from "../bridge/bridge";
import { isPlainObject } from "../util/values";

export type FailureStage = "translate" | "onboarding_test" | "login" | "install_tool" | "update" | "meeting" | "other";

export interface Failure {
  stage: FailureStage;
  kind: string;
  message: string;
}

export interface AppInfo {
  app: string;
  channel: string;
  os: string;
  claude: string | null;
  codex: string | null;
}

const text = (v: unknown) => (typeof v === "string" ? v : "");
const optional = (v: unknown) => (typeof v === "string" && v !== "" ? v : null);

/** The facts of `app_info`, with wrong-typed fields read as unknown. */
export function readAppInfo(value: unknown): AppInfo {
  const v = isPlainObject(value) ? value : {};
  return { app: text(v.app), channel: text(v.channel) || "stable", os: text(v.os), claude: optional(v.claude), codex: optional(v.codex) };
}

/** The text of a failure for support, given the application's facts. */
export function failureLines(failure: Failure, info: AppInfo): string {
  const channel = info.channel === "stable" ? "" : ` (${info.channel})`;
  const lines = [
    `Sorvane ${info.app}${channel}, ${info.os}`,
    info.claude ? `Claude Code: ${info.claude}` : "",
    info.codex ? `Codex: ${info.codex}` : "",
    `${failure.stage}: ${failure.kind}`,
    failure.message.trim(),
  ];
  return lines.filter((l) => l !== "").join("\n");
}

/** Asks the application's facts and builds the text to copy. */
export async function failureText(failure: Failure): Promise<string> {
  return failureLines(failure, readAppInfo(await invoke<unknown>("app_info")));
}

/** Sends the failure to the report service; resolves with the report id. */
export async function sendReport(failure: Failure): Promise<string> {
  const id = await invoke<unknown>("report_send", { stage: failure.stage, kind: failure.kind, message: failure.message });
  return typeof id === "string" ? id : String(id ?? "");
}

/** Counts a step of the first-run guide for the usage numbers; never fails. */
export function onboardingStep(step: string, choice?: string | null): void {
  invoke("telemetry_onboarding", { step, choice: choice ?? null }).catch(() => {});
}
