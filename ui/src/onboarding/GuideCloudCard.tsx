// The free cloud plan on the guide's first page: what it offers, the sign-in
// (with Google, or by e-mail where the plan allows it) and the test
// translation that makes the cloud the AI way.

import { Check, CircleAlert, LoaderCircle } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { testRoute } from "../accounts/accounts";
import { cloudLogin, cloudLoginCancel, cloudMe, cloudPlan, cloudPlanDefaults, type CloudAccount, type CloudPlan } from "../cloud/cloud";
import { Button, Logo } from "../kit/kit";
import { keyErrorText } from "../state/providers";
import { pickText } from "../util/text";
import { useStore, useText } from "../state/store";
import { Pieces } from "./GuideHeader";
import { planFootNote, planItems } from "./plan";

type Via = "google" | "page";

/** A failure message, worded in whichever language is shown when it is drawn. */
type Message = (language: string) => string;

export type CloudStatus =
  | { kind: "idle" }
  | { kind: "signing-in"; via: Via }
  | { kind: "testing" }
  | { kind: "failed"; message: Message };

/** The monochrome Google mark, drawn in the text colour of its button. */
function GoogleMark() {
  return (
    <svg aria-hidden="true" width={15} height={15} viewBox="0 0 24 24" fill="currentColor">
      <path d="M21.35 11.1H12v3.2h5.35c-.5 2.5-2.6 3.9-5.35 3.9a6.2 6.2 0 1 1 0-12.4c1.5 0 2.9.55 3.95 1.45l2.4-2.4A9.6 9.6 0 0 0 12 2.4a9.6 9.6 0 1 0 0 19.2c5.5 0 9.5-3.9 9.5-9.4 0-.4 0-.75-.15-1.1z" />
    </svg>
  );
}

