import { describe, expect, it } from "vitest";
import {
  intoPartnerLanguage,
  isMostlyJapanese,
  keigoLabel,
  languageName,
  localeTag,
  otherLanguage,
  replyDirection,
  roleOf,
  sourceOf,
  targetChoices,
  targetOf,
} from "./lang";

describe("roleOf", () => {
  // direction, role for a Vietnamese user, role for a Japanese user
  const table: [string, string, string][] = [
    ["ja_vi", "read", "write"],
    ["vi_ja", "write", "read"],
    ["ja_en", "read", "write"],
    ["vi_en", "write", "read"],
    ["en_vi", "read", "write"],
    ["en_ja", "write", "read"],
    ["review_ja", "review", "review"],
    ["review_vi", "review", "review"],
  ];
  it.each(table)("%s is %s for vi and %s for ja", (direction, vi, ja) => {
    expect(roleOf(direction, "vi")).toBe(vi);
    expect(roleOf(direction, "ja")).toBe(ja);
  });
});

describe("isMostlyJapanese", () => {
  const table: [string, boolean][] = [
    ["", false],
    ["12345", false],
    ["hello", false],
    ["日本", true], // two kanji, no word
    ["ok です", true], // two kana, one word
    ["xin chào 日本", true], // two kanji, two words: not fewer
    ["Tôi 日本 thích lắm", false], // two kanji, three words
    ["カタカナ and ひらがな", true],
    ["!!! 。、 123", false],
  ];
  it.each(table)("%j -> %s", (text, expected) => {
    expect(isMostlyJapanese(text)).toBe(expected);
  });
  it("counts Vietnamese letters as word letters, not as separators", () => {
    // "Việt" is one word, not two pieces split at the accented letter.
    expect(isMostlyJapanese("Việt 日")).toBe(true);
    expect(isMostlyJapanese("Việt Nam 日")).toBe(false);
  });
});

describe("direction helpers", () => {
  it("takes directions apart", () => {
    expect([sourceOf("vi_en"), targetOf("vi_en")]).toEqual(["vi", "en"]);
    expect([sourceOf("review_ja"), targetOf("review_ja")]).toEqual(["ja", "ja"]);
    expect([sourceOf("review_vi"), targetOf("review_vi")]).toEqual(["vi", "vi"]);
    expect(targetChoices("en")).toEqual(["vi", "ja"]);
    expect(intoPartnerLanguage("vi_ja", "vi")).toBe(true);
    expect(intoPartnerLanguage("vi_ja", "ja")).toBe(false);
    expect(intoPartnerLanguage("review_ja", "vi")).toBe(false);
    expect(intoPartnerLanguage("review_ja", "ja")).toBe(false);
    expect(otherLanguage("en")).toBe("ja");
    expect(otherLanguage("ja")).toBe("vi");
    expect(replyDirection("ja")).toBe("ja_vi");
    expect(replyDirection("vi")).toBe("vi_ja");
  });

  it("names languages and politeness in the interface language", () => {
    expect(languageName("vi", "ja")).toBe("Tiếng Nhật");
    expect(languageName("ja", "en")).toBe("英語");
    expect(keigoLabel("formal", "ja")).toBe("とても丁寧");
    expect(keigoLabel("casual", "vi")).toBe("Thân mật");
    expect(keigoLabel("toString", "vi")).toBe("toString");
    expect(localeTag("ja")).toBe("ja-JP");
    expect(localeTag("vi")).toBe("vi-VN");
  });
});
