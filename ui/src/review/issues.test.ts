import { describe, expect, it } from "vitest";
import { emptySections } from "../state/translate";
import { buildReviewResult, parseReviewIssues, readVerdict } from "./issues";

describe("parseReviewIssues", () => {
  it.each([
    ["1. grammar || 行きます || 行きました || past tense", { kind: "grammar", wrong: "行きます", fix: "行きました", text: "past tense" }],
    ["- Ngữ pháp: thiếu chủ ngữ", { kind: "grammar", wrong: "", fix: "", text: "thiếu chủ ngữ" }],
    ["• 敬語：丁寧すぎる", { kind: "politeness", wrong: "", fix: "", text: "丁寧すぎる" }],
    ["Note: something odd", { kind: "other", wrong: "", fix: "", text: "Note: something odd" }],
    ["A very long explanation text: then a kind", { kind: "other", wrong: "", fix: "", text: "A very long explanation text: then a kind" }],
    ["natural || same || same || reads stiffly", { kind: "natural", wrong: "", fix: "", text: "reads stiffly" }],
    ["word_choice || a || b || one || two", { kind: "word_choice", wrong: "a", fix: "b", text: "one || two" }],
    ["2) Chính tả || x", { kind: "spelling", wrong: "x", fix: "", text: "" }],
  ])("%s", (line, issue) => {
    expect(parseReviewIssues(line)).toEqual([issue]);
  });

  it("drops empty lines", () => {
    expect(parseReviewIssues("\n  - \n* spelling: typo\n")).toHaveLength(1);
  });
});

describe("buildReviewResult", () => {
  it.each([
    [" OK ", "ok"],
    ["Error", "error"],
    ["fine", "suggest"],
    ["", "suggest"],
  ])("verdict %j reads %s", (v, verdict) => {
    expect(readVerdict(v)).toBe(verdict);
  });

  it("an empty suggestion is the reviewed text, unchanged", () => {
    const r = buildReviewResult("今日は", { ...emptySections, verdict: "ok" }, "ja");
    expect(r.suggestion).toBe("今日は");
    expect(r.diff).toEqual([{ text: "今日は", type: "same" }]);
  });
});
