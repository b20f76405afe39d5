// Language, direction and politeness rules shared by the pages. The user's
// interface language is "vi" or "ja"; the chat partner speaks the other one.
// A direction is "<source>_<target>" or a review of a text in one language.

export type UiLanguage = "vi" | "ja";
export type TextLanguage = "vi" | "ja" | "en";
export type Direction = "ja_vi" | "vi_ja" | "ja_en" | "vi_en" | "en_vi" | "en_ja" | "review_ja" | "review_vi";
export type Role = "review" | "read" | "write";
export type Keigo = "casual" | "polite" | "formal";
export type ReadingMode = "off" | "furigana" | "kana";

export const keigoLevels: readonly Keigo[] = ["casual", "polite", "formal"];
export const readingModes: readonly ReadingMode[] = ["off", "furigana", "kana"];

/** The interface languages, each named in itself (its `lang`), as the language switches offer them. */
export const UI_LANGUAGES: readonly { value: UiLanguage; label: string; lang: UiLanguage }[] = [
  { value: "vi", label: "Tiếng Việt", lang: "vi" },
  { value: "ja", label: "日本語", lang: "ja" },
];

export function otherLanguage(language: string): UiLanguage {
  return language === "ja" ? "vi" : "ja";
}

export function isTranslation(direction: string): boolean {
  return direction !== "review_ja" && direction !== "review_vi";
}

export function sourceOf(direction: string): string {
  if (direction === "review_ja") return "ja";
  if (direction === "review_vi") return "vi";
  return direction.slice(0, 2);
}

export function targetOf(direction: string): string {
  if (direction === "review_ja") return "ja";
  if (direction === "review_vi") return "vi";
  return direction.slice(3);
}

export function directionOf(source: string, target: string): string {
  return `${source}_${target}`;
}

/** True when the direction translates into the partner's language. */
export function intoPartnerLanguage(direction: string, language: string): boolean {
  return isTranslation(direction) && targetOf(direction) === otherLanguage(language);
}

export function targetChoices(source: string): TextLanguage[] {
  return (["vi", "ja", "en"] as const).filter((l) => l !== source);
}

/** Direction of a text the user writes in their own language for the partner. */
export function replyDirection(language: string): Direction {
  return language === "ja" ? "ja_vi" : "vi_ja";
}

/** Whether the result of a direction is for the user to read or goes to the partner. */
export function roleOf(direction: string, language: string): Role {
  if (!isTranslation(direction)) return "review";
  if (targetOf(direction) === language || sourceOf(direction) === otherLanguage(language)) return "read";
  return "write";
}

const JAPANESE_CHAR = /[\u3040-\u30ff\u4e00-\u9fff]/g;
const NOT_A_LETTER = /[^A-Za-z\u00c0-\u01b0\u1ea0-\u1ef9]+/;

/** At least one kana or kanji, and not fewer of them than Latin/Vietnamese words. */
export function isMostlyJapanese(text: string): boolean {
  const japanese = text.match(JAPANESE_CHAR)?.length ?? 0;
  if (japanese === 0) return false;
  const words = text.split(NOT_A_LETTER).filter((w) => w !== "").length;
  return japanese >= words;
}

const languageNames: Record<TextLanguage, [string, string]> = {
  vi: ["Tiếng Việt", "ベトナム語"],
  ja: ["Tiếng Nhật", "日本語"],
  en: ["Tiếng Anh", "英語"],
};

export function languageName(uiLanguage: string, language: string): string {
  if (!Object.hasOwn(languageNames, language)) return language;
  const pair = languageNames[language as TextLanguage];
  return uiLanguage === "ja" ? pair[1] : pair[0];
}

const keigoLabels: Record<Keigo, [string, string]> = {
  casual: ["Thân mật", "カジュアル"],
  polite: ["Lịch sự", "丁寧"],
  formal: ["Trang trọng", "とても丁寧"],
};

export function keigoLabel(level: string, uiLanguage: string): string {
  if (!Object.hasOwn(keigoLabels, level)) return level;
  const pair = keigoLabels[level as Keigo];
  return uiLanguage === "ja" ? pair[1] : pair[0];
}

/** The locale for dates, times and numbers on the pages. */
export function localeTag(language: string): string {
  return language === "ja" ? "ja-JP" : "vi-VN";
}
