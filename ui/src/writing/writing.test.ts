import { describe, expect, it } from "vitest";
import { cleanShare, periodDays, readOverview, relativeTime, shownLanguage } from "./writing";

const NOW = Date.UTC(2026, 5, 15, 12, 0, 0);
const ago = (ms: number) => NOW - ms;
const MIN = 60_000;
const DAY = 86_400_000;

describe("relativeTime", () => {
  it.each([
    [ago(20_000), "vi", "vừa xong"],
    [ago(20_000), "ja", "たった今"],
    [ago(90_000), "vi", "1 phút trước"],
    [ago(90_000), "ja", "1 分前"],
    [ago(150_000), "vi", "2 phút trước"],
    [ago(3 * 60 * MIN), "ja", "3 時間前"],
    [ago(DAY), "vi", "Hôm qua"],
    [ago(DAY), "ja", "昨日"],
    [ago(45 * DAY), "vi", "tháng trước"],
    [ago(45 * DAY), "ja", "先月"],
    [ago(50 * DAY), "ja", "2 か月前"],
    [NOW + 5 * MIN, "ja", "5 分後"],
  ])("%i in %s reads %s", (time, language, text) => {
    expect(relativeTime(time, language, NOW).toLowerCase()).toBe(text.toLowerCase());
  });
});

const overview = (ja: number, vi: number) =>
  readOverview({
    languages: [
      { lang: "ja", reviews: ja, clean: 0, kinds: [], repeated: [], recent: [] },
      { lang: "vi", reviews: vi, clean: 0, kinds: [], repeated: [], recent: [] },
    ],
  });

describe("shown language", () => {
  it.each([
    ["vi", overview(3, 0), "ja"],
    ["vi", overview(0, 2), "vi"],
    ["vi", overview(0, 0), "ja"],
    ["vi", null, "ja"],
    ["ja", overview(5, 0), "ja"],
    ["ja", overview(0, 0), "vi"],
    ["ja", overview(1, 1), "vi"],
  ] as const)("%s interface, %j → %s", (ui, o, lang) => {
    expect(shownLanguage(null, ui, o)).toBe(lang);
  });

  it("follows the user's pick over the rule", () => {
    expect(shownLanguage("vi", "vi", overview(3, 0))).toBe("vi");
  });

  it("reads an answer missing a language or with wrong types without failing", () => {
    const o = readOverview({ languages: [{ lang: "ja", reviews: "x", clean: 7, kinds: [{ kind: "weird", count: 2 }], recent: null }, 5] });
    expect(o?.languages).toEqual([{ lang: "ja", reviews: 0, clean: 0, kinds: [{ kind: "other", count: 2 }], repeated: [], recent: [] }]);
    expect(shownLanguage(null, "vi", o)).toBe("ja");
    expect(readOverview({})).toBeNull();
  });
});

describe("figures", () => {
  it.each([
    [2, 3, 67],
    [0, 0, 0],
    [1, 8, 13],
    [5, 5, 100],
  ])("%i of %i clean is %i %%", (clean, reviews, share) => {
    expect(cleanShare(clean, reviews)).toBe(share);
  });

  it("maps the period to days", () => {
    expect([periodDays("30"), periodDays("90"), periodDays("all")]).toEqual([30, 90, null]);
  });
});
