// The check of a command-line tool: find it (or install it once the user
// asks), sign in when needed, and prove the route with a test translation.

import { useEffect, useRef, useState } from "react";
import { useStore } from "../state/store";
import { pickText } from "../util/text";
import type { Failure } from "../report/report";
import {
  accountStatus,
  cancelSignIn,
  cliTools,
  installTool,
  signIn,
  signInErrorText,
  testErrorText,
  testReadyText,
  testRoute,
  unknownStatus,
  type AccountStatus,
  type ToolAccount,
} from "./accounts";
import { StepList, type StepRow } from "./StepList";

/** How long a sign-in may stay silent before the page says where to look. */
export const SIGN_IN_HINT_MS = 900;

export interface AccountCheckProps {
  account: ToolAccount;
  onReady: (ok: boolean) => void;
  makeDefault?: boolean;
}

function initialRows(language: string, tool: string): StepRow[] {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  return [
    { state: "running", text: t(`Đang tìm ${tool}…`, `${tool} を探しています…`) },
    { state: "idle", text: t("Chờ bước trên", "前の手順を待っています") },
    { state: "idle", text: t("Tự chạy sau khi đăng nhập", "ログイン後に自動で実行します") },
  ];
}

export default function AccountCheck({ account, onReady, makeDefault = true }: AccountCheckProps) {
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const info = cliTools[account];
  const [retries, setRetries] = useState(0);
  const key = `${account}:${language}:${retries}`;
  const [held, setHeld] = useState<{ key: string; rows: StepRow[] }>({ key, rows: initialRows(language, info.tool) });
  const ready = useRef(onReady);
  ready.current = onReady;
  const save = useRef(updateSettings);
  save.current = updateSettings;
  const installGate = useRef<(() => void) | null>(null);

  useEffect(() => {
    const t = (vi: string, ja: string) => pickText(language, vi, ja);
    const { tool, name, maker, provider } = info;
    let live = true;
    let rows = initialRows(language, tool);
    const write = (i: number, row: StepRow) => {
      if (!live) return;
      rows = rows.map((r, j) => (j === i ? row : r));
      setHeld({ key, rows });
    };
    const fail = (i: number, text: string, failure: Failure | null) => {
      write(i, { state: "fail", text, retry: { failure } });
      if (live) ready.current(false);
    };
    const signedInText = t(`Đã đăng nhập bằng tài khoản ${name} của bạn`, `ご自身の ${name} アカウントでログインしています`);
    const status = () => accountStatus(account).catch((): AccountStatus => unknownStatus);

    const runSignIn = async (): Promise<boolean> => {
      const invite = t(`Mời bạn đăng nhập ${name} trên trình duyệt vừa mở.`, `開いたブラウザで ${name} にログインしてください。`);
      write(1, { state: "running", text: t(`Chưa đăng nhập. Đang mở trang đăng nhập ${name}…`, `未ログインです。${name} のログインページを開いています…`) });
      let heard = false;
      let saidCount = 0;
      const timer = setTimeout(() => {
        if (!heard) write(1, { state: "running", waiting: true, text: invite });
      }, SIGN_IN_HINT_MS);
      try {
        await signIn(account, (e) => {
          heard = true;
          const said = e.kind === "said" ? { n: ++saidCount, message: e.message } : null;
          // A "code" event carries no line; keep the last one the box has seen.
          write(1, { state: "running", waiting: true, text: invite, askCode: { said: said ?? (rows[1].askCode?.said ?? null) } });
        });
        write(1, { state: "ok", text: signedInText });
        return true;
      } catch (e) {
        const error = String(e);
        if (live && error !== "cancelled") {
          fail(1, signInErrorText(language, error), { stage: "login", kind: "login", message: error });
        }
        return false;
      } finally {
        clearTimeout(timer);
      }
    };

    const run = async () => {
      let st = await status();
      if (!live) return;
      let installed = false;
      if (!st.installed) {
        // Nothing is downloaded or run until the user asks for it.
        write(0, {
          state: "idle",
          text: t(`Máy chưa có ${tool}. Sorvane sẽ tải và cài bản chính hãng của ${maker}.`, `${tool} がありません。${maker} 公式版をダウンロードしてインストールします。`),
          action: { label: t(`Cài ${tool}`, `${tool} をインストール`), run: () => installGate.current?.() },
        });
        ready.current(false);
        await new Promise<void>((go) => (installGate.current = go));
        installGate.current = null;
        if (!live) return;
        const installing = t(`Máy chưa có ${tool}, đang tự tải và cài bản chính hãng…`, `${tool} がないため、公式版をダウンロードしてインストールしています…`);
        write(0, { state: "running", text: installing, percent: null });
        try {
          await installTool(account, (percent) => write(0, { state: "running", text: installing, percent }));
        } catch (e) {
          const error = String(e);
          fail(0, t(`Không cài được ${tool}: ${error}`, `${tool} をインストールできませんでした: ${error}`), { stage: "install_tool", kind: "install", message: error });
          return;
        }
        if (!live) return;
        st = await status();
        if (!live) return;
        if (!st.installed) {
          fail(0, t(`Đã cài nhưng chưa chạy được ${tool}.`, `${tool} をインストールしましたが、起動できません。`), null);
          return;
        }
        installed = true;
      }
      const version = st.version ?? "";
      write(0, {
        state: "ok",
        text: installed
          ? t(`Đã cài ${tool} ${version}, bản chính hãng của ${maker}`, `${maker} 公式の ${tool} ${version} をインストールしました`)
          : t(`Đã có ${tool} ${version} trên máy`, `このPCに ${tool} ${version} があります`),
      });
      let signedIn = false;
      if (st.loggedIn !== true) {
        if (!(await runSignIn()) || !live) return;
        signedIn = true;
      } else {
        write(1, { state: "running", text: t("Đang kiểm tra đăng nhập…", "ログインを確認しています…") });
      }
      for (;;) {
        write(2, { state: "running", text: t("Đang tự dịch thử một câu…", "テスト翻訳をしています…") });
        const result = await testRoute(provider, null);
        if (!live) return;
        if (result.ok) {
          write(1, { state: "ok", text: signedInText });
          write(2, { state: "ok", text: testReadyText(language, result) });
          if (makeDefault) void save.current({ aiProvider: provider });
          ready.current(true);
          return;
        }
        if (result.errorKind === "not_logged_in" && !signedIn) {
          write(2, { state: "idle", text: t("Tự chạy sau khi đăng nhập", "ログイン後に自動で実行します") });
          if (!(await runSignIn()) || !live) return;
          signedIn = true;
          continue;
        }
        write(1, { state: "ok", text: signedInText });
        fail(2, testErrorText(language, name, result.errorKind, result.error), {
          stage: "onboarding_test",
          kind: result.errorKind ?? "cli",
          message: result.error ?? "",
        });
        return;
      }
    };
    void run();
    return () => {
      live = false;
      installGate.current = null;
      cancelSignIn();
    };
    // The run's key is the account, the language and the retry counter.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  const rows = held.key === key ? held.rows : initialRows(language, info.tool);
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  const titles = [
    t(`${info.tool} trên máy`, `このPCの ${info.tool}`),
    t(`Tài khoản ${info.name}`, `${info.name} アカウント`),
    t("Dịch thử", "テスト翻訳"),
  ];
  return (
    <StepList
      titles={titles}
      rows={rows}
      account={info.name}
      onRetry={() => {
        ready.current(false);
        setRetries((n) => n + 1);
      }}
    />
  );
}
