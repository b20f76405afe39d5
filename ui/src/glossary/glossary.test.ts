import { describe, expect, it } from "vitest";
import { filterRows, glossaryQuery, glossarySnippet, keepRows, personalRows, readTeamGlossary, sharedRows, teamErrorText, type GlossaryRow } from "./glossary";

describe("glossarySnippet", () => {
  it.each([
    [{ ja: "画面", vi: "màn hình", note: "", kind: "term" }, '  - ja: "画面"\n    vi: "màn hình"'],
    [
      { ja: "田中", vi: "Tanaka", note: "PM, gọi là anh", kind: "person" },
      '  - ja: "田中"\n    vi: "Tanaka"\n    note: "PM, gọi là anh"\n    kind: person',
    ],
    [{ ja: 'a"b', vi: "x\ny", note: "back\\slash", kind: "term" }, '  - ja: "a\\"b"\n    vi: "x\\ny"\n    note: "back\\\\slash"'],
  ] as const)("%j", (row, snippet) => {
    expect(glossarySnippet(row)).toBe(snippet);
  });
});

const rows: GlossaryRow[] = [
  ...personalRows([
    { id: 2, ja: "API仕様", vi: "đặc tả API", note: "", kind: "term" },
    { id: 1, ja: "佐藤", vi: "Sato", note: "khách, PM", kind: "person" },
  ]),
  ...sharedRows({ path: "/p/glossary.yaml", project: "Acme", terms: [{ ja: "APIキー", vi: "khóa", note: "", kind: "term" }], error: null }),
];

describe("glossary filtering", () => {
  const ids = (query: string, kind: "all" | "term" | "person" = "all", scope: "all" | "personal" | "project" = "all", sharedInUse = true) =>
    filterRows(rows, { query: glossaryQuery(query), kind, scope, sharedInUse }).map((r) => r.id);

  it.each([
    ["", "all", "all", true, ["2", "1", "team-0"]],
    ["   ", "all", "all", true, ["2", "1", "team-0"]],
    // Lower-case api finds "API" in the Vietnamese text, not in the Japanese alone.
    ["api", "all", "all", true, ["2"]],
    ["API", "all", "all", true, ["2"]],
    ["キー", "all", "all", true, ["team-0"]],
    ["pm", "all", "all", true, ["1"]],
    ["", "person", "all", true, ["1"]],
    ["", "all", "project", true, ["team-0"]],
    ["", "all", "personal", true, ["2", "1"]],
    // Without a shared glossary the scope filter does nothing.
    ["", "all", "project", false, ["2", "1", "team-0"]],
  ] as const)("query %j kind %s scope %s shared %s", (q, kind, scope, shared, expected) => {
    expect(ids(q, kind, scope, shared)).toEqual(expected);
  });
});

describe("shared glossary", () => {
  it("contributes no rows on an error or without a path, and words the error", () => {
    const broken = readTeamGlossary({ path: "/x.yaml", project: "P", terms: [{ ja: "a", vi: "b" }], error: { kind: "not_found", detail: "" } });
    expect(sharedRows(broken)).toEqual([]);
    expect(teamErrorText(broken!.error!, "vi")).toBe("Không tìm thấy file");
    expect(teamErrorText({ kind: "bad_format", detail: "line 3" }, "ja")).toBe("用語集の YAML 形式ではありません: line 3");
    expect(teamErrorText({ kind: "unreadable", detail: "" }, "vi")).toBe("Không đọc được file");
    expect(sharedRows(readTeamGlossary({ path: "", terms: [{ ja: "a", vi: "b" }] }))).toEqual([]);
    expect(readTeamGlossary("nope")).toBeNull();
  });
});

describe("keepRows", () => {
  const a = personalRows([
    { id: 2, ja: "画面", vi: "màn hình", note: "", kind: "term" },
    { id: 1, ja: "田中", vi: "Tanaka", note: "PM", kind: "person" },
  ]);
  it("gives back the earlier list when a reload brings the same entries", () => {
    expect(keepRows(a, personalRows([{ id: 2, ja: "画面", vi: "màn hình", note: "", kind: "term" }, { id: 1, ja: "田中", vi: "Tanaka", note: "PM", kind: "person" }]))).toBe(a);
  });
  it("keeps unchanged rows and takes changed, new and reordered ones", () => {
    const next = personalRows([
      { id: 3, ja: "設定", vi: "cài đặt", note: "", kind: "term" },
      { id: 2, ja: "画面", vi: "giao diện", note: "", kind: "term" },
      { id: 1, ja: "田中", vi: "Tanaka", note: "PM", kind: "person" },
    ]);
    const out = keepRows(a, next);
    expect(out).toEqual(next);
    expect(out[0]).toBe(next[0]);
    expect(out[1]).toBe(next[1]);
    expect(out[2]).toBe(a[1]);
    expect(keepRows(a, [a[1], a[0]].map((r) => ({ ...r })))).toEqual([a[1], a[0]]);
    expect(keepRows(a, [])).toEqual([]);
  });
});
