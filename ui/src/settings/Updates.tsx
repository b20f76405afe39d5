// The section "updates": the running version, the automatic check, a newer
// version with its install button and progress, or the last check's state.

import { CircleArrowUp, LoaderCircle, RefreshCw } from "lucide-react";
import { Button, SystemDetail, Toggle } from "../kit/kit";
import { useStore, useText } from "../state/store";
import { InstallProgress, UpToDate } from "../updates/UpdateBanner";
import { isBusy, type Updater } from "../updates/useUpdater";
import { SettingsGroup, SettingsRow } from "./frame";

export function UpdatesSection({ updater }: { updater: Updater }) {
  const t = useText();
  const { settings, updateSettings } = useStore();
  const { status, checking, check, install, installNow } = updater;
  const busy = isBusy(install);
  const autoLabel = t("Tự kiểm tra cập nhật", "アップデートを自動で確認");
  return (
    <SettingsGroup
      title={t("Cập nhật", "アップデート")}
      hint={status ? t(`Phiên bản đang dùng: ${status.current}`, `現在のバージョン: ${status.current}`) : undefined}
    >
      {status && !status.configured ? (
        <SettingsRow
          label={t("Kiểm tra cập nhật", "アップデートの確認")}
          hint={t(
            "Bản cài này không có nguồn cập nhật. Hãy cài bản do team phát hành.",
            "このインストール版には更新元がありません。チームが配布する版をインストールしてください。",
          )}
        >
          <span className="text-[13px] text-ink-3">{t("Không có", "なし")}</span>
        </SettingsRow>
      ) : (
        [
          <SettingsRow
            key="auto"
            label={autoLabel}
            hint={t(
              "Sau khi mở app và mỗi 6 giờ. Chỉ cài khi bạn bấm cập nhật.",
              "起動後と6時間ごとに確認します。インストールはボタンを押したときだけです。",
            )}
          >
            <Toggle label={autoLabel} checked={settings.autoUpdateCheck} onChange={(v) => void updateSettings({ autoUpdateCheck: v })} />
          </SettingsRow>,
          status?.available ? (
            <div key="available" data-available className="flex flex-col gap-2.5 px-4 py-3">
              <div className="flex items-start gap-3">
                <CircleArrowUp size={18} aria-hidden className="shrink-0 text-accent" />
                {/* The button goes under the notes when both do not fit on one line. */}
                <div className="flex min-w-0 flex-1 flex-wrap items-start gap-x-3 gap-y-2">
                  <div className="min-w-0 flex-[1_1_12rem]">
                    <p className="text-[13.5px] font-semibold text-ink">
                      {t(`Có phiên bản mới ${status.available.version}`, `新しいバージョン ${status.available.version} があります`)}
                    </p>
                    {status.available.notes !== "" && (
                      <p className="mt-0.5 text-[12.5px] whitespace-pre-line text-ink-2">{status.available.notes}</p>
                    )}
                  </div>
                  <Button variant="primary" disabled={busy} onClick={installNow}>
                    {busy && <LoaderCircle size={14} aria-hidden className="animate-spin motion-reduce:animate-none" />}
                    {t("Cập nhật và khởi động lại", "アップデートして再起動")}
                  </Button>
                </div>
              </div>
              <InstallProgress install={install} />
            </div>
          ) : (
            <SettingsRow
              key="status"
              label={t("Trạng thái", "状態")}
              hint={
                status?.error ? (
                  <>
                    {t("Lần kiểm tra trước bị lỗi: ", "前回の確認でエラー: ")}
                    <SystemDetail>{status.error}</SystemDetail>
                  </>
                ) : undefined
              }
              hintText={status?.error ? t(`Lần kiểm tra trước bị lỗi: ${status.error}`, `前回の確認でエラー: ${status.error}`) : undefined}
            >
              <div className="flex items-center gap-3">
                {status && status.checkedAt !== null && !status.error && <UpToDate status={status} />}
                <Button disabled={checking} onClick={check}>
                  {checking ? (
                    <LoaderCircle size={14} aria-hidden className="animate-spin motion-reduce:animate-none" />
                  ) : (
                    <RefreshCw size={14} aria-hidden />
                  )}
                  {checking ? t("Đang kiểm tra…", "確認中…") : t("Kiểm tra ngay", "今すぐ確認")}
                </Button>
              </div>
            </SettingsRow>
          ),
        ]
      )}
    </SettingsGroup>
  );
}
