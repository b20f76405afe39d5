// The small set of controls every page draws from. Looks are written only in
// colour roles, radii and motion of the style sheet, so both themes follow.

import { useLayoutEffect, useRef, useState, type ButtonHTMLAttributes, type ReactNode } from "react";
import { modifierLabel } from "../bridge/desktop";
import { classNames } from "../util/classNames";

/** Interactive controls: colour and press transitions, keyboard focus ring. */
export const pressable = [
  "transition-[background-color,border-color,color,transform,scale] duration-150 ease-out",
  "not-disabled:active:scale-[.98]",
  "focus-visible:outline-2 focus-visible:outline-offset-1 focus-visible:outline-accent",
  "motion-reduce:transition-none motion-reduce:not-disabled:active:scale-100",
].join(" ");

/** Text input fields. */
export const inputField = [
  "h-8 rounded-md border border-line bg-surface px-2.5 text-[13px] text-ink placeholder:text-ink-3",
  "focus:border-accent focus:outline-none focus-visible:outline-none",
].join(" ");

export type ButtonVariant = "primary" | "secondary" | "ghost" | "accent" | "danger";
export type ButtonSize = "sm" | "md";

const buttonBase =
  "inline-flex shrink-0 items-center justify-center gap-1.5 rounded-md whitespace-nowrap disabled:cursor-not-allowed disabled:opacity-50";

const buttonSizes: Record<ButtonSize, string> = {
  sm: "h-7 px-2.5 text-[12.5px]",
  md: "h-8 px-3 text-[13px]",
};

const buttonVariants: Record<ButtonVariant, string> = {
  secondary: "border border-line bg-surface hover:bg-hover font-medium text-ink",
  primary: "border border-line bg-surface hover:bg-hover font-semibold text-ink",
  danger: "border border-line bg-surface hover:bg-hover font-medium text-bad",
  ghost: "hover:bg-hover hover:text-ink font-medium text-ink-2",
  accent: "border border-accent bg-accent hover:border-accent-hover hover:bg-accent-hover font-semibold text-on-accent",
};

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
}

export function Button({ variant = "secondary", size = "md", className, children, ...rest }: ButtonProps) {
  return (
    <button
      type="button"
      className={classNames(buttonBase, pressable, buttonSizes[size], buttonVariants[variant], className)}
      {...rest}
    >
      {children}
    </button>
  );
}

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  active?: boolean;
}

export function IconButton({ label, active = false, className, children, ...rest }: IconButtonProps) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      className={classNames(
        "inline-flex size-7 shrink-0 items-center justify-center rounded-md",
        pressable,
        active ? "bg-accent-soft text-accent" : "text-ink-2 hover:bg-hover hover:text-ink",
        className,
      )}
      {...rest}
    >
      {children}
    </button>
  );
}

export function Kbd({ children, className }: { children?: ReactNode; className?: string }) {
  return (
    <kbd
      className={classNames(
        "inline-flex h-[18px] min-w-[18px] items-center justify-center rounded-sm border border-line-strong bg-subtle px-1",
        "font-sans text-[11px] leading-none font-medium text-ink-2",
        className,
      )}
    >
      {children}
    </kbd>
  );
}

/** The parts of a key-combination text; a trailing "+" key stays a key. */
export function comboParts(combo: string): string[] {
  if (combo === "+") return ["+"];
  if (combo.endsWith("++")) return [...combo.slice(0, -2).split("+"), "+"];
  return combo.split("+");
}

export function KeyCombo({ combo }: { combo: string }) {
  return (
    <span className="inline-flex items-center gap-0.5">
      {comboParts(combo).map((part, i) => (
        <Kbd key={i}>{modifierLabel(part)}</Kbd>
      ))}
    </span>
  );
}

export interface SegmentedOption {
  value: string;
  label: ReactNode;
  /** The language of the label, where it is not the page's (a language's own name). */
  lang?: string;
}

export interface SegmentedProps {
  value?: string;
  options: readonly SegmentedOption[];
  onChange?: (value: string) => void;
  label?: string;
}

export function Segmented({ value, options, onChange, label }: SegmentedProps) {
  return (
    <div role="radiogroup" aria-label={label} className="inline-flex rounded-md border border-line bg-subtle p-0.5">
      {options.map((o) => {
        const selected = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={selected}
            lang={o.lang}
            tabIndex={-1}
            onClick={() => onChange?.(o.value)}
            className={classNames(
              "h-6 rounded-[5px] px-2 text-[12.5px] font-medium whitespace-nowrap transition-colors",
              selected ? "bg-surface text-ink shadow-segment" : "text-ink-2 hover:text-ink",
            )}
          >
            {o.label}
          </button>
        );
      })}
    </div>
  );
}

export interface ToggleProps {
  checked?: boolean;
  onChange?: (checked: boolean) => void;
  label?: string;
}

export function Toggle({ checked = false, onChange, label }: ToggleProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      onClick={() => onChange?.(!checked)}
      className={classNames(
        "relative inline-flex h-5 w-9 shrink-0 rounded-full border transition-colors",
        checked ? "border-accent bg-accent" : "border-line-strong bg-subtle",
      )}
    >
      <span
        className={classNames(
          "absolute top-1/2 size-3.5 -translate-y-1/2 rounded-full transition-all",
          checked ? "left-[18px] bg-on-accent" : "left-0.5 bg-ink-2",
        )}
      />
    </button>
  );
}

/**
 * A message of the system passed on as it came (often English, from a library
 * or a server): shown on a line of its own, small and monospaced, under the
 * translated text that says what failed.
 */
export function SystemDetail({ children }: { children: ReactNode }) {
  return (
    <span lang="en" data-system-detail className="mt-0.5 block font-mono text-[11.5px] break-all whitespace-pre-wrap">
      {children}
    </span>
  );
}

/**
 * The application mark, in the theme's accent colours: a square as tall as
 * the font size `className` gives it, its letters in the pages' own Japanese
 * and sans-serif faces. It is drawn in HTML, not SVG: a first frame lays out
 * text in SVG far later.
 */
export function Logo({ className }: { className?: string }) {
  return (
    <span
      aria-hidden="true"
      data-logo
      className={classNames("relative inline-block size-[1em] shrink-0 rounded-[.25em] bg-accent font-bold text-on-accent", className)}
    >
      {/* On a grid of 32 to the side: "あ" 14 high from (7, 21) and "A" 10 high from (19, 26), by their
          baselines; each letter's offsets are in its own size. */}
      <span className="absolute top-[.62em] left-[.5em] font-ja text-[.4375em] leading-none">あ</span>
      <span className="absolute top-[1.75em] left-[1.9em] text-[.3125em] leading-none opacity-80">A</span>
    </span>
  );
}

/**
 * Functions that keep their identity for the component's whole life and
 * always call the latest of `handlers`: parts drawn by `memo` components can
 * take them without being drawn again each time the handlers are made anew.
 * The set of names must not change between renders.
 */
export function useLatestHandlers<T extends Record<string, (...args: never[]) => unknown>>(handlers: T): T {
  const latest = useRef(handlers);
  useLayoutEffect(() => {
    latest.current = handlers;
  });
  const [stable] = useState(
    () => Object.fromEntries(Object.keys(handlers).map((name) => [name, (...args: never[]) => latest.current[name](...args)])) as T,
  );
  return stable;
}
