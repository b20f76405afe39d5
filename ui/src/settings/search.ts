// The sections of the settings tab and the accent-blind search over them.

import type { SettingsSection } from "../state/store";

export interface SectionInfo {
  id: SettingsSection;
  name: [string, string];
  /** Words matched in both languages. */
  fixed: string;
  words: [string, string];
}

export const settingsSectionTable: readonly SectionInfo[] = [
  {
    id: "ai",
    name: ["AI dịch", "翻訳AI"],
    fixed: "ai model claude chatgpt gpt gemini codex api key ",
    words: ["tài khoản mô hình dịch kính ngữ", "モデル アカウント キー 翻訳 丁寧さ 敬語"],
  },
  { id: "general", name: ["Chung", "一般"], fixed: "", words: ["ngôn ngữ giao diện chặn hướng dẫn", "言語 表示 除外 ガイド"] },
  {
    id: "quick",
    name: ["Thao tác nhanh", "クイック操作"],
    fixed: "",
    words: [
      "phím tắt bàn phím thanh bôi đen nút thứ tự xem trước icon",
      "ショートカット キーボード ツールバー 選択 ボタン 順番 プレビュー アイコン",
    ],
  },
  {
    id: "subtitles",
    name: ["Phụ đề cuộc họp", "会議字幕"],
    fixed: "teams zoom slack ",
    words: ["họp cuộc gọi nghe thử nghiệm model", "会議 通話 聞き取り 試験 モデル"],
  },
  { id: "updates", name: ["Cập nhật", "アップデート"], fixed: "", words: ["phiên bản", "バージョン"] },
  { id: "data", name: ["Dữ liệu", "データ"], fixed: "", words: ["lịch sử sao lưu khôi phục xóa", "履歴 バックアップ 復元 削除"] },
];

const pick = (language: string, pair: [string, string]) => (language === "ja" ? pair[1] : pair[0]);

export function sectionName(info: SectionInfo, language: string): string {
  return pick(language, info.name);
}

/** The section a stored id names; the first section for any other value. */
export function shownSection(id: string): SectionInfo {
  return settingsSectionTable.find((s) => s.id === id) ?? settingsSectionTable[0];
}

/** Accent-blind, lower-case form of a text for the search. */
export function searchFold(text: string): string {
  return text
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .replace(/đ/g, "d")
    .replace(/Đ/g, "D")
    .toLowerCase();
}

/** The folded query of a search text; empty for white space alone. */
export function searchQuery(text: string): string {
  return searchFold(text.trim());
}

/** Whether a whole section matches: its name, a space and its words. */
export function sectionMatches(info: SectionInfo, language: string, query: string): boolean {
  return searchFold(`${sectionName(info, language)} ${info.fixed}${pick(language, info.words)}`).includes(query);
}

/** Whether a row is drawn under a row filter. */
export function rowMatches(filter: string, label: string, hint?: string): boolean {
  return filter === "" || searchFold(`${label} ${hint ?? ""}`).includes(filter);
}
