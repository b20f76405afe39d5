import { describe, expect, it } from "vitest";
import { emptySections, type TranslateEvent } from "../state/translate";
import { deltasPerFrame } from "./run";

const delta = (translation: string): TranslateEvent => ({ type: "delta", sections: { ...emptySections, translation } });
const name = (e: TranslateEvent) => (e.type === "delta" ? e.sections.translation : e.type);

/** Plays a script: a word is a delta with that text, "|" a frame, anything else an event of that type. */
function play(script: string, end = false) {
  const seen: string[] = [];
  const frames: (() => void)[] = [];
  let cancelled = 0;
  const events = deltasPerFrame(
    (e) => seen.push(name(e)),
    (e) => seen.push(`${name(e)}@frame`),
    (fn) => {
      frames.push(fn);
      return () => {
        cancelled++;
        frames.splice(frames.indexOf(fn), 1);
      };
    },
  );
  for (const step of script.split(" ")) {
    if (step === "|") frames.shift()?.();
    else if (step === "thinking" || step === "saved") events.push({ type: step } as TranslateEvent);
    else if (step === "done") events.push({ type: "done", sections: emptySections, timing: {} as never, rate_limit: null });
    else events.push(delta(step));
  }
  if (end) events.dispose();
  return { seen: seen.join(" "), pending: frames.length, cancelled };
}

describe("deltasPerFrame", () => {
  it.each([
    ["a delta after a quiet frame goes on at once", "a", "a"],
    ["of the deltas before a frame, the latest is drawn at it", "a b c |", "a c@frame"],
    ["a frame without a waiting delta ends the wait", "a | b | c", "a b c"],
    ["deltas keep coming: one per frame", "a b | c d | e |", "a b@frame d@frame e@frame"],
    ["done comes after the waiting delta, in order", "thinking a b c done", "thinking a c done"],
    ["saved and done after a drawn frame", "a b | done saved", "a b@frame done saved"],
  ])("%s", (_name, script, seen) => {
    expect(play(script).seen).toBe(seen);
  });

  it("drops a waiting delta and its frame when the run goes away", () => {
    expect(play("a b c", true)).toEqual({ seen: "a", pending: 0, cancelled: 1 });
  });
});
