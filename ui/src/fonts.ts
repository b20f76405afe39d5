// The sans stack starts with the desktop's interface font. A desktop that
// names no font of its own gets fontconfig's first face for the locale's
// language, and in a Japanese locale with the IPA fonts that is IPAGothic,
// whose Latin letters and digits are all one width. The page then names
// proportional faces ahead of it (the style sheet's data-sans="fixed" rule).
// The native side checks the face itself and names the proportional faces
// in the page's style where it must: a page served with a page start does
// not measure here.

import { pageStart } from "./bridge/start";

/** Marks the document when the sans stack draws Latin letters all one width. */
export function checkSansFont(doc: Document = document): void {
  if (pageStart() !== null) return;
  const context = doc.createElement("canvas").getContext("2d");
  if (!context) return;
  const root = doc.documentElement;
  context.font = `16px ${getComputedStyle(root).getPropertyValue("--font-sans")}`;
  if (context.measureText("iiiiiiiiii").width === context.measureText("MMMMMMMMMM").width) root.dataset.sans = "fixed";
}
