import { describe, expect, it } from "vitest";
import { rowMatches, searchFold, searchQuery, sectionMatches, settingsSectionTable } from "./search";

const section = (id: string) => settingsSectionTable.find((s) => s.id === id)!;

describe("searchFold", () => {
  it.each([
    ["Sao lưu", "sao luu"],
    ["Đường ĐI", "duong di"],
    ["Khôi phục", "khoi phuc"],
    ["ＡＩ", "ａｉ"],
    // Japanese voicing marks stay: only U+0300..U+036F are dropped.
    ["バックアップ", "ハ\u3099ックアッフ\u309a"],
  ])("%s folds to %s", (text, folded) => {
    expect(searchFold(text)).toBe(folded);
  });

  it("treats a query of spaces only as empty and trims the rest", () => {
    expect(searchQuery("   ")).toBe("");
    expect(searchQuery("  Sao Lưu ")).toBe("sao luu");
  });
});

describe("section and row matching", () => {
  it.each([
    ["data", "vi", "sao luu", true],
    ["ai", "vi", "ai", true],
    ["ai", "ja", "claude", true],
    ["general", "vi", "ai", false],
    ["updates", "ja", "バージョン", true],
    ["updates", "vi", "バージョン", false],
    ["subtitles", "ja", "zoom", true],
    ["quick", "vi", "xyzzy", false],
  ])("section %s (%s) with %s: %s", (id, language, query, whole) => {
    expect(sectionMatches(section(id), language, searchQuery(query))).toBe(whole);
  });

  it("matches a row by label and hint, inside words, accent-blind", () => {
    expect(rowMatches("", "anything")).toBe(true);
    expect(rowMatches(searchQuery("ai"), "Ứng dụng bị chặn", "Phím tắt và thanh thao tác")).toBe(false);
    expect(rowMatches(searchQuery("ai"), "Giữ lịch sử", "App dùng các tin gần đây")).toBe(false);
    expect(rowMatches(searchQuery("giao"), "Chủ đề", "Theo giao diện")).toBe(true);
    expect(rowMatches(searchQuery("khoi dong"), "Khởi động khi đăng nhập")).toBe(true);
  });
});
