// Client of the native translation command: one request id, one channel and
// one `translate` call per request; the channel's messages go to the caller
// in the order the native side sent them.

import { Channel, errorText, invoke } from "../bridge/bridge";
import type { Direction, Keigo } from "./lang";

export interface AiRoute {
  provider: string;
  model: string;
}

export interface TranslateRequest {
  direction: Direction;
  text: string;
  keigo: Keigo;
  keigoChosen: boolean;
  conversationId: number | null;
  threadId: number | null;
  ai: AiRoute | null;
}

export interface Sections {
  translation: string;
  backTranslation: string;
  notes: string;
  verdict: string;
  issues: string;
  suggestion: string;
  suggestionVi: string;
  advice?: string;
}

export const emptySections: Sections = Object.freeze({
  translation: "",
  backTranslation: "",
  notes: "",
  verdict: "",
  issues: "",
  suggestion: "",
  suggestionVi: "",
}) as Sections;

export interface Timing {
  firstTokenMs: number | null;
  totalMs: number;
  thought: boolean;
  warm: boolean;
  model: string;
  promptVersion: number;
  provider: string;
  fallbackFrom: string | null;
  tokens: { input: number | null; cached: number | null; output: number | null };
}

export interface RateLimit {
  status: string;
  utilization: number | null;
  resetsAt: number | null;
  limitType: string | null;
}

export type TranslateErrorKind =
  | "not_installed"
  | "not_logged_in"
  | "rate_limited"
  | "cancelled"
  | "timeout"
  | "cli"
  | "missing_key"
  | "bad_key"
  | "network"
  | "blocked"
  | "daily_limit"
  | "too_long";

export type TranslateEvent =
  | { type: "started"; warm: boolean }
  | { type: "thinking" }
  | { type: "delta"; sections: Sections }
  | { type: "done"; sections: Sections; timing: Timing; rate_limit: RateLimit | null }
  | { type: "error"; kind: TranslateErrorKind; message: string; provider?: string | null }
  | { type: "saved"; message_id: number; thread_id: number };

export type CancelTranslation = () => void;

/**
 * Starts a translation or review. Resolves with the cancel operation once the
 * request is on its way; fails (with nothing to cancel) when no request id
 * could be had.
 */
export async function startTranslation(
  request: TranslateRequest,
  onEvent: (event: TranslateEvent) => void,
): Promise<CancelTranslation> {
  const requestId = await invoke<number>("next_request_id");
  const channel = new Channel<TranslateEvent>(onEvent);
  // The command answers once every event of the request was sent; the channel
  // is dropped a moment later so the popup does not keep one per request.
  const release = () => setTimeout(() => channel.close(), 1000);
  invoke("translate", { requestId, request, onEvent: channel }).then(release, (e: unknown) => {
    onEvent({ type: "error", kind: "cli", message: errorText(e) });
    release();
  });
  let cancelled = false;
  return () => {
    if (cancelled) return;
    cancelled = true;
    invoke("cancel_translation", { requestId }).catch(() => {});
  };
}
