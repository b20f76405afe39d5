import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../bridge/fakeBridge";
import { StoreProvider } from "../state/store";
import { formatBytes, UpdateBanner } from "./UpdateBanner";
import { useUpdater, type Updater } from "./useUpdater";
import { UpdatesSection } from "../settings/Updates";

describe("formatBytes", () => {
  it.each([
    [0, "0 KB"],
    [499, "0 KB"],
    [500, "1 KB"],
    [999_999, "1000 KB"],
    [1_000_000, "1.0 MB"],
    [12_345_678, "12.3 MB"],
    [NaN, "0 KB"],
    [-5, "0 KB"],
  ])("%d bytes read %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

const status = (version: string | null, over: Record<string, unknown> = {}) => ({
  current: "1.0.0",
  configured: true,
  store: false,
  available: version ? { version, notes: "Faster <b>popup</b>", date: null } : null,
  checkedAt: null,
  error: null,
  ...over,
});

let bridge: FakeBridge;
let updater: Updater;

function Banner() {
  updater = useUpdater();
  return <UpdateBanner status={updater.status} install={updater.install} onInstall={updater.installNow} />;
}

async function mount(answers: Record<string, unknown>) {
  bridge = installFakeBridge("main", { settings_get: { language: "vi", onboarded: true }, ...answers });
  let view!: ReturnType<typeof render>;
  await act(async () => {
    view = render(
      <StoreProvider>
        <Banner />
      </StoreProvider>,
    );
  });
  return view;
}

afterEach(() => bridge?.uninstall());

describe("update banner and updater", () => {
  it("shows a found version with its notes as text, downloads with progress, then installs", async () => {
    await mount({ update_status: status("1.2.0") });
    expect(screen.getByText("Có phiên bản mới 1.2.0")).toBeTruthy();
    expect(screen.getByText("Faster <b>popup</b>")).toBeTruthy();
    bridge.hold("update_install");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Cập nhật và khởi động lại/ })));
    const channel = bridge.argsOf("update_install")[0].onEvent;
    // No total yet: a pulsing third and an ellipsis; no dismissing while busy.
    expect(screen.getByRole("status").textContent).toContain("Đang tải…");
    expect(screen.queryByRole("button", { name: "Để sau" })).toBeNull();
    expect((screen.getByRole("button", { name: /Cập nhật và khởi động lại/ }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => bridge.send(channel, { type: "progress", downloaded: 2_500_000, total: 10_000_000 }));
    expect(screen.getByRole("status").textContent).toContain("Đang tải 2.5 MB / 10.0 MB");
    expect((document.querySelector("[data-progress-fill]") as HTMLElement).style.width).toBe("25%");
    await act(async () => bridge.send(channel, { type: "progress", downloaded: 12_000_000, total: 10_000_000 }));
    expect((document.querySelector("[data-progress-fill]") as HTMLElement).style.width).toBe("100%");
    await act(async () => bridge.send(channel, { type: "installing" }));
    expect(screen.getByRole("status").textContent).toBe("Đang cài, app sẽ tự mở lại…");
  });

  it("shows a failed install and one started from the tray, and lets the user try again", async () => {
    await mount({ update_status: status("1.2.0") });
    bridge.fail("update_install", "signature mismatch");
    await act(async () => fireEvent.click(screen.getByRole("button", { name: /Cập nhật/ })));
    expect(screen.getByRole("alert").textContent).toBe("Không cập nhật được: signature mismatch");
    expect((screen.getByRole("button", { name: /Cập nhật/ }) as HTMLButtonElement).disabled).toBe(false);
    await act(async () => bridge.emit("update:failed", "disk full"));
    expect(screen.getByRole("alert").textContent).toBe("Không cập nhật được: disk full");
    // The system's own words are the detail under the translated title, never the title.
    const detail = screen.getByRole("alert").querySelector("[data-system-detail]");
    expect([detail?.textContent, detail?.getAttribute("lang")]).toEqual(["disk full", "en"]);
  });

  it("shows a failed check's system message as the detail under the translated title", async () => {
    bridge = installFakeBridge("main", {
      settings_get: { language: "ja", onboarded: true },
      update_status: status(null, { checkedAt: 5, error: "Could not resolve host: updates.example" }),
    });
    function Section() {
      return <UpdatesSection updater={useUpdater()} />;
    }
    await act(async () => {
      render(
        <StoreProvider>
          <Section />
        </StoreProvider>,
      );
    });
    const detail = screen.getByText("Could not resolve host: updates.example");
    expect(detail.getAttribute("lang")).toBe("en");
    expect(detail.parentElement?.textContent).toBe("前回の確認でエラー: Could not resolve host: updates.example");
  });

  it("stays dismissed for that version and comes back for a newer one", async () => {
    await mount({ update_status: status("1.2.0") });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Để sau" })));
    expect(document.querySelector("[data-update-banner]")).toBeNull();
    await act(async () => bridge.emit("update:status", status("1.2.0")));
    expect(document.querySelector("[data-update-banner]")).toBeNull();
    await act(async () => bridge.emit("update:status", status("1.3.0")));
    expect(screen.getByText("Có phiên bản mới 1.3.0")).toBeTruthy();
  });

  it("keeps the previous status when a check fails and takes a check's answer", async () => {
    await mount({ update_status: status(null) });
    bridge.fail("update_check", "offline");
    await act(async () => updater.check());
    expect(updater.checking).toBe(false);
    expect(updater.status?.current).toBe("1.0.0");
    bridge.answer("update_check", status("2.0.0", { checkedAt: 5 }));
    await act(async () => updater.check());
    expect(updater.status?.available?.version).toBe("2.0.0");
  });
});
