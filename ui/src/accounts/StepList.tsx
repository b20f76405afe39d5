// The three-row check list of an account check: each row a step with its
// icon, title and text, and what the user can do at that step.

import { Check, CircleAlert, LoaderCircle, RotateCw } from "lucide-react";
import type { ReactNode } from "react";
import { Button } from "../kit/kit";
import { classNames } from "../util/classNames";
import { FailureReport } from "../report/FailureReport";
import type { Failure } from "../report/report";
import { useText } from "../state/store";
import { LoginCodeBox, type Said } from "./LoginCodeBox";

export type StepState = "running" | "ok" | "fail" | "idle";

export interface StepRow {
  state: StepState;
  text: string;
  waiting?: boolean;
  askCode?: { said: Said | null };
  percent?: number | null;
  retry?: { failure: Failure | null };
  /** A button that moves the check on, drawn under the text. */
  action?: { label: string; run: () => void };
}

export function StepIcon({ state }: { state: StepState }) {
  switch (state) {
    case "running":
      return <LoaderCircle size={18} aria-hidden className="shrink-0 animate-spin text-accent motion-reduce:animate-none" />;
    case "ok":
      return (
        <span aria-hidden className="inline-flex size-[18px] shrink-0 items-center justify-center rounded-full bg-good text-white">
          <Check size={12} strokeWidth={3} />
        </span>
      );
    case "fail":
      return <CircleAlert size={18} aria-hidden className="shrink-0 text-bad" />;
    default:
      return <span aria-hidden className="inline-block size-[18px] shrink-0 rounded-full border-2 border-line" />;
  }
}

export interface StepListProps {
  titles: readonly string[];
  rows: readonly StepRow[];
  /** The account name for the code box. */
  account?: string;
  onRetry: () => void;
  /** Whether a failing row offers the failure report (tool checks) or only the retry button (cloud). */
  report?: boolean;
}

export function StepList({ titles, rows, account = "", onRetry, report = true }: StepListProps) {
  const t = useText();
  const retryButton: ReactNode = (
    <Button size="sm" onClick={onRetry}>
      <RotateCw size={13} aria-hidden />
      {t("Thử lại", "再試行")}
    </Button>
  );
  return (
    <ol data-steps className="divide-y divide-line rounded-lg border border-line bg-surface">
      {rows.map((row, i) => (
        <li key={i} data-step={i} data-state={row.state} className="flex gap-3 px-4 py-3">
          <StepIcon state={row.state} />
          <div className="flex min-w-0 flex-1 flex-col gap-1.5">
            <div className={classNames("text-[13.5px] font-medium", row.state === "idle" ? "text-ink-3" : "text-ink")}>{titles[i]}</div>
            <p
              className={classNames(
                "text-[12.5px] break-all",
                row.state === "fail" ? "text-bad" : row.waiting ? "font-semibold text-accent" : "text-ink-3",
              )}
            >
              {row.text}
              {typeof row.percent === "number" && ` ${Math.round(row.percent)}%`}
            </p>
            {row.state === "running" && row.percent !== undefined && (
              <div
                role="progressbar"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={typeof row.percent === "number" ? Math.round(row.percent) : undefined}
                className="h-1 w-64 overflow-hidden rounded-full bg-hover"
              >
                <div
                  className={classNames(
                    "h-full rounded-full bg-accent",
                    typeof row.percent === "number" ? "transition-[width] duration-200" : "w-1/3 animate-pulse motion-reduce:animate-none",
                  )}
                  style={typeof row.percent === "number" ? { width: `${row.percent}%` } : undefined}
                />
              </div>
            )}
            {row.action && (
              <Button size="sm" variant="primary" className="self-start" onClick={row.action.run}>
                {row.action.label}
              </Button>
            )}
            {row.askCode && <LoginCodeBox name={account} said={row.askCode.said} />}
            {row.waiting && !row.askCode && (
              <button type="button" onClick={onRetry} className="self-start text-[12.5px] text-accent hover:underline">
                {t("Không thấy trang đăng nhập? Mở lại", "ログインページが見つからない場合は、もう一度開く")}
              </button>
            )}
            {row.retry &&
              (report ? (
                <FailureReport
                  failure={row.retry.failure ?? { stage: "other", kind: "unknown", message: row.text }}
                  details={row.retry.failure?.stage === "onboarding_test" || row.retry.failure?.stage === "login"}
                  before={retryButton}
                />
              ) : (
                <div>{retryButton}</div>
              ))}
          </div>
        </li>
      ))}
    </ol>
  );
}
