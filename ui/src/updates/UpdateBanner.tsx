// The update strip above the main window's tabs and the small views it shares
// with the updates section: install progress and the "up to date" line.

import { CircleArrowUp, CircleCheck, LoaderCircle, X } from "lucide-react";
import { useState } from "react";
import { Button, pressable, SystemDetail } from "../kit/kit";
import { classNames } from "../util/classNames";
import { localeTag } from "../state/lang";
import { useLanguage, useText } from "../state/store";
import { isBusy, type InstallState, type UpdateStatus } from "./useUpdater";

/** Decimal units: "12.3 MB" from a million bytes on, else whole kilobytes. */
export function formatBytes(bytes: number): string {
  const n = Number.isFinite(bytes) && bytes > 0 ? bytes : 0;
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)} MB`;
  return `${Math.round(n / 1000)} KB`;
}

export function InstallProgress({ install }: { install: InstallState }) {
  const t = useText();
  if (install.phase === "idle") return null;
  if (install.phase === "error") {
    return (
      <p role="alert" className="text-[12.5px] text-bad">
        {t("Không cập nhật được", "アップデートできません")}: <SystemDetail>{install.message}</SystemDetail>
      </p>
    );
  }
  const known = install.phase === "downloading" && install.total !== null && install.total > 0;
  const share = known ? Math.min(100, (install.downloaded / (install.total as number)) * 100) : 0;
  return (
    <div role="status" className="flex flex-col gap-1.5">
      <div className="h-1.5 overflow-hidden rounded-full bg-subtle">
        <div
          data-progress-fill
          className={classNames(
            "h-full rounded-full bg-accent",
            known ? "transition-[width] duration-200 ease-out" : "w-1/3 animate-pulse motion-reduce:animate-none",
          )}
          style={known ? { width: `${share}%` } : undefined}
        />
      </div>
      <p className="text-[12px] text-ink-2">
        {install.phase === "installing"
          ? t("Đang cài, app sẽ tự mở lại…", "インストール中です。アプリは自動で再起動します…")
          : known
            ? `${t("Đang tải", "ダウンロード中")} ${formatBytes(install.downloaded)} / ${formatBytes(install.total as number)}`
            : `${t("Đang tải", "ダウンロード中")}…`}
      </p>
    </div>
  );
}

export function UpToDate({ status }: { status: UpdateStatus }) {
  const t = useText();
  const language = useLanguage();
  const time =
    status.checkedAt !== null
      ? new Date(status.checkedAt).toLocaleTimeString(localeTag(language), { hour: "2-digit", minute: "2-digit" })
      : null;
  return (
    <span className="inline-flex items-center gap-1.5 text-[13px] text-good">
      <CircleCheck size={15} aria-hidden />
      <span>
        {t("Đang dùng bản mới nhất", "最新バージョンです")}
        {time && <span className="text-ink-3"> {t(`(kiểm tra lúc ${time})`, `（${time} に確認）`)}</span>}
      </span>
    </span>
  );
}

export interface UpdateBannerProps {
  status: UpdateStatus | null;
  install: InstallState;
  onInstall: () => void;
}

export function UpdateBanner({ status, install, onInstall }: UpdateBannerProps) {
  const t = useText();
  const [dismissed, setDismissed] = useState<string | null>(null);
  const available = status?.available ?? null;
  if (!available || dismissed === available.version) return null;
  const busy = isBusy(install);
  return (
    <div data-update-banner className="flex shrink-0 items-center gap-3 border-b border-accent/25 bg-accent-soft px-5 py-2">
      <CircleArrowUp size={16} aria-hidden className="shrink-0 text-accent" />
      <div className="flex min-w-0 flex-1 flex-col">
        <p className="text-[13px] font-semibold text-ink">
          {t(`Có phiên bản mới ${available.version}`, `新しいバージョン ${available.version} があります`)}
        </p>
        {busy || install.phase === "error" ? (
          <div className="mt-1 max-w-[420px]">
            <InstallProgress install={install} />
          </div>
        ) : (
          available.notes !== "" && <p className="truncate text-[12.5px] text-ink-2">{available.notes}</p>
        )}
      </div>
      <Button size="sm" variant="primary" disabled={busy} onClick={onInstall}>
        {busy && <LoaderCircle size={14} aria-hidden className="animate-spin motion-reduce:animate-none" />}
        {t("Cập nhật và khởi động lại", "アップデートして再起動")}
      </Button>
      {!busy && (
        <button
          type="button"
          aria-label={t("Để sau", "後で")}
          title={t("Để sau", "後で")}
          onClick={() => setDismissed(available.version)}
          className={classNames("inline-flex size-7 items-center justify-center rounded-md text-ink-2 hover:bg-hover hover:text-ink", pressable)}
        >
          <X size={14} aria-hidden />
        </button>
      )}
    </div>
  );
}