export function GuideCloudCard({ meetings, onCloudReady }: { meetings: boolean; onCloudReady: () => void }) {
  const t = useText();
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const [plan, setPlan] = useState<CloudPlan>(cloudPlanDefaults);
  const [account, setAccount] = useState<CloudAccount | null>(null);
  const [status, setStatus] = useState<CloudStatus>({ kind: "idle" });
  const alive = useRef(true);
  // Only the newest sign-in and the newest test may change the card: a
  // reopened sign-in ends the one before it with "cancelled".
  const login = useRef(0);
  const test = useRef(0);
  const ready = useRef(onCloudReady);
  ready.current = onCloudReady;
  const save = useRef(updateSettings);
  save.current = updateSettings;

  useEffect(() => {
    alive.current = true;
    cloudPlan().then((p) => alive.current && setPlan(p));
    cloudMe().then(
      (a) => alive.current && a && setAccount(a),
      () => {},
    );
    return () => {
      alive.current = false;
      cloudLoginCancel();
    };
  }, []);

  const runTest = useCallback(() => {
    const seq = ++test.current;
    login.current++;
    setStatus({ kind: "testing" });
    void testRoute("cloud", null).then((r) => {
      if (!alive.current || seq !== test.current) return;
      if (!r.ok) {
        const message: Message =
          r.errorKind === "daily_limit"
            ? (l) =>
                pickText(
                  l,
                  "Hôm nay đã dùng hết lượt dịch của tài khoản này. Ngày mai dịch tiếp được, hoặc dùng API key ngay.",
                  "このアカウントの今日の翻訳回数は使い切りました。明日また使えます。すぐに使うには APIキーをお使いください。",
                )
            : (l) => keyErrorText(l, r.errorKind) + (r.error ? `: ${r.error}` : "");
        setStatus({ kind: "failed", message });
        return;
      }
      void save.current({ aiProvider: "cloud" });
      ready.current();
    });
  }, []);

  const signIn = (via: Via) => {
    const seq = ++login.current;
    test.current++;
    setStatus({ kind: "signing-in", via });
    const current = () => alive.current && seq === login.current;
    cloudLogin(via === "google" ? "google" : null).then(
      async () => {
        if (!current()) return;
        const found = await cloudMe().catch(() => null);
        if (!current()) return;
        if (!found) {
          setStatus({ kind: "failed", message: (l) => pickText(l, "Chưa đăng nhập được, thử lại.", "ログインできませんでした。もう一度お試しください。") });
          return;
        }
        setAccount(found);
        runTest();
      },
      (e: string) => {
        if (!current()) return;
        if (e === "cancelled") setStatus({ kind: "idle" });
        else setStatus({ kind: "failed", message: (l) => pickText(l, `Chưa đăng nhập được: ${e}`, `ログインできませんでした: ${e}`) });
      },
    );
  };

  const cancel = () => {
    login.current++;
    cloudLoginCancel();
    setStatus({ kind: "idle" });
  };

  const busy = status.kind === "signing-in" || status.kind === "testing";
  const wide = "h-9 px-4";

  return (
    <section
      aria-label={t("Gói Free", "Free プラン")}
      data-status={status.kind}
      className="rounded-xl border border-[color-mix(in_srgb,var(--color-accent)_35%,var(--color-line))] bg-surface px-5 py-4 ring-3 ring-accent-soft"
    >
      <div className="flex gap-3.5">
        <Logo className="text-[36px]" />
        <div className="min-w-0 flex-1">
          <h2 className="text-[15px] font-semibold text-ink">{t("Đăng nhập Google để dùng miễn phí", "Google でログインして無料で使う")}</h2>
          <p className="text-[13px] text-ink-2">
            {t(
              "Dùng AI của Sorvane, không cần tài khoản AI riêng hay thẻ thanh toán.",
              "Sorvane のAIを使います。AIのアカウントもクレジットカードも不要です。",
            )}
          </p>

          <div data-plan className="mt-3 rounded-lg border border-line bg-subtle px-3.5 py-3">
            <div className="flex items-baseline text-[13px]">
              <strong className="text-[13.5px] font-bold text-ink">{t("Gói Free", "Free プラン")}</strong>
              <span className="ml-auto text-[12.5px] text-ink-2">{t("$0 · miễn phí mãi mãi", "$0・ずっと無料")}</span>
            </div>
            <ul className="mt-2 flex flex-col gap-1.5 text-[13px] text-ink">
              {planItems(plan, language, meetings).map((item, i) => (
                <li key={i} className="flex items-start gap-2">
                  <Check size={14} strokeWidth={3} aria-hidden className="mt-0.5 shrink-0 text-good" />
                  <span>
                    <Pieces pieces={item} />
                  </span>
                </li>
              ))}
            </ul>
            <p className="mt-2 text-[12px] text-ink-3">{planFootNote(plan, language)}</p>
          </div>

          {status.kind === "signing-in" || status.kind === "testing" ? (
            <p role="status" className="mt-3.5 flex items-center gap-3 rounded-lg bg-accent-soft px-3.5 py-2.5 text-[13px] leading-relaxed text-accent">
              <LoaderCircle size={16} aria-hidden className="shrink-0 animate-spin motion-reduce:animate-none" />
              {status.kind === "testing"
                ? t("Đã đăng nhập, đang dịch thử một câu…", "ログインしました。テスト翻訳をしています…")
                : status.via === "google"
                  ? t(
                      "Cửa sổ đăng nhập Google đã mở. Chọn tài khoản ở đó, xong là Sorvane tự tiếp tục.",
                      "Google のログイン画面を開きました。アカウントを選ぶと自動で続きます。",
                    )
                  : t(
                      "Trang đăng nhập Sorvane đã mở. Đăng nhập ở đó, xong là Sorvane tự tiếp tục.",
                      "Sorvane のログインページを開きました。ログインすると自動で続きます。",
                    )}
            </p>
          ) : status.kind === "failed" ? (
            <p role="alert" className="mt-3.5 flex items-start gap-2 rounded-lg bg-bad-soft px-3.5 py-2.5 text-[13px] leading-relaxed text-bad">
              <CircleAlert size={15} aria-hidden className="mt-0.5 shrink-0" />
              <span>{status.message(language)}</span>
            </p>
          ) : null}

          <div className="mt-3.5 flex flex-wrap items-center gap-2">
            {account && status.kind !== "signing-in" ? (
              <>
                <Button variant="accent" className={wide} disabled={busy} onClick={runTest}>
                  {t(`Tiếp tục với ${account.email}`, `${account.email} で続ける`)}
                </Button>
                <span className="text-[12.5px] text-ink-3">{t("Đã đăng nhập trên máy này.", "このPCでログイン済みです。")}</span>
              </>
            ) : status.kind === "signing-in" ? (
              <>
                <Button onClick={() => signIn(status.via)}>{t("Mở lại trang đăng nhập", "ログイン画面をもう一度開く")}</Button>
                <Button variant="ghost" onClick={cancel}>
                  {t("Huỷ", "キャンセル")}
                </Button>
              </>
            ) : (
              <>
                <Button variant="accent" className={wide} disabled={busy} onClick={() => signIn("google")}>
                  <GoogleMark /> {t("Tiếp tục với Google", "Google で続ける")}
                </Button>
                {!plan.googleOnly && (
                  <Button variant="ghost" disabled={busy} onClick={() => signIn("page")}>
                    {t("Đăng nhập bằng email", "メールでログイン")}
                  </Button>
                )}
              </>
            )}
          </div>
        </div>
      </div>
    </section>
  );
}
