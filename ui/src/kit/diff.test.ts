import { describe, expect, it } from "vitest";
import { diffChars, diffWords, type DiffSegment } from "./diff";

const written = (d: DiffSegment[]) => d.filter((s) => s.type !== "ins").map((s) => s.text).join("");
const suggested = (d: DiffSegment[]) => d.filter((s) => s.type !== "del").map((s) => s.text).join("");
const shape = (d: DiffSegment[]) => d.map((s) => `${s.type}:${s.text}`);

/** Between two "same" pieces: at most one "del" followed by at most one "ins". */
function wellFormed(d: DiffSegment[]): boolean {
  for (let k = 0; k < d.length; k++) {
    if (d[k].text === "") return false;
    if (k > 0 && d[k].type === d[k - 1].type) return false;
    if (d[k].type === "del" && k > 0 && d[k - 1].type === "ins") return false;
  }
  return true;
}

describe.each([
  ["diffChars", diffChars],
  ["diffWords", diffWords],
] as const)("%s", (_name, diff) => {
  it("handles equal, empty and one-sided texts", () => {
    expect(diff("xin chào", "xin chào")).toEqual([{ text: "xin chào", type: "same" }]);
    expect(diff("", "")).toEqual([]);
    expect(diff("", "mới")).toEqual([{ text: "mới", type: "ins" }]);
    expect(diff("cũ", "")).toEqual([{ text: "cũ", type: "del" }]);
  });

  it("gives up on texts over 2000 UTF-16 units with one replacement", () => {
    const long = "あ ".repeat(1000) + "x"; // 2001 units
    const d = diff(long, long.slice(0, -1) + "y");
    expect(shape(d)).toEqual([`del:${long}`, `ins:${long.slice(0, -1)}y`]);
    expect(diff("a".repeat(2000), "a".repeat(1999) + "b").length).toBeGreaterThan(1);
  });

  it("rebuilds both texts from the pieces and keeps changes grouped", () => {
    // A small deterministic generator over an alphabet that mixes kana,
    // Vietnamese letters, spaces and an emoji.
    const alphabet = ["a", "b", "ă", " ", "  ", "\u3000", "の", "日", "😀", "\n"];
    let seed = 12345;
    const rand = (n: number) => {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      return seed % n;
    };
    const text = () => Array.from({ length: rand(14) }, () => alphabet[rand(alphabet.length)]).join("");
    for (let run = 0; run < 400; run++) {
      const a = text();
      const b = rand(3) === 0 ? a : text();
      const d = diff(a, b);
      expect(written(d)).toBe(a);
      expect(suggested(d)).toBe(b);
      expect(wellFormed(d), JSON.stringify([a, b, d])).toBe(true);
    }
  });
});

describe("diffChars", () => {
  it("folds a single equal character between two changes", () => {
    expect(shape(diffChars("ab", "ba"))).toEqual(["del:ab", "ins:ba"]);
  });

  it("keeps an equal run of two characters, and a single one at either end", () => {
    expect(shape(diffChars("xABy", "zABw"))).toEqual(["del:x", "ins:z", "same:AB", "del:y", "ins:w"]);
    expect(shape(diffChars("axb", "ayc"))).toEqual(["same:a", "del:xb", "ins:yc"]);
    expect(shape(diffChars("xba", "yca"))).toEqual(["del:xb", "ins:yc", "same:a"]);
  });

  it("puts the deletion first on a tie", () => {
    expect(shape(diffChars("私は", "僕は"))).toEqual(["del:私", "ins:僕", "same:は"]);
  });

  it("never splits a character outside the BMP", () => {
    const d = diffChars("😀a", "😁a");
    expect(shape(d)).toEqual(["del:😀", "ins:😁", "same:a"]);
  });
});

describe("diffWords", () => {
  it("moves whitespace shared by both sides of a replacement into the equal text", () => {
    const d = diffWords("tôi đi học", "em về học");
    expect(shape(d)).toEqual(["del:tôi đi", "ins:em về", "same: học"]);
  });

  it("compares whole words, not letters", () => {
    expect(shape(diffWords("một con mèo", "một con chó"))).toEqual(["same:một con ", "del:mèo", "ins:chó"]);
  });

  it("treats the ideographic and no-break spaces as whitespace", () => {
    expect(shape(diffWords("a\u3000b", "a\u3000c"))).toEqual(["same:a\u3000", "del:b", "ins:c"]);
    expect(shape(diffWords("a\u00a0b", "x\u00a0b"))).toEqual(["del:a", "ins:x", "same:\u00a0b"]);
  });
});
