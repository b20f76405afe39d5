import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { StoreProvider, useStore, type Store } from "../state/store";
import WritingTab from "./WritingTab";

let bridge: FakeBridge;
let store: Store;
function Probe() {
  store = useStore();
  return null;
}

const stats = (lang: string, reviews: number, over: Record<string, unknown> = {}) => ({ lang, reviews, clean: 0, kinds: [], repeated: [], recent: [], ...over });
const ja = stats("ja", 3, {
  clean: 2,
  kinds: [
    { kind: "politeness", count: 4 },
    { kind: "grammar", count: 1 },
  ],
  repeated: [{ kind: "politeness", wrong: "です", fix: "でございます", count: 2 }],
  recent: [
    { kind: "grammar", wrong: "", fix: "を", explanation: "", createdAt: Date.now() - 90_000 },
    { kind: "other", wrong: "", fix: "", explanation: "Chỉ có giải thích", createdAt: Date.now() },
  ],
});

async function mount(answers: Record<string, unknown> = {}) {
  bridge = installFakeBridge("main", {
    settings_get: { language: "vi", onboarded: true },
    writing_stats: { languages: [ja, stats("vi", 0)] },
    writing_advice_get: null,
    ...answers,
  });
  await act(async () => {
    render(
      <StoreProvider>
        <Probe />
        <WritingTab />
      </StoreProvider>,
    );
  });
  await act(async () => {});
}

afterEach(() => bridge?.uninstall());

describe("writing tab", () => {
  it("shows the figures of the partner language and asks by period", async () => {
    await mount();
    expect(bridge.argsOf("writing_stats")).toEqual([{ days: 90 }]);
    const lang = screen.getByRole("radiogroup", { name: "Ngôn ngữ của câu" });
    expect(within(lang).getByRole("radio", { checked: true }).textContent).toBe("Tiếng Nhật");
    expect(document.querySelector('[data-figure="1"]')?.textContent).toBe("Không cần sửa67%2 / 3 câu");
    expect(document.querySelector('[data-figure="2"]')?.textContent).toBe("Lỗi đã ghi nhận5");
    // A fix without a wrong text has no arrow; an entry with neither shows only its explanation.
    expect(screen.queryAllByRole("img", { name: "sửa thành" })).toHaveLength(1);
    expect(screen.getByText("Chỉ có giải thích")).toBeTruthy();

    const period = screen.getByRole("radiogroup", { name: "Khoảng thời gian" });
    await act(async () => fireEvent.click(within(period).getByRole("radio", { name: "Tất cả" })));
    await act(async () => fireEvent.click(within(period).getByRole("radio", { name: "30 ngày" })));
    expect(bridge.argsOf("writing_stats").slice(1)).toEqual([{ days: null }, { days: 30 }]);

    await act(async () => fireEvent.click(within(lang).getByRole("radio", { name: "Tiếng Việt" })));
    expect(screen.getByText("Chưa kiểm tra câu tiếng Việt nào")).toBeTruthy();
  });

  it("keeps the analysis loading through a history change, then shows the advice", async () => {
    await mount();
    const held = bridge.hold("writing_advice_make");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Phân tích lỗi của tôi" })));
    expect(screen.getByRole("status").textContent).toBe("Đang phân tích…");
    const reads = bridge.argsOf("writing_advice_get").length;
    await act(async () => bridge.emit("history:changed", null));
    await act(async () => {});
    expect(bridge.argsOf("writing_stats")).toHaveLength(2);
    expect(bridge.argsOf("writing_advice_get").length).toBeGreaterThan(reads);
    expect(screen.getByRole("status").textContent).toBe("Đang phân tích…");
    await act(async () =>
      held[0].resolve({ items: [{ title: "Kính ngữ", advice: "Dùng でございます <b>", example: "" }], createdAt: Date.now() - 45 * 86_400_000, stale: false }),
    );
    expect(screen.getByText("Dùng でございます <b>")).toBeTruthy();
    expect(screen.getByText("Phân tích tháng trước. Mỗi lần phân tích dùng một lượt AI.")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Làm mới" })).toBeTruthy();
  });

  it("keeps the former advice when an analysis fails, and toasts a failed load", async () => {
    await mount({ writing_advice_get: { items: [{ title: "T", advice: "A", example: "E" }], createdAt: Date.now(), stale: true } });
    expect(screen.getByText("Có lỗi mới từ lần phân tích trước, bấm Làm mới để cập nhật.")).toBeTruthy();
    bridge.fail("writing_advice_make", "AI không trả lời");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Làm mới" })));
    expect(screen.getByRole("alert").textContent).toBe("Không phân tích được: AI không trả lời");
    expect(screen.getByText("T")).toBeTruthy();
    bridge.fail("writing_stats", "database is locked");
    await act(async () => bridge.emit("history:changed", null));
    expect(store.toast?.text).toBe("Không đọc được thống kê: database is locked");
    expect(document.querySelector('[data-figure="0"]')?.textContent).toBe("Câu đã kiểm tra3");
  });

  it("disables the analysis without recorded mistakes", async () => {
    await mount({ writing_stats: { languages: [stats("ja", 2, { clean: 2 })] } });
    expect((screen.getByRole("button", { name: "Phân tích lỗi của tôi" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("Cần có lỗi được ghi nhận để AI phân tích.")).toBeTruthy();
  });
});
