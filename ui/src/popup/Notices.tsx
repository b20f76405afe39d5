// The popup's notices: window errors, the long-text question, the error view
// with its ways out, and the lines under a finished answer.

import { CircleAlert, KeyRound, Lightbulb, LoaderCircle, RotateCcw, Settings as Gear, TriangleAlert, WifiOff } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { signIn, toolOf } from "../accounts/accounts";
import { LoginCodeBox, type Said } from "../accounts/LoginCodeBox";
import { cloudLogin } from "../cloud/cloud";
import { useSelectionTools } from "../bridge/desktop";
import { Button, Kbd } from "../kit/kit";
import { classNames } from "../util/classNames";
import { FailureReport } from "../report/FailureReport";
import { choiceLabel, type AiChoice, type AiRoute } from "../state/providers";
import { useLanguage, useText } from "../state/store";
import { availableVersion, useUpdater } from "../updates/useUpdater";
import { errorRow, longTextTitle, providerNameOf, rateLimitLine, windowErrorText, type SignInState } from "./notices";
import type { RateLimit } from "../state/translate";

const icons = { triangle: TriangleAlert, alert: CircleAlert, signal: WifiOff };

export function Notice({ tone, icon, title, children }: { tone: "warn" | "bad"; icon: keyof typeof icons; title: string; children?: ReactNode }) {
  const Icon = icons[icon];
  return (
    <div data-notice={tone} className={classNames("m-3 flex gap-2.5 rounded-lg px-3 py-2.5", tone === "warn" ? "bg-warn-soft" : "bg-bad-soft")}>
      <Icon size={16} aria-hidden className={classNames("mt-0.5 shrink-0", tone === "warn" ? "text-warn" : "text-bad")} />
      <div className="min-w-0 flex-1">
        <p className="text-[13px] font-semibold text-ink">{title}</p>
        <div className="mt-0.5 text-[13px] text-ink-2">{children}</div>
      </div>
    </div>
  );
}

const ButtonRow = ({ children, wrap }: { children: ReactNode; wrap?: boolean }) => (
  <div className={classNames("mt-2 flex items-center", wrap ? "flex-wrap gap-1.5" : "gap-2")}>{children}</div>
);

export function WindowErrorNotice({ error }: { error: string }) {
  const language = useLanguage();
  const tools = useSelectionTools();
  const { title, body } = windowErrorText(error, language, tools);
  return (
    <Notice tone="warn" icon="triangle" title={title}>
      <p>{body}</p>
    </Notice>
  );
}

export function LongTextNotice({ length, onAccept, onCancel }: { length: number; onAccept: () => void; onCancel: () => void }) {
  const t = useText();
  const language = useLanguage();
  return (
    <Notice tone="warn" icon="triangle" title={longTextTitle(length, language)}>
      <p>{t("Dịch đoạn dài sẽ mất nhiều thời gian và hạn mức hơn.", "長い文章の翻訳には時間と利用枠が多く必要です。")}</p>
      <ButtonRow>
        <Button size="sm" variant="accent" onClick={onAccept}>
          {t("Tiếp tục", "続ける")}
        </Button>
        <Button size="sm" onClick={onCancel}>
          {t("Hủy", "キャンセル")}
        </Button>
      </ButtonRow>
    </Notice>
  );
}

export interface ErrorViewProps {
  kind: string;
  provider: string;
  message: string;
  onRetry: () => void;
  alternatives: AiChoice[];
  onPick: (route: AiRoute) => void;
  onSettings: () => void;
  /** The clock of the daily-limit countdown (tests give a fixed one). */
  now?: () => Date;
}

