// The small report box under a failure: copy a description for support, send
// a problem report and show its number, and show the technical message.

import { Check, ChevronDown, ChevronUp, Copy, LoaderCircle, Send } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText } from "../bridge/bridge";
import { Button } from "../kit/kit";
import { classNames } from "../util/classNames";
import { useText } from "../state/store";
import { failureText, sendReport, type Failure } from "./report";

export interface FailureReportProps {
  failure: Failure;
  before?: ReactNode;
  details?: boolean;
  className?: string;
}

type ReportState = { state: "idle" } | { state: "sending" } | { state: "sent"; id: string } | { state: "failed"; error: string };

const COPIED_MS = 1600;

export function FailureReport({ failure, before, details = true, className }: FailureReportProps) {
  const t = useText();
  const [copied, setCopied] = useState(false);
  const [report, setReport] = useState<ReportState>({ state: "idle" });
  const [open, setOpen] = useState(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const message = failure.message.trim();

  const copy = () => {
    // The page's own clipboard: a copy for support is not a use of the app.
    failureText(failure)
      .then((text) => navigator.clipboard.writeText(text))
      .then(
        () => {
          if (!alive.current) return;
          setCopied(true);
          setTimeout(() => alive.current && setCopied(false), COPIED_MS);
        },
        () => {},
      );
  };

  const send = () => {
    setReport({ state: "sending" });
    sendReport(failure).then(
      (id) => alive.current && setReport({ state: "sent", id }),
      (e: unknown) => alive.current && setReport({ state: "failed", error: errorText(e) }),
    );
  };

  return (
    <div className={classNames("flex flex-col gap-2", className)} data-failure-report={failure.stage}>
      <div className="flex flex-wrap items-center gap-1.5">
        {before}
        <Button size="sm" onClick={copy} data-report="copy">
          {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />}
          {copied ? t("Đã sao chép", "コピーしました") : t("Sao chép thông tin lỗi", "エラー情報をコピー")}
        </Button>
        {report.state !== "sent" && (
          <Button size="sm" onClick={send} disabled={report.state === "sending"} data-report="send">
            {report.state === "sending" ? (
              <LoaderCircle size={14} aria-hidden className="animate-spin motion-reduce:animate-none" />
            ) : (
              <Send size={14} aria-hidden />
            )}
            {t("Gửi báo cáo", "報告を送信")}
          </Button>
        )}
        {details && message !== "" && (
          <Button size="sm" variant="ghost" aria-expanded={open} onClick={() => setOpen((o) => !o)} data-report="details">
            {open ? <ChevronUp size={14} aria-hidden /> : <ChevronDown size={14} aria-hidden />}
            {t("Chi tiết", "詳細")}
          </Button>
        )}
      </div>
      {details && open && message !== "" && (
        <pre
          data-report-details
          className="max-h-40 overflow-auto rounded-md border border-line bg-surface p-2 font-mono text-[12px] break-all whitespace-pre-wrap text-ink-2 select-text"
        >
          {message}
        </pre>
      )}
      {report.state === "sent" && (
        <p className="text-[12px] text-ink-2" data-report-sent>
          {t("Đã gửi báo cáo, mã ", "レポートを送信しました。番号 ")}
          <span className="font-mono font-semibold text-ink select-all">{report.id}</span>
          {t(". Khi cần hỗ trợ, hãy gửi kèm mã này.", "。お問い合わせの際はこの番号をお知らせください。")}
        </p>
      )}
      {report.state === "failed" && (
        <p className="text-[12px] text-bad" role="alert">
          {report.error}
        </p>
      )}
    </div>
  );
}
