// The kinds of value that arrive from the native side as JSON.

export type Kind = "null" | "array" | "object" | "string" | "number" | "boolean" | "other";

export function kindOf(v: unknown): Kind {
  if (v === null) return "null";
  if (Array.isArray(v)) return "array";
  switch (typeof v) {
    case "object":
    case "string":
    case "number":
    case "boolean":
      return typeof v as Kind;
    default:
      return "other";
  }
}

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return kindOf(v) === "object";
}
