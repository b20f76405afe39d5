// The body of the cloud card in the AI settings: an invitation to sign in,
// or the signed-in account with what is left for today and a sign-out.

import { LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Button } from "../kit/kit";
import { useLanguage, useText } from "../state/store";
import { cloudLogout, cloudMe, cloudUsageText, translationsUsedUp, type CloudAccount } from "./cloud";
import { CloudCheck } from "./CloudCheck";

export function CloudCard({ onSignedIn }: { onSignedIn: (signedIn: boolean) => void }) {
  const t = useText();
  const language = useLanguage();
  const [account, setAccount] = useState<CloudAccount | null | undefined>(undefined);
  const [check, setCheck] = useState(0);
  const [checking, setChecking] = useState(false);
  const told = useRef(onSignedIn);
  told.current = onSignedIn;
  const alive = useRef(true);

  const ask = useCallback(() => {
    cloudMe().then(
      (a) => {
        if (!alive.current) return;
        setAccount(a);
        told.current(a !== null);
      },
      () => alive.current && setAccount((held) => (held === undefined ? null : held)),
    );
  }, []);

  useEffect(() => {
    alive.current = true;
    ask();
    return () => {
      alive.current = false;
    };
  }, [ask]);

  if (checking) {
    return (
      <CloudCheck
        key={check}
        makeDefault={false}
        onReady={(ok) => {
          if (!ok) return;
          setChecking(false);
          ask();
        }}
      />
    );
  }
  if (account === undefined) {
    return (
      <p role="status" className="flex items-center gap-2 text-[13px] text-ink-2">
        <LoaderCircle size={14} aria-hidden className="animate-spin text-accent motion-reduce:animate-none" />
        {t("Đang kiểm tra…", "確認中…")}
      </p>
    );
  }
  if (account === null) {
    return (
      <div className="flex flex-col items-start gap-3">
        <p className="text-[13px] text-ink-2">
          {t(
            "Dùng AI của Sorvane khi bạn không có tài khoản Claude hay ChatGPT. Đăng nhập bằng Google hoặc mã gửi qua email; mỗi ngày có một số lượt dịch và phút phụ đề.",
            "Claude や ChatGPT のアカウントがない場合に Sorvane のAIを使えます。Google またはメールのコードでログインすると、毎日決まった回数の翻訳と字幕の時間を使えます。",
          )}
        </p>
        <Button
          variant="accent"
          onClick={() => {
            setCheck((n) => n + 1);
            setChecking(true);
          }}
        >
          {t("Đăng nhập Sorvane", "Sorvane にログイン")}
        </Button>
      </div>
    );
  }
  const usedUp = translationsUsedUp(account);
  return (
    <div className="flex flex-col items-start gap-1.5">
      <p data-email className="text-[13.5px] font-medium text-ink">
        {account.email}
      </p>
      <p className={usedUp ? "text-[13px] text-warn" : "text-[13px] text-ink-2"}>{cloudUsageText(account, language)}</p>
      {usedUp && (
        <p className="text-[12px] text-ink-3">
          {t(
            "Ngày mai lại có lượt mới. Muốn dịch ngay thì dùng tài khoản Claude, ChatGPT hoặc API key.",
            "明日になると、また使えるようになります。すぐに翻訳するには Claude、ChatGPT のアカウントか APIキーをお使いください。",
          )}
        </p>
      )}
      <Button
        size="sm"
        className="mt-1"
        onClick={() =>
          cloudLogout().then(
            () => {
              if (!alive.current) return;
              setAccount(null);
              told.current(false);
            },
            () => {},
          )
        }
      >
        {t("Đăng xuất", "ログアウト")}
      </Button>
    </div>
  );
}
