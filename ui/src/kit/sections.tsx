// Content blocks of the popup and the views it shares: a section with a rule
// under it, a small upper-case heading, and a loading line.

import { LoaderCircle } from "lucide-react";
import type { HTMLAttributes, ReactNode } from "react";
import { classNames } from "../util/classNames";

export function Section({ className, children, ...rest }: HTMLAttributes<HTMLElement>) {
  return (
    <section className={classNames("border-b border-line px-4 py-3 last:border-b-0", className)} {...rest}>
      {children}
    </section>
  );
}

export function SectionHeading({ children, className }: { children?: ReactNode; className?: string }) {
  return (
    <div className={classNames("mb-1.5 text-[11.5px] font-semibold tracking-wide text-ink-3 uppercase", className)}>{children}</div>
  );
}

export function LoadingLine({ children }: { children?: ReactNode }) {
  return (
    <Section role="status" className="flex items-center gap-2">
      <LoaderCircle size={16} aria-hidden className="shrink-0 animate-spin text-accent motion-reduce:animate-none" />
      <span className="text-[14px] text-ink-2">{children}</span>
    </Section>
  );
}
