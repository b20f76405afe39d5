import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Button, IconButton, KeyCombo, Logo, Segmented, Toggle } from "./kit";

const caps = (container: HTMLElement) => [...container.querySelectorAll("kbd")].map((k) => k.textContent);

describe("kit", () => {
  it.each([
    ["Ctrl+Alt+Win+K", ["Ctrl", "Alt", "Super", "K"]],
    ["F8", ["F8"]],
    ["Ctrl+Shift++", ["Ctrl", "Shift", "+"]],
  ])("KeyCombo %s shows %j", (combo, expected) => {
    const { container } = render(<KeyCombo combo={combo} />);
    expect(caps(container)).toEqual(expected);
  });

  it("Button is a plain button unless asked to submit, and is inert when disabled", () => {
    const submit = vi.fn((e: Event) => e.preventDefault());
    const click = vi.fn();
    render(
      <form onSubmit={(e) => submit(e.nativeEvent)}>
        <Button onClick={click}>plain</Button>
        <Button type="submit">send</Button>
        <Button disabled onClick={click}>
          off
        </Button>
      </form>,
    );
    fireEvent.click(screen.getByText("plain"));
    expect(click).toHaveBeenCalledTimes(1);
    expect(submit).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("send"));
    expect(submit).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText("off"));
    expect(click).toHaveBeenCalledTimes(1);
  });

  it("IconButton is named and titled by its label", () => {
    render(<IconButton label="Đóng">x</IconButton>);
    expect(screen.getByRole("button", { name: "Đóng" }).getAttribute("title")).toBe("Đóng");
  });

  it("Segmented reports clicks and shows no choice for an unknown value", () => {
    const change = vi.fn();
    const options = [
      { value: "light", label: "Sáng" },
      { value: "dark", label: "Tối" },
    ];
    const { rerender } = render(<Segmented label="Giao diện" value="system" options={options} onChange={change} />);
    const group = screen.getByRole("radiogroup", { name: "Giao diện" });
    const radios = screen.getAllByRole("radio");
    expect(group.contains(radios[0])).toBe(true);
    expect(radios.map((r) => r.getAttribute("aria-checked"))).toEqual(["false", "false"]);
    expect(radios.map((r) => r.tabIndex)).toEqual([-1, -1]);
    rerender(<Segmented label="Giao diện" value="dark" options={options} onChange={change} />);
    expect(screen.getAllByRole("radio").map((r) => r.getAttribute("aria-checked"))).toEqual(["false", "true"]);
    fireEvent.click(screen.getByText("Tối"));
    fireEvent.click(screen.getByText("Sáng"));
    expect(change.mock.calls).toEqual([["dark"], ["light"]]);
  });

  it("Toggle asks for the opposite state and shows what it is given", () => {
    const change = vi.fn();
    render(<Toggle checked={false} onChange={change} label="Khởi động cùng máy" />);
    const sw = screen.getByRole("switch", { name: "Khởi động cùng máy" });
    fireEvent.click(sw);
    expect(change).toHaveBeenCalledWith(true);
    expect(sw.getAttribute("aria-checked")).toBe("false");
  });

  it("Logo is hidden from assistive technology", () => {
    const { container } = render(<Logo className="text-[24px]" />);
    const mark = container.querySelector("[data-logo]")!;
    expect(mark.getAttribute("aria-hidden")).toBe("true");
    expect(mark.textContent).toBe("あA");
  });
});
