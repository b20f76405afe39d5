import { describe, expect, it } from "vitest";
import { failureLines, readAppInfo } from "./report";

const failure = { stage: "translate" as const, kind: "network", message: "  curl: could not resolve host \n" };

describe("failureText", () => {
  it.each([
    [
      { app: "1.2.0", channel: "stable", os: "Debian 12", claude: "2.1.0", codex: null },
      "Sorvane 1.2.0, Debian 12\nClaude Code: 2.1.0\ntranslate: network\ncurl: could not resolve host",
    ],
    [
      { app: "1.2.0", channel: "staging", os: "Ubuntu 24.04", claude: null, codex: "0.9" },
      "Sorvane 1.2.0 (staging), Ubuntu 24.04\nCodex: 0.9\ntranslate: network\ncurl: could not resolve host",
    ],
    ["not an object", "Sorvane , \ntranslate: network\ncurl: could not resolve host"],
  ])("%j", (info, text) => {
    expect(failureLines(failure, readAppInfo(info))).toBe(text);
  });

  it("an empty message drops its line", () => {
    expect(failureLines({ ...failure, message: "  " }, readAppInfo({ app: "1", channel: "stable", os: "X" })).split("\n")).toEqual([
      "Sorvane 1, X",
      "translate: network",
    ]);
  });
});
