import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { startTranslation, type TranslateEvent, type TranslateRequest } from "./translate";

const request: TranslateRequest = {
  direction: "ja_vi",
  text: "こんにちは",
  keigo: "formal",
  keigoChosen: false,
  conversationId: null,
  threadId: 7,
  ai: null,
};

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("startTranslation", () => {
  let bridge: FakeBridge;
  let ids: number;
  beforeEach(() => {
    ids = 40;
    bridge = installFakeBridge("popup", { next_request_id: () => ++ids });
  });
  afterEach(() => bridge.uninstall());

  it("sends the request unchanged with a channel and hands over every message in order", async () => {
    const seen: TranslateEvent[] = [];
    const translate = bridge.hold("translate");
    await startTranslation(request, (e) => seen.push(e));
    expect(translate).toHaveLength(1);
    const args = translate[0].args;
    expect(args.requestId).toBe(41);
    expect(args.request).toEqual(request);
    const channel = args.onEvent;
    const sections = { translation: "Xin chào", backTranslation: "", notes: "", verdict: "", issues: "", suggestion: "", suggestionVi: "" };
    const messages: TranslateEvent[] = [
      { type: "started", warm: true },
      { type: "delta", sections },
      {
        type: "done",
        sections,
        timing: {
          firstTokenMs: 10,
          totalMs: 20,
          thought: false,
          warm: true,
          model: "sonnet",
          promptVersion: 3,
          provider: "claude",
          fallbackFrom: null,
          tokens: { input: 1, cached: null, output: 2 },
        },
        rate_limit: null,
      },
      { type: "saved", message_id: 5, thread_id: 7 },
    ];
    for (const m of messages) bridge.send(channel, m);
    expect(seen).toEqual(messages);
  });

  it("turns a failed translate call into one error event without a provider", async () => {
    bridge.fail("translate", "invalid args: request.text");
    const seen: TranslateEvent[] = [];
    await startTranslation(request, (e) => seen.push(e));
    await flush();
    expect(seen).toEqual([{ type: "error", kind: "cli", message: "invalid args: request.text" }]);
    expect(seen[0]).not.toHaveProperty("provider");
  });

  it("cancels once, only its own request", async () => {
    bridge.hold("translate");
    const cancelFirst = await startTranslation(request, () => {});
    const cancelSecond = await startTranslation(request, () => {});
    cancelFirst();
    cancelFirst();
    expect(bridge.argsOf("cancel_translation")).toEqual([{ requestId: 41 }]);
    cancelSecond();
    expect(bridge.argsOf("cancel_translation")).toEqual([{ requestId: 41 }, { requestId: 42 }]);
  });

  it("fails without events when no request id can be had", async () => {
    bridge.fail("next_request_id", "gone");
    const seen: TranslateEvent[] = [];
    await expect(startTranslation(request, (e) => seen.push(e))).rejects.toBe("gone");
    expect(bridge.argsOf("translate")).toEqual([]);
    expect(seen).toEqual([]);
  });

  it("swallows a failing cancel", async () => {
    bridge.hold("translate");
    bridge.fail("cancel_translation", "no such request");
    const cancel = await startTranslation(request, () => {});
    cancel();
    await flush();
    expect(bridge.argsOf("cancel_translation")).toHaveLength(1);
  });
});
