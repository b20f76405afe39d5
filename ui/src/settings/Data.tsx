// The section "data": how long the history stays, backup, restore and wipe,
// the usage statistics with this installation's id, and the help pages.

import { useEffect, useState } from "react";
import { errorText, invoke } from "../bridge/bridge";
import { platformName } from "../bridge/desktop";
import { Button, Segmented, Toggle } from "../kit/kit";
import { useMeetingRunning } from "../meetings/useMeetingRunning";
import { useStore, useText } from "../state/store";
import { SettingsGroup, SettingsRow } from "./frame";

export type PendingConfirm = "restore" | "wipe" | null;

export interface DataSectionProps {
  pending: PendingConfirm;
  setPending: (p: PendingConfirm) => void;
}

function InstallId() {
  const [id, setId] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    invoke<unknown>("telemetry_install_id").then(
      (v) => live && typeof v === "string" && v !== "" && setId(v),
      () => {},
    );
    return () => {
      live = false;
    };
  }, []);
  return <span className="font-mono text-[12px] text-ink-2 select-all">{id ?? "-"}</span>;
}

/**
 * What the user must read about restore or wipe: why it can't be used now,
 * or why it failed. Said in its row, where it was asked, and not only in a
 * toast, which a window over the main one could hide.
 */
function reason(held: string | undefined, failure: string | undefined) {
  if (!held && !failure) return undefined;
  return (
    <>
      {held && <p className="text-ink-2">{held}</p>}
      {failure && (
        <p role="alert" className="text-bad">
          {failure}
        </p>
      )}
    </>
  );
}

type Failed = { op: "restore" | "wipe"; text: string } | null;

