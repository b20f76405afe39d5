/** The text of one interface-language pair. */
export function pickText(language: string, vi: string, ja: string): string {
  return language === "ja" ? ja : vi;
}
