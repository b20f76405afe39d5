// One streamed request of the popup: started whenever its identity changes,
// the earlier request cancelled and its late events dropped.

import { useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { errorText } from "../bridge/bridge";
import { intoPartnerLanguage } from "../state/lang";
import type { AiRoute } from "../state/providers";
import { emptySections, startTranslation, type RateLimit, type Sections, type TranslateEvent, type TranslateRequest } from "../state/translate";

export type RunPhase = "waiting" | "thinking" | "streaming" | "done" | "error";

export interface RunError {
  kind: string;
  message: string;
  provider: string;
}

export interface TranslationRun {
  phase: RunPhase;
  sections: Sections;
  error: RunError | null;
  answeredBy: { provider: string; model: string; fallbackFrom: string | null } | null;
  rateLimit: RateLimit | null;
  saved: { messageId: number; threadId: number } | null;
}

export const initialRun: TranslationRun = Object.freeze({
  phase: "waiting",
  sections: emptySections,
  error: null,
  answeredBy: null,
  rateLimit: null,
  saved: null,
}) as TranslationRun;

export interface IdentityParts {
  counter: number;
  direction: string;
  keigo: string;
  override: AiRoute | null;
  provider: string;
  language: string;
  text: string;
}

/** The identity of a run: a change of any part starts a new request. */
export function runIdentity(p: IdentityParts): string {
  const keigo = intoPartnerLanguage(p.direction, p.language) ? p.keigo : "";
  const route = p.override ? `${p.override.provider}:${p.override.model}` : "";
  const provider = p.override?.provider ?? p.provider;
  return [p.counter, p.direction, keigo, route, provider, p.language, p.text].join("|");
}

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** Sections as they arrive, with missing or wrong-typed fields read as empty. */
function readSections(v: unknown): Sections {
  const s = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  return {
    translation: str(s.translation),
    backTranslation: str(s.backTranslation),
    notes: str(s.notes),
    verdict: str(s.verdict),
    issues: str(s.issues),
    suggestion: str(s.suggestion),
    suggestionVi: str(s.suggestionVi),
  };
}

/** The run after one event; unknown or malformed events change nothing. */
export function applyEvent(run: TranslationRun, event: TranslateEvent): TranslationRun {
  if (!event || typeof event !== "object") return run;
  // Nothing changes an answer once it is done or failed, except its filing.
  const settled = run.phase === "done" || run.phase === "error";
  switch (event.type) {
    case "thinking":
      return settled ? run : { ...run, phase: "thinking" };
    case "delta":
      return settled ? run : { ...run, phase: "streaming", sections: readSections(event.sections) };
    case "done": {
      if (settled) return run;
      const timing = event.timing && typeof event.timing === "object" ? event.timing : null;
      const rl = event.rate_limit && typeof event.rate_limit === "object" ? event.rate_limit : null;
      return {
        ...run,
        phase: "done",
        sections: readSections(event.sections),
        rateLimit: rl,
        answeredBy: timing
          ? { provider: str(timing.provider), model: str(timing.model), fallbackFrom: typeof timing.fallbackFrom === "string" && timing.fallbackFrom !== "" ? timing.fallbackFrom : null }
          : null,
      };
    }
    case "saved":
      if (typeof event.message_id !== "number" || typeof event.thread_id !== "number") return run;
      return { ...run, saved: { messageId: event.message_id, threadId: event.thread_id } };
    case "error":
      if (event.kind === "cancelled" || settled) return run;
      return {
        ...run,
        phase: "error",
        error: { kind: str(event.kind) || "cli", message: str(event.message), provider: str(event.provider) || "claude" },
      };
    default:
      return run;
  }
}

/**
 * Runs the request while enabled, anew on every change of `identity`. The
 * request is read when the run starts; the run reads as the initial one
 * until events of the new identity arrive.
 */
export function useTranslationRun(identity: string, enabled: boolean, request: TranslateRequest): TranslationRun {
  const [state, setState] = useState<{ identity: string; run: TranslationRun }>({ identity: "", run: initialRun });
  const latest = useRef(request);
  latest.current = request;

  useEffect(() => {
    if (!enabled) return;
    let ended = false;
    let cancel: (() => void) | null = null;
    setState({ identity, run: initialRun });
    const update = (f: (run: TranslationRun) => TranslationRun) =>
      setState((s) => (s.identity === identity ? { identity, run: f(s.run) } : s));
    // Each event is drawn in the task that brought it: a render left to
    // React's scheduler runs in a later task, which may come after a frame is
    // painted (on the processor, with the fades still running, often), and
    // the new text then waits for the frame after that.
    startTranslation(latest.current, (event) => {
      if (!ended) flushSync(() => update((run) => applyEvent(run, event)));
    }).then(
      (c) => {
        if (ended) c();
        else cancel = c;
      },
      (e: unknown) => {
        // No request id: end the run as a failure the user can retry.
        if (!ended) update((run) => applyEvent(run, { type: "error", kind: "cli", message: errorText(e) }));
      },
    );
    return () => {
      ended = true;
      cancel?.();
    };
  }, [identity, enabled]);

  return enabled && state.identity === identity ? state.run : initialRun;
}

/**
 * A translation that finished without any text is a failure, not an answer:
 * there is nothing to copy or paste, and the error view offers Retry.
 */
export function blankAsError(run: TranslationRun, translation: boolean, message: string): TranslationRun {
  if (!translation || run.phase !== "done" || run.sections.translation.trim() !== "") return run;
  return { ...run, phase: "error", error: { kind: "cli", message, provider: run.answeredBy?.provider || "claude" } };
}