export function DataSection({ pending, setPending }: DataSectionProps) {
  const t = useText();
  const { settings, updateSettings, showToast } = useStore();
  const keepLabel = t("Giữ lịch sử", "履歴の保存期間");
  const telemetryLabel = t("Gửi thống kê sử dụng", "利用統計を送信");
  const fail = (prefix: string) => (e: unknown) => showToast(`${prefix}: ${errorText(e)}`);
  // A restore or a wipe would replace the history a meeting is being filed in.
  const meeting = useMeetingRunning();
  const held = meeting ? t("Cuộc họp vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước.", "会議がまだ進行中です。先に会議字幕をオフにしてください。") : undefined;
  const [failed, setFailed] = useState<Failed>(null);
  useEffect(() => {
    if (meeting && pending !== null) setPending(null);
  }, [meeting, pending, setPending]);
  // A failure said under a row holds for the meeting state it came in: once
  // a meeting starts or ends it goes (a refusal because a meeting runs is
  // wrong once it has ended).
  useEffect(() => setFailed(null), [meeting]);
  const ask = (p: PendingConfirm) => {
    setFailed(null);
    setPending(p);
  };

  const backup = () =>
    invoke<unknown>("data_backup").then((path) => {
      if (typeof path === "string") showToast(t(`Đã sao lưu vào ${path}`, `${path} にバックアップしました`));
    }, fail(t("Không sao lưu được", "バックアップできません")));
  const restore = () => {
    setPending(null);
    invoke<unknown>("data_restore").then(
      (done) => {
        if (done === true) showToast(t("Đã khôi phục dữ liệu", "データを復元しました"));
      },
      (e) => setFailed({ op: "restore", text: `${t("Không khôi phục được", "復元できません")}: ${errorText(e)}` }),
    );
  };
  const wipe = () => {
    setPending(null);
    invoke("data_wipe").then(
      () => showToast(t("Đã xóa toàn bộ dữ liệu", "すべてのデータを削除しました")),
      (e) => setFailed({ op: "wipe", text: `${t("Không xóa được", "削除できません")}: ${errorText(e)}` }),
    );
  };
  const help = (page: "privacy" | "support") =>
    invoke("open_help_page", { page }).catch(fail(t("Không mở được trình duyệt", "ブラウザを開けません")));

  return (
    <>
      <SettingsGroup
        title={t("Dữ liệu", "データ")}
        hint={t(
          "Lịch sử dịch và glossary (thuật ngữ, người) nằm trên máy này, trong thư mục dữ liệu của app.",
          "翻訳履歴と用語集（用語・人物）はこのPCのアプリのデータフォルダーにあります。",
        )}
      >
        <SettingsRow
          label={keepLabel}
          hint={t(
            "Tin đã dịch và kết quả kiểm tra câu cũ hơn thời hạn này được tự xóa. App dùng các tin gần đây làm ngữ cảnh khi dịch.",
            "期間より古い翻訳済みメッセージと文章チェックの結果は自動で削除されます。最近のやり取りは翻訳の文脈に使われます。",
          )}
        >
          <Segmented
            label={keepLabel}
            value={String(settings.retentionMonths)}
            options={[
              { value: "0", label: t("Luôn giữ", "無期限") },
              { value: "3", label: t("3 tháng", "3か月") },
              { value: "6", label: t("6 tháng", "6か月") },
              { value: "12", label: t("1 năm", "1年") },
            ]}
            onChange={(v) => void updateSettings({ retentionMonths: Number(v) })}
          />
        </SettingsRow>
        <SettingsRow
          label={t("Sao lưu", "バックアップ")}
          hint={t(
            "Một file .db chứa toàn bộ lịch sử dịch, kết quả kiểm tra câu và glossary cá nhân (thuật ngữ, người).",
            "翻訳履歴、文章チェックの結果、個人用語集（用語・人物）をすべて含む .db ファイルです。",
          )}
        >
          <Button onClick={backup}>{t("Sao lưu...", "バックアップ…")}</Button>
        </SettingsRow>
        <SettingsRow
          label={t("Khôi phục", "復元")}
          hint={t("Thay toàn bộ dữ liệu hiện tại bằng một bản sao lưu.", "現在のデータをすべてバックアップの内容に置き換えます。")}
          note={reason(held, failed?.op === "restore" ? failed.text : undefined)}
        >
          {pending === "restore" && !meeting ? (
            <div className="flex gap-2">
              <Button onClick={() => setPending(null)}>{t("Hủy", "キャンセル")}</Button>
              <Button variant="primary" onClick={restore}>
                {t("Chọn file và thay dữ liệu", "ファイルを選んで置き換える")}
              </Button>
            </div>
          ) : (
            <Button onClick={() => ask("restore")} disabled={meeting}>
              {t("Khôi phục...", "復元…")}
            </Button>
          )}
        </SettingsRow>
        <SettingsRow
          label={t("Xóa toàn bộ dữ liệu", "すべてのデータを削除")}
          hint={t(
            "Xóa lịch sử dịch, kết quả kiểm tra câu và glossary cá nhân (thuật ngữ, người). Cài đặt được giữ lại. Không thể hoàn tác.",
            "翻訳履歴、文章チェックの結果、個人用語集（用語・人物）を削除します。設定は残ります。元に戻せません。",
          )}
          note={reason(held, failed?.op === "wipe" ? failed.text : undefined)}
        >
          {pending === "wipe" && !meeting ? (
            <div className="flex gap-2">
              <Button onClick={() => setPending(null)}>{t("Hủy", "キャンセル")}</Button>
              <Button variant="danger" onClick={wipe}>
                {t("Xác nhận xóa", "削除する")}
              </Button>
            </div>
          ) : (
            <Button className="text-bad" onClick={() => ask("wipe")} disabled={meeting}>
              {t("Xóa dữ liệu...", "データを削除…")}
            </Button>
          )}
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup
        title={t("Thống kê sử dụng", "利用統計")}
        hint={t(
          "Giúp tìm và sửa lỗi trên máy người dùng. Không bao giờ gửi nội dung bạn dịch, clipboard, tên cửa sổ hay tài khoản AI. Khi bạn đăng nhập Sorvane, thống kê và báo cáo lỗi gắn với tài khoản đó để hỗ trợ bạn; chưa đăng nhập thì ẩn danh.",
          "ユーザーのPCで起きた問題の発見と修正に役立てます。翻訳した内容、クリップボード、ウィンドウ名、AIアカウントは送信しません。Sorvane にログインしている間は、サポートのため統計とエラー報告がそのアカウントに結び付きます。ログインしていなければ匿名です。",
        )}
      >
        <SettingsRow
          label={telemetryLabel}
          hint={t(
            `Số lần dịch và số phút dùng mỗi ngày, tốc độ của AI, loại lỗi kèm mã lỗi đã lược bỏ thông tin cá nhân, phiên bản app và ${platformName}.`,
            `1日の翻訳回数と利用時間（分）、AIの速度、個人情報を除いたエラーの種類とコード、アプリと ${platformName} のバージョン。`,
          )}
        >
          <Toggle label={telemetryLabel} checked={settings.telemetry} onChange={(v) => void updateSettings({ telemetry: v })} />
        </SettingsRow>
        <SettingsRow
          label={t("Mã cài đặt", "インストールID")}
          hint={t(
            "Mã ngẫu nhiên gắn với thống kê của máy này. Gửi mã này nếu bạn muốn xóa dữ liệu đã gửi.",
            "このPCの統計に付く無作為のIDです。送信済みのデータの削除を希望する場合は、このIDをお知らせください。",
          )}
        >
          <InstallId />
        </SettingsRow>
      </SettingsGroup>
      <SettingsGroup title={t("Quyền riêng tư và hỗ trợ", "プライバシーとサポート")}>
        <SettingsRow
          label={t("Chính sách quyền riêng tư", "プライバシーポリシー")}
          hint={t(
            "Câu bạn dịch được gửi tới AI bạn chọn, bằng tài khoản của bạn; Sorvane không giữ bản nào ngoài máy này.",
            "翻訳する文は、あなたのアカウントで選んだ AI に送られます。Sorvane がこのPC以外に保存することはありません。",
          )}
        >
          <Button onClick={() => help("privacy")}>{t("Xem", "表示")}</Button>
        </SettingsRow>
        <SettingsRow
          label={t("Báo cáo nội dung không phù hợp", "不適切な内容を報告")}
          hint={t(
            "Bản dịch hoặc gợi ý do AI tạo ra có nội dung xúc phạm, sai lệch nguy hiểm? Gửi cho nhà phát triển.",
            "AI が作った翻訳や提案に不快な内容や危険な誤りがあれば、開発者にお知らせください。",
          )}
        >
          <Button onClick={() => help("support")}>{t("Báo cáo...", "報告…")}</Button>
        </SettingsRow>
      </SettingsGroup>
    </>
  );
}
