// The names of an entry's three texts, for a term or a person, as the add
// form and the row editor label them.

import type { GlossaryKind } from "./glossary";

export type T = (vi: string, ja: string) => string;

export function fieldNames(kind: GlossaryKind, t: T) {
  return kind === "person"
    ? { ja: t("Tên tiếng Nhật", "日本語の名前"), vi: t("Tên tiếng Việt", "ベトナム語の名前"), note: t("Mô tả cho AI", "AIへの説明") }
    : { ja: t("Tiếng Nhật", "日本語"), vi: t("Tiếng Việt", "ベトナム語"), note: t("Ghi chú", "メモ") };
}
