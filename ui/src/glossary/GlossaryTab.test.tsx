import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { StoreProvider, useStore, type Store } from "../state/store";
import GlossaryTab from "./GlossaryTab";

let bridge: FakeBridge;
let store: Store;
function Probe() {
  store = useStore();
  return null;
}

let entries: { id: number; ja: string; vi: string; note: string; kind: string }[];

async function mount(answers: Record<string, unknown> = {}, settings: Record<string, unknown> = {}) {
  entries = [
    { id: 2, ja: "画面", vi: "màn hình", note: "", kind: "term" },
    { id: 1, ja: "田中", vi: "Tanaka", note: "PM", kind: "person" },
  ];
  bridge = installFakeBridge("main", {
    settings_get: { language: "vi", onboarded: true, ...settings },
    glossary_list: () => entries,
    glossary_team: { path: "", project: "", terms: [], error: null },
    ...answers,
  });
  await act(async () => {
    render(
      <StoreProvider>
        <Probe />
        <GlossaryTab />
      </StoreProvider>,
    );
  });
  await act(async () => {});
}

const rowIds = () => [...document.querySelectorAll("[data-glossary-row]")].map((r) => r.getAttribute("data-glossary-row"));
const row = (id: string) => document.querySelector(`[data-glossary-row="${id}"]`) as HTMLElement;
const toast = () => store.toast?.text ?? null;

afterEach(() => bridge?.uninstall());

