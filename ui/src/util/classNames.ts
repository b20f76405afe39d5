/** Joins the given class strings, dropping empty and false ones. */
export function classNames(...classes: (string | false | null | undefined | 0)[]): string {
  return classes.filter(Boolean).join(" ");
}
