// The cloud account check: sign in, today's usage, and a test translation.

import { useEffect, useRef, useState } from "react";
import { testRoute, testReadyText } from "../accounts/accounts";
import { StepList, type StepRow } from "../accounts/StepList";
import { pickText } from "../util/text";
import { useStore } from "../state/store";
import { cloudLogin, cloudLoginCancel, cloudMe, cloudUsageText, translationsUsedUp, type CloudAccount } from "./cloud";

function initialRows(language: string): StepRow[] {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  return [
    { state: "running", text: t("Đang kiểm tra tài khoản Sorvane…", "Sorvane アカウントを確認しています…") },
    { state: "idle", text: t("Hiện ra khi bạn đăng nhập", "ログインすると表示されます") },
    { state: "idle", text: t("Tự chạy sau khi đăng nhập", "ログイン後に自動で実行します") },
  ];
}

export function CloudCheck({ onReady, makeDefault = true }: { onReady: (ok: boolean) => void; makeDefault?: boolean }) {
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const [retries, setRetries] = useState(0);
  const key = `${language}:${retries}`;
  const [held, setHeld] = useState<{ key: string; rows: StepRow[] }>({ key, rows: initialRows(language) });
  const ready = useRef(onReady);
  ready.current = onReady;
  const save = useRef(updateSettings);
  save.current = updateSettings;

  useEffect(() => {
    const t = (vi: string, ja: string) => pickText(language, vi, ja);
    let live = true;
    let rows = initialRows(language);
    const write = (i: number, row: StepRow) => {
      if (!live) return;
      rows = rows.map((r, j) => (j === i ? row : r));
      setHeld({ key, rows });
    };
    const fail = (i: number, text: string) => {
      write(i, { state: "fail", text, retry: { failure: null } });
      if (live) ready.current(false);
    };
    const me = () => cloudMe().catch((): CloudAccount | null => null);

    const run = async () => {
      let account = await me();
      if (!live) return;
      if (!account) {
        write(0, {
          state: "running",
          waiting: true,
          text: t("Mời bạn đăng nhập trên trang Sorvane vừa mở (Google hoặc email).", "開いた Sorvane のページでログインしてください（Google またはメール）。"),
        });
        try {
          await cloudLogin();
        } catch (e) {
          const error = String(e);
          if (live && error !== "cancelled") fail(0, t(`Chưa đăng nhập được: ${error}`, `ログインできませんでした: ${error}`));
          return;
        }
        if (!live) return;
        account = await me();
        if (!live) return;
        if (!account) {
          fail(0, t("Chưa đăng nhập được, thử lại.", "ログインできませんでした。もう一度お試しください。"));
          return;
        }
      }
      write(0, { state: "ok", text: t(`Đã đăng nhập: ${account.email}`, `ログイン中: ${account.email}`) });
      if (translationsUsedUp(account)) {
        fail(
          1,
          t(
            "Hôm nay đã dùng hết lượt dịch. Ngày mai dịch tiếp được; muốn dịch ngay thì dùng tài khoản Claude, ChatGPT hoặc API key.",
            "今日の翻訳回数を使い切りました。明日また翻訳できます。すぐに使うには Claude、ChatGPT のアカウントか APIキーをお使いください。",
          ),
        );
        return;
      }
      write(1, { state: "ok", text: cloudUsageText(account, language) });
      write(2, { state: "running", text: t("Đang tự dịch thử một câu…", "テスト翻訳をしています…") });
      const result = await testRoute("cloud", null);
      if (!live) return;
      if (!result.ok) {
        fail(
          2,
          result.errorKind === "daily_limit"
            ? t("Hôm nay đã dùng hết lượt dịch. Ngày mai dịch tiếp được.", "今日の翻訳回数を使い切りました。明日また翻訳できます。")
            : result.error || t("Không dịch được", "翻訳できませんでした"),
        );
        return;
      }
      write(2, { state: "ok", text: testReadyText(language, result) });
      if (makeDefault) void save.current({ aiProvider: "cloud" });
      ready.current(true);
    };
    void run();
    return () => {
      live = false;
      cloudLoginCancel();
    };
  }, [key, language]);

  const rows = held.key === key ? held.rows : initialRows(language);
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  return (
    <StepList
      titles={[t("Tài khoản Sorvane", "Sorvane アカウント"), t("Lượt dùng hôm nay", "今日の利用分"), t("Dịch thử", "テスト翻訳")]}
      rows={rows}
      report={false}
      onRetry={() => {
        ready.current(false);
        setRetries((n) => n + 1);
      }}
    />
  );
}
