// The request the popup window shows, read from the "popup:open" payload, and
// the window-level timings of the popup page.

import type { Direction, Keigo, TextLanguage } from "../state/lang";
import { isPlainObject } from "../util/values";

/** Focus loss hides the popup after this long, unless focus came back. */
export const FOCUS_LOSS_MS = 150;
/** After the user starts a move or resize, focus loss is ignored this long. */
export const GRACE_MS = 800;

export type WindowError = "no_selection" | "clipboard" | "focus";

export interface PopupRequest {
  id: number;
  direction: Direction;
  source: string;
  origin: "composer" | "chat";
  inMessageBox: boolean | null;
  conversation: string;
  app: "slack" | "teams" | "other";
  keigo: Keigo | null;
  target: TextLanguage | null;
  readingOnly: boolean;
  window: {
    conversation: string;
    workspace: string | null;
    error: WindowError | null;
    conversationId: number | null;
    threadId: number | null;
  };
  anchor: { x: number; y: number };
  placement: string;
}

const directions: readonly string[] = ["ja_vi", "vi_ja", "ja_en", "vi_en", "en_vi", "en_ja", "review_ja", "review_vi"];

const oneOf = <T extends string>(v: unknown, values: readonly T[]): T | null =>
  typeof v === "string" && (values as readonly string[]).includes(v) ? (v as T) : null;
const id = (v: unknown): number | null => (typeof v === "number" && Number.isSafeInteger(v) ? v : null);

/** The payload as a request and its paste permission; null for a payload the popup cannot show. */
export function toPopupRequest(payload: unknown): { request: PopupRequest; canPaste: boolean } | null {
  if (!isPlainObject(payload)) return null;
  const direction = oneOf(payload.direction, directions) as Direction | null;
  const requestId = typeof payload.id === "number" && Number.isFinite(payload.id) ? payload.id : null;
  if (!direction || requestId === null || typeof payload.text !== "string") return null;
  let error: WindowError | null = null;
  if (payload.error !== null && payload.error !== undefined) {
    // A code this page does not know reads as the clipboard failure.
    error = oneOf(payload.error, ["no_selection", "clipboard", "focus"] as const) ?? "clipboard";
  }
  // A payload without text and without an error has nothing to show.
  if (!error && payload.text.trim() === "") return null;
  const conversation = typeof payload.conversation === "string" ? payload.conversation : "";
  const request: PopupRequest = {
    id: requestId,
    direction,
    source: payload.text,
    origin: payload.origin === "composer" ? "composer" : "chat",
    inMessageBox: typeof payload.inMessageBox === "boolean" ? payload.inMessageBox : null,
    conversation,
    app: oneOf(payload.app, ["slack", "teams", "other"] as const) ?? "other",
    keigo: oneOf(payload.keigo, ["casual", "polite", "formal"] as const),
    target: oneOf(payload.target, ["vi", "ja", "en"] as const),
    readingOnly: payload.readingOnly === true,
    window: {
      conversation,
      workspace: typeof payload.workspace === "string" ? payload.workspace : null,
      error,
      conversationId: id(payload.conversationId),
      threadId: id(payload.threadId),
    },
    anchor: { x: 0, y: 0 },
    placement: "below",
  };
  return { request, canPaste: payload.canPaste === true };
}
