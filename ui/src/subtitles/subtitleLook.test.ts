import { describe, expect, it } from "vitest";
import { colorWithAlpha, defaultSubtitleLook, LOOK_KEY, readSubtitleLook, subtitleHeightFor, subtitleMinWidth, writeSubtitleLook } from "./subtitleLook";

// The height table: font, then 2/3/4 lines with the source line, then without.
const TABLE: [number, number[], number[]][] = [
  [14, [129, 164, 199], [86, 105, 125]],
  [16, [141, 181, 222], [91, 114, 136]],
  [18, [149, 194, 239], [97, 122, 147]],
  [20, [160, 211, 261], [102, 130, 158]],
  [22, [171, 227, 283], [108, 139, 170]],
  [24, [180, 240, 300], [114, 147, 181]],
  [26, [191, 257, 323], [119, 156, 192]],
  [28, [199, 269, 339], [125, 164, 203]],
  [30, [211, 286, 362], [130, 172, 214]],
  [32, [222, 303, 384], [136, 181, 226]],
];

function memory(initial?: string): Storage {
  const m = new Map<string, string>();
  if (initial !== undefined) m.set(LOOK_KEY, initial);
  return {
    getItem: (k: string) => m.get(k) ?? null,
    setItem: (k: string, v: string) => void m.set(k, v),
    removeItem: (k: string) => void m.delete(k),
    clear: () => m.clear(),
    key: () => null,
    get length() {
      return m.size;
    },
  } as Storage;
}

describe("subtitle look", () => {
  it.each(TABLE)("heights at %d px", (font, withSource, without) => {
    expect([2, 3, 4].map((n) => subtitleHeightFor(n, font, true))).toEqual(withSource);
    expect([2, 3, 4].map((n) => subtitleHeightFor(n, font, false))).toEqual(without);
  });

  it("least width and colours", () => {
    expect([14, 16, 18, 32].map(subtitleMinWidth)).toEqual([420, 420, 424, 732]);
    expect(colorWithAlpha("#16171b", 1)).toBe("rgb(22 23 27 / 1)");
  });

  it.each([
    ["nothing stored", undefined, { ...defaultSubtitleLook }],
    ["lines without height", JSON.stringify({ lines: 3 }), { ...defaultSubtitleLook, height: 194 }],
    ["lines and height", JSON.stringify({ lines: 3, height: 120 }), { ...defaultSubtitleLook, height: 120 }],
    ["not JSON", "{", { ...defaultSubtitleLook }],
    ["unknown fields kept", JSON.stringify({ font: 40, extra: 1 }), { ...defaultSubtitleLook, font: 40, extra: 1 }],
  ])("reads %s", (_name, stored, want) => {
    expect(readSubtitleLook(memory(stored as string | undefined))).toEqual(want);
  });

  it("never writes the line count back", () => {
    const s = memory(JSON.stringify({ lines: 3 }));
    writeSubtitleLook(readSubtitleLook(s), s);
    expect(JSON.parse(s.getItem(LOOK_KEY)!)).toEqual({ ...defaultSubtitleLook, height: 194 });
  });
});
