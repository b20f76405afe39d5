// The box where the user pastes the code a tool's sign-in page shows.

import { ExternalLink, LoaderCircle } from "lucide-react";
import { useState } from "react";
import { Button, inputField } from "../kit/kit";
import { classNames } from "../util/classNames";
import { useText } from "../state/store";
import { reopenLoginPage, sendLoginCode } from "./accounts";

export interface Said {
  n: number;
  message: string;
}

export function LoginCodeBox({ name, said }: { name: string; said: Said | null }) {
  const t = useText();
  const [code, setCode] = useState("");
  const [state, setState] = useState<"idle" | "sending" | "sent" | "failed">("idle");
  const [sentAt, setSentAt] = useState(0);
  const rejected = state === "sent" && !!said && said.n > sentAt;
  const busy = state === "sending" || (state === "sent" && !rejected);

  const submit = () => {
    if (code.trim() === "" || busy) return;
    setState("sending");
    setSentAt(said?.n ?? 0);
    sendLoginCode(code).then(
      () => setState((s) => (s === "sending" ? "sent" : s)),
      () => setState("failed"),
    );
  };

  return (
    <div className="flex flex-col gap-1.5 text-[12.5px] text-ink-2" data-login-code>
      <p>
        {t(
          `Nếu sau khi đăng nhập, trang ${name} hiện một mã, hãy sao chép mã đó và dán vào đây.`,
          `ログイン後に ${name} のページにコードが表示された場合は、コピーしてここに貼り付けてください。`,
        )}
      </p>
      <form
        className="flex gap-1.5"
        onSubmit={(e) => {
          e.preventDefault();
          submit();
        }}
      >
        <input
          value={code}
          onChange={(e) => {
            setCode(e.target.value);
            setState((s) => (s === "sending" ? s : "idle"));
          }}
          disabled={busy}
          placeholder={t("Dán mã ở đây", "コードを貼り付け")}
          aria-label={t("Mã đăng nhập", "ログインコード")}
          spellCheck={false}
          autoComplete="off"
          className={classNames(inputField, "min-w-0 flex-1 font-mono placeholder:font-sans")}
        />
        <Button type="submit" size="sm" variant="accent" disabled={busy || code.trim() === ""}>
          {busy && <LoaderCircle size={14} aria-hidden className="animate-spin motion-reduce:animate-none" />}
          {t("Xác nhận", "確定")}
        </Button>
      </form>
      {busy && state === "sent" && <p>{t("Đang kiểm tra mã…", "コードを確認しています…")}</p>}
      {rejected && said && (
        <p className="text-bad">
          {/invalid code/i.test(said.message)
            ? t("Mã chưa đúng. Hãy sao chép đủ cả mã trên trang rồi dán lại.", "コードが正しくありません。ページのコードをすべてコピーして、もう一度貼り付けてください。")
            : said.message}
        </p>
      )}
      {state === "failed" && <p className="text-bad">{t("Không gửi được mã. Thử lại.", "コードを送信できませんでした。もう一度お試しください。")}</p>}
      <button type="button" onClick={() => reopenLoginPage().catch(() => {})} className="inline-flex items-center gap-1 self-start text-accent hover:underline">
        <ExternalLink size={12} aria-hidden />
        {t("Mở lại trang đăng nhập", "ログインページをもう一度開く")}
      </button>
    </div>
  );
}