export function ErrorView({ kind, provider, message, onRetry, alternatives, onPick, onSettings, now = () => new Date() }: ErrorViewProps) {
  const t = useText();
  const language = useLanguage();
  const [signInState, setSignIn] = useState<SignInState>("idle");
  const [signInError, setSignInError] = useState("");
  const [said, setSaid] = useState<Said | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  if (kind === "cancelled") return null;
  const row = errorRow({ kind, provider, message, language, signIn: signInState, now: now() });
  const tool = toolOf(provider);

  const ended = (p: Promise<void>) =>
    p.then(
      () => {
        if (!alive.current) return;
        setSignIn("idle");
        onRetry();
      },
      (e: unknown) => {
        if (!alive.current) return;
        const text = String(e);
        setSignInError(text);
        setSignIn(text === "cancelled" ? "idle" : "failed");
      },
    );

  const loginCloud = () => {
    setSignIn("waiting");
    ended(cloudLogin());
  };
  const loginTool = () => {
    if (!tool) return;
    setSignIn("waiting");
    let n = 0;
    ended(
      signIn(tool.account, (e) => {
        if (!alive.current) return;
        setSignIn("code");
        if (e.kind === "said") setSaid({ n: ++n, message: e.message });
      }),
    );
  };

  const retryButton = (primary: boolean) => (
    <Button size="sm" variant={primary ? "accent" : "secondary"} onClick={onRetry} data-action="retry">
      <RotateCcw size={14} aria-hidden />
      {t("Thử lại", "再試行")}
    </Button>
  );
  const spinning = signInState === "waiting" || signInState === "code";
  const loginFailure = signInState === "failed" && (
    <FailureReport className="mt-2" failure={{ stage: "login", kind: "login", message: signInError }} />
  );

  let buttons: ReactNode;
  switch (row.buttons) {
    case "retry":
      buttons = <ButtonRow>{retryButton(true)}</ButtonRow>;
      break;
    case "report":
      buttons = (
        <FailureReport className="mt-2" failure={{ stage: "translate", kind, message }} before={retryButton(true)} details={!row.showMessage} />
      );
      break;
    case "settings_retry":
      buttons = (
        <ButtonRow>
          <Button size="sm" variant="accent" onClick={onSettings} data-action="settings">
            <Gear size={14} aria-hidden />
            {t("Mở Cài đặt", "設定を開く")}
          </Button>
          {retryButton(false)}
        </ButtonRow>
      );
      break;
    case "alternatives":
    case "alternatives_key": {
      const key = row.buttons === "alternatives_key";
      buttons = (
        <ButtonRow wrap>
          {alternatives.map((c) => (
            <Button key={`${c.provider}:${c.model}`} size="sm" onClick={() => onPick({ provider: c.provider, model: c.model })} data-alternative={c.provider}>
              {choiceLabel(c)}
            </Button>
          ))}
          <Button size="sm" variant={alternatives.length === 0 ? "accent" : "ghost"} onClick={onSettings} data-action="settings">
            {key ? <KeyRound size={14} aria-hidden /> : <Gear size={14} aria-hidden />}
            {key ? t("Thêm API key", "APIキーを追加") : t("Mở Cài đặt", "設定を開く")}
          </Button>
        </ButtonRow>
      );
      break;
    }
    case "cloud_login":
      buttons = (
        <>
          <ButtonRow>
            <Button size="sm" variant="accent" disabled={signInState === "waiting"} onClick={loginCloud} data-action="login">
              {signInState === "waiting" && <LoaderCircle size={14} aria-hidden className="animate-spin motion-reduce:animate-none" />}
              {t("Đăng nhập Sorvane", "Sorvane にログイン")}
            </Button>
            {retryButton(false)}
          </ButtonRow>
          {loginFailure}
        </>
      );
      break;
    case "tool_login": {
      const name = providerNameOf(provider);
      buttons = (
        <>
          <ButtonRow>
            <Button size="sm" variant="accent" disabled={spinning} onClick={loginTool} data-action="login">
              {spinning && <LoaderCircle size={14} aria-hidden className="animate-spin motion-reduce:animate-none" />}
              {t(`Đăng nhập ${name}`, `${name} にログイン`)}
            </Button>
            {retryButton(false)}
          </ButtonRow>
          {signInState === "code" && (
            <div className="mt-2">
              <LoginCodeBox name={name} said={said} />
            </div>
          )}
          {loginFailure}
        </>
      );
      break;
    }
  }

  return (
    <div data-error-row={row.row} data-error-kind={kind}>
      <Notice tone={row.tone} icon={row.icon} title={row.title}>
        {row.body !== "" && <p>{row.body}</p>}
        {row.showMessage && message !== "" && <p className="mt-1 font-mono text-[12px] break-all whitespace-pre-wrap">{message}</p>}
        {buttons}
      </Notice>
    </div>
  );
}

const lineClass = "flex items-center gap-1.5 border-t border-line px-4 py-2 text-[12px]";

export function FallbackLine({ text }: { text: string }) {
  return (
    <p data-fallback className={classNames(lineClass, "text-ink-2")}>
      {text}
    </p>
  );
}

export function RateLimitLine({ rateLimit }: { rateLimit: RateLimit | null }) {
  const language = useLanguage();
  const line = rateLimitLine(rateLimit, language);
  if (!line) return null;
  return (
    <p data-rate-limit className={classNames(lineClass, "text-warn")}>
      <TriangleAlert size={13} aria-hidden className="shrink-0" />
      {line}
    </p>
  );
}

export function KeyboardTip({ role, composer, onDismiss }: { role: string; composer: boolean; onDismiss: () => void }) {
  const t = useText();
  const language = useLanguage();
  const enter = <Kbd>Enter</Kbd>;
  let text: ReactNode;
  if (language === "ja") {
    text =
      role === "read" ? (
        <>
          {enter} で翻訳をコピー、<Kbd>Ctrl+↵</Kbd> で返信を入力します。
        </>
      ) : composer ? (
        <>
          {enter} でベトナム語訳を入力欄に貼り付けます。<Kbd>Tab</Kbd> で丁寧さを切り替えます。
        </>
      ) : (
        <>
          {enter} で翻訳をコピーします。<Kbd>Tab</Kbd> で丁寧さを切り替えます。
        </>
      );
  } else {
    text =
      role === "read" ? (
        <>
          Nhấn {enter} để sao chép bản dịch, <Kbd>Ctrl+↵</Kbd> để gõ câu trả lời.
        </>
      ) : composer ? (
        <>
          Nhấn {enter} để thay bản tiếng Nhật vào ô chat. <Kbd>Tab</Kbd> đổi mức kính ngữ.
        </>
      ) : (
        <>
          Nhấn {enter} để sao chép bản dịch. <Kbd>Tab</Kbd> đổi mức kính ngữ.
        </>
      );
  }
  return (
    <div role="note" data-tip className="mx-3 my-2 flex items-start gap-2 rounded-lg bg-accent-soft px-3 py-2 text-[12.5px] text-ink">
      <Lightbulb size={14} aria-hidden className="mt-0.5 shrink-0 text-accent" />
      <p className="flex-1 leading-relaxed">{text}</p>
      <button type="button" onClick={onDismiss} className="shrink-0 font-medium text-accent hover:underline">
        {t("Đã hiểu", "OK")}
      </button>
    </div>
  );
}

export function UpdateNotice({ onOpen }: { onOpen: () => void }) {
  const t = useText();
  const version = availableVersion(useUpdater().status);
  if (!version) return null;
  return (
    <p data-update className={classNames(lineClass, "justify-between text-ink-2")}>
      <span>{t(`Có phiên bản mới ${version}`, `新しいバージョン ${version} があります`)}</span>
      <button type="button" onClick={onOpen} className="font-medium text-accent hover:underline">
        {t("Cập nhật", "アップデート")}
      </button>
    </p>
  );
}