describe("glossary tab", () => {
  it("adds a term as typed, clears the form, reloads and keeps the fields on failure", async () => {
    await mount();
    expect(rowIds()).toEqual(["2", "1"]);
    const form = screen.getByRole("form", { name: "Thêm vào glossary" });
    const add = within(form).getByRole("button", { name: "Thêm" }) as HTMLButtonElement;
    const ja = within(form).getByRole("textbox", { name: "Tiếng Nhật" });
    await act(async () => fireEvent.change(ja, { target: { value: "  設定 " } }));
    expect(add.disabled).toBe(true);
    await act(async () => fireEvent.change(within(form).getByRole("textbox", { name: "Tiếng Việt" }), { target: { value: " cài đặt" } }));
    bridge.answer("glossary_add", (args: Record<string, unknown>) => {
      entries = [{ id: 3, ja: "設定", vi: "cài đặt", note: "", kind: "term" }, ...entries];
      return args && 3;
    });
    await act(async () => fireEvent.submit(form));
    expect(bridge.argsOf("glossary_add")).toEqual([{ ja: "  設定 ", vi: " cài đặt", note: "", kind: "term" }]);
    expect(toast()).toBe("Đã thêm thuật ngữ");
    expect((ja as HTMLInputElement).value).toBe("");
    expect(rowIds()).toEqual(["3", "2", "1"]);

    bridge.fail("glossary_add", "database is locked");
    await act(async () => fireEvent.click(within(form).getByRole("radio", { name: "Người" })));
    await act(async () => fireEvent.change(within(form).getByRole("textbox", { name: "Tên tiếng Nhật" }), { target: { value: "佐藤" } }));
    await act(async () => fireEvent.change(within(form).getByRole("textbox", { name: "Tên tiếng Việt" }), { target: { value: "Sato" } }));
    await act(async () => fireEvent.submit(form));
    expect(toast()).toBe("Không thêm được: database is locked");
    expect((within(form).getByRole("textbox", { name: "Tên tiếng Nhật" }) as HTMLInputElement).value).toBe("佐藤");
  });

  it("keeps the editor open with its texts until the update is stored", async () => {
    await mount();
    const held = bridge.hold("glossary_update");
    await act(async () => fireEvent.click(within(row("2")).getByRole("button", { name: "Sửa" })));
    const vi = within(row("2")).getByRole("textbox", { name: "Tiếng Việt" });
    await act(async () => fireEvent.change(vi, { target: { value: " Tanaka " } }));
    await act(async () => fireEvent.keyDown(vi, { key: "Enter" }));
    expect(held[0].args).toEqual({ id: 2, ja: "画面", vi: "Tanaka", note: "" });
    expect((within(row("2")).getByRole("button", { name: "Lưu" }) as HTMLButtonElement).disabled).toBe(true);
    expect((vi as HTMLInputElement).disabled).toBe(true);
    await act(async () => held[0].reject("UNIQUE constraint failed: glossary_terms.ja, glossary_terms.vi"));
    expect(toast()).toBe("Không lưu được: UNIQUE constraint failed: glossary_terms.ja, glossary_terms.vi");
    expect((within(row("2")).getByRole("textbox", { name: "Tiếng Việt" }) as HTMLInputElement).value).toBe(" Tanaka ");

    bridge.answer("glossary_update", () => {
      entries = entries.map((e) => (e.id === 2 ? { ...e, vi: "giao diện" } : e));
      return null;
    });
    await act(async () => fireEvent.change(within(row("2")).getByRole("textbox", { name: "Tiếng Việt" }), { target: { value: "giao diện" } }));
    // Stored, but the list is not back yet: the editor stays rather than show the old text.
    const list = bridge.hold("glossary_list");
    await act(async () => fireEvent.click(within(row("2")).getByRole("button", { name: "Lưu" })));
    expect(within(row("2")).getByRole("textbox", { name: "Tiếng Việt" })).toBeTruthy();
    await act(async () => list[0].resolve(entries));
    expect(within(row("2")).queryByRole("textbox")).toBeNull();
    expect(row("2").textContent).toContain("giao diện");

    await act(async () => fireEvent.click(within(row("1")).getByRole("button", { name: "Sửa" })));
    await act(async () => fireEvent.keyDown(within(row("1")).getByRole("textbox", { name: "Tên tiếng Nhật" }), { key: "Escape" }));
    expect(within(row("1")).queryByRole("textbox")).toBeNull();
  });

  it("keeps an open editor's texts while a search hides its row, and closes it when the entry goes", async () => {
    await mount();
    await act(async () => fireEvent.click(within(row("1")).getByRole("button", { name: "Sửa" })));
    await act(async () => fireEvent.change(within(row("1")).getByRole("textbox", { name: "Mô tả cho AI" }), { target: { value: "PM khách" } }));
    const search = screen.getByRole("textbox", { name: "Tìm thuật ngữ, người" });
    await act(async () => fireEvent.change(search, { target: { value: "màn" } }));
    expect(rowIds()).toEqual(["2"]);
    await act(async () => fireEvent.change(search, { target: { value: "" } }));
    expect((within(row("1")).getByRole("textbox", { name: "Mô tả cho AI" }) as HTMLTextAreaElement).value).toBe("PM khách");

    // Deleted elsewhere: the next list no longer holds it, and a new entry
    // that later gets its id does not open in an editor.
    entries = entries.filter((e) => e.id !== 1);
    await act(async () => fireEvent.click(within(row("2")).getByRole("button", { name: "Xóa" })));
    entries = [...entries, { id: 1, ja: "佐藤", vi: "Sato", note: "", kind: "person" }];
    await act(async () => fireEvent.click(within(row("2")).getByRole("button", { name: "Xóa" })));
    expect(within(row("1")).queryByRole("textbox")).toBeNull();
  });

  it("deletes at once and reports a failure", async () => {
    await mount();
    bridge.answer("glossary_delete", (args: Record<string, unknown>) => {
      entries = entries.filter((e) => e.id !== args.id);
      return null;
    });
    await act(async () => fireEvent.click(within(row("1")).getByRole("button", { name: "Xóa" })));
    expect(bridge.argsOf("glossary_delete")).toEqual([{ id: 1 }]);
    expect(rowIds()).toEqual(["2"]);
    bridge.fail("glossary_delete", "disk I/O error");
    await act(async () => fireEvent.click(within(row("2")).getByRole("button", { name: "Xóa" })));
    expect(toast()).toBe("Không xóa được: disk I/O error");
  });

  it("lists a shared file's terms as text, copies a snippet, and words its errors", async () => {
    await mount({
      glossary_team: { path: "/proj/glossary.yaml", project: "Acme <b>", terms: [{ ja: "<img src=x onerror=alert(1)>", vi: "ảnh", note: "", kind: "term" }], error: null },
    });
    expect(rowIds()).toEqual(["2", "1", "team-0"]);
    expect(document.querySelector("img")).toBeNull();
    expect(row("team-0").textContent).toContain("<img src=x onerror=alert(1)>");
    expect(within(row("team-0")).queryByRole("button")).toBeNull();
    expect(screen.getByText(/, 1 thuật ngữ\./)).toBeTruthy();
    await act(async () => fireEvent.click(within(row("1")).getByRole("button", { name: "Đề xuất vào glossary chung (sao chép YAML)" })));
    expect(bridge.argsOf("clipboard_write")).toEqual([{ text: '  - ja: "田中"\n    vi: "Tanaka"\n    note: "PM"\n    kind: person' }]);
    expect(toast()).toBe("Đã sao chép đoạn YAML, dán vào mục terms của file glossary chung");

    bridge.answer("glossary_team", { path: "/proj/glossary.yaml", project: "", terms: [], error: { kind: "not_found", detail: "" } });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Bỏ dùng" })));
    // Asked again only after the empty path was stored.
    expect(bridge.calls.findIndex((c) => c.cmd === "settings_set")).toBeLessThan(bridge.calls.map((c) => c.cmd).lastIndexOf("glossary_team"));
    expect(document.querySelector("[data-team-error]")?.textContent).toBe("Không đọc được glossary chung: Không tìm thấy file");
  });

  it("chooses the shared file through the dialog and asks for it after saving the path", async () => {
    await mount({ "plugin:dialog|open": "/home/u/team.yml" });
    const asked = bridge.argsOf("glossary_team").length;
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Chọn file..." })));
    expect(bridge.argsOf("plugin:dialog|open")).toEqual([
      { options: { title: "Chọn file glossary chung", filters: [{ name: "YAML", extensions: ["yaml", "yml"] }] } },
    ]);
    expect((bridge.argsOf("settings_set").at(-1)!.value as { glossaryPath: string }).glossaryPath).toBe("/home/u/team.yml");
    expect(bridge.argsOf("glossary_team")).toHaveLength(asked + 1);
  });

  it("says why the table is empty", async () => {
    await mount({ glossary_list: [] });
    expect(screen.getByText(/Chưa có thuật ngữ nào/)).toBeTruthy();
    await act(async () => fireEvent.click(within(screen.getByRole("radiogroup", { name: "Lọc loại" })).getByRole("radio", { name: "Người" })));
    expect(screen.getAllByText(/Chưa có người nào/).length).toBeGreaterThan(0);
    await act(async () => fireEvent.change(screen.getByRole("textbox", { name: "Tìm thuật ngữ, người" }), { target: { value: "zz" } }));
    expect(screen.getByText("Không có mục nào khớp")).toBeTruthy();
  });
});
