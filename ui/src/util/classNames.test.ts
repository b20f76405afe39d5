import { describe, expect, it } from "vitest";
import { classNames } from "./classNames";

describe("classNames", () => {
  it("joins class names, dropping empty ones", () => {
    expect(classNames("a", false, "", null, undefined, "b")).toBe("a b");
  });
});
