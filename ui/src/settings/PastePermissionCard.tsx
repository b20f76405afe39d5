// On Wayland, the card that explains how answers reach the chat box and asks
// the desktop for permission to type into other windows.

import { Keyboard } from "lucide-react";
import { useState } from "react";
import { errorText } from "../bridge/bridge";
import { pasteAllow, pasteForget, usePasteAllowed, useHotkeyOwner } from "../bridge/desktop";
import { Button } from "../kit/kit";
import { pickText } from "../util/text";
import { useLanguage, useStore, useText } from "../state/store";

/** The toast of a refused paste permission, by the native error text. */
export function pasteAllowError(language: string, error: string): string {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  switch (error) {
    case "cancelled":
      return t("Chưa cho phép tự dán. Bạn có thể thử lại bất cứ lúc nào.", "自動貼り付けは許可されませんでした。いつでもやり直せます。");
    case "keyboard":
      return t("Cần bật Allow Remote Interaction trước khi bấm Share.", "「Share」の前に「Allow Remote Interaction」をオンにしてください。");
    case "not_remembered":
      return t(
        "Hệ thống này không nhớ quyền và sẽ hỏi lại mỗi lần dán, nên Sorvane không bật tự dán.",
        "このシステムは許可を記憶できず、貼り付けのたびに確認するため、自動貼り付けは使いません。",
      );
    case "unavailable":
      return t(
        "Hệ thống này không cho ứng dụng gõ phím (không có cổng RemoteDesktop).",
        "このシステムではアプリからのキー入力ができません（RemoteDesktop ポータルがありません）。",
      );
    default:
      return `${t("Không bật được tự dán", "自動貼り付けを有効にできません")}: ${error}`;
  }
}

export function PastePermissionCard() {
  const t = useText();
  const language = useLanguage();
  const { showToast } = useStore();
  const allowed = usePasteAllowed();
  const owner = useHotkeyOwner();
  const [busy, setBusy] = useState(false);

  const allow = () => {
    setBusy(true);
    pasteAllow().then(
      () => showToast(t("Sorvane sẽ tự dán bản dịch vào ô chat", "Sorvane が翻訳を入力欄に貼り付けます")),
      (e) => showToast(pasteAllowError(language, errorText(e))),
    ).finally(() => setBusy(false));
  };

  return (
    <div role="note" data-paste-card className="mt-2.5 flex gap-3 rounded-lg border border-accent/25 bg-accent-soft px-4 py-3">
      <Keyboard size={18} aria-hidden className="mt-0.5 shrink-0 text-accent" />
      <div className="flex min-w-0 flex-col text-[12.5px] leading-relaxed text-ink-2">
        <p className="text-[13.5px] font-semibold text-ink">
          {allowed
            ? t("Phiên Wayland: Sorvane tự dán bản dịch", "Wayland セッション: 翻訳は自動で貼り付け")
            : t("Phiên Wayland: dán bản dịch bằng Ctrl+V", "Wayland セッション: 翻訳は Ctrl+V で貼り付け")}
        </p>
        <p className="mt-0.5">
          {allowed
            ? t(
                "Bôi đen tin nhắn rồi nhấn phím tắt để dịch. Bản dịch cho ô chat được dán thẳng vào đó; lúc dán, thanh trên cùng hiện biểu tượng điều khiển từ xa vài giây.",
                "メッセージを選択してショートカットを押すと翻訳します。入力欄向けの翻訳はそのまま貼り付けられます。貼り付けの間、画面上部にリモート操作のアイコンが数秒表示されます。",
              )
            : t(
                "Bôi đen tin nhắn rồi nhấn phím tắt để dịch. Wayland chỉ cho ứng dụng gõ phím vào cửa sổ khác khi bạn cho phép, nên lúc này Sorvane sao chép bản dịch để bạn dán vào ô chat.",
                "メッセージを選択してショートカットを押すと翻訳します。Wayland では許可がないとほかのウィンドウに入力できないため、いまは翻訳をコピーします。入力欄に貼り付けてください。",
              )}
        </p>
        <div className="mt-2 flex flex-wrap items-center gap-x-3 gap-y-1.5">
          {allowed ? (
            <Button size="sm" onClick={() => pasteForget().catch(() => {})}>
              {t("Thôi tự dán", "自動貼り付けをやめる")}
            </Button>
          ) : (
            <>
              <Button size="sm" variant="primary" disabled={busy} onClick={allow}>
                {t("Cho phép tự dán vào ô chat", "入力欄への自動貼り付けを許可")}
              </Button>
              <span className="text-[12px] text-ink-3">
                {t(
                  "Hệ thống hỏi một lần: bật Allow Remote Interaction rồi bấm Share.",
                  "システムが一度だけ確認します。「Allow Remote Interaction」をオンにして「Share」を押してください。",
                )}
              </span>
            </>
          )}
        </div>
        {owner === "gnome" && (
          <p className="mt-2">
            {t("Phím tắt cũng có trong", "ショートカットは")}{" "}
            <b className="font-semibold text-ink">{t("Cài đặt > Bàn phím > Phím tắt tùy chỉnh", "設定 > キーボード > カスタムショートカット")}</b>{" "}
            {t("của hệ thống.", "にも登録されます。")}
          </p>
        )}
        {owner === "portal" && (
          <p className="mt-2">
            {t(
              "Lần đầu, hệ thống hỏi bạn có cho Sorvane dùng phím tắt không: chọn Thêm (Add).",
              "初回は、Sorvane にショートカットを使わせるかシステムが確認します。「追加」を選んでください。",
            )}
          </p>
        )}
        <p className="mt-1">
          {t(
            "Thanh thao tác khi bôi đen bằng chuột cần phiên X11: trên Ubuntu 24.04, đăng xuất, bấm biểu tượng bánh răng ở màn hình đăng nhập, chọn",
            "マウスで選択したときのツールバーには X11 セッションが必要です。Ubuntu 24.04 ではログアウトし、ログイン画面の歯車アイコンから",
          )}{" "}
          <b className="font-semibold text-ink">Ubuntu on Xorg</b>{" "}
          {t("rồi đăng nhập lại.", "を選んでログインし直してください。")}
        </p>
      </div>
    </div>
  );
}
