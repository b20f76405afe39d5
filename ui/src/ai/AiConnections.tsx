// The "ai" settings group: the route in use, one collapsible card per
// provider in three bands, the fallback switch and the privacy note.

import { Check, ChevronDown, CircleCheck, LoaderCircle, ShieldAlert } from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { invoke, listen } from "../bridge/bridge";
import { accountStatus, cliTools, unknownStatus, type AccountStatus, type ToolAccount } from "../accounts/accounts";
import { CloudCard } from "../cloud/CloudCard";
import { Button, Toggle } from "../kit/kit";
import { classNames } from "../util/classNames";
import { apiProviders, choiceLabel, currentRoute, noKeys, providerName, readKeyStatus, type AiProvider, type KeyStatus } from "../state/providers";
import { useStore, useText } from "../state/store";
import type { SettingsGroup } from "../settings/frame";
import { ApiKeySettings, SettingRow } from "./ApiKeySettings";
import { ProviderBadge } from "./ProviderBadge";

const AccountCheck = lazy(() => import("../accounts/AccountCheck"));

export function isReady(provider: AiProvider, keys: KeyStatus): boolean {
  return provider === "claude" || keys[provider];
}

function CardBandHeading({ children }: { children: ReactNode }) {
  return <h4 className="mt-2 text-[11.5px] font-semibold tracking-wider text-ink-3 uppercase">{children}</h4>;
}

function statusLine(provider: AiProvider, ready: boolean, t: (vi: string, ja: string) => string): string {
  switch (provider) {
    case "claude":
      return t("Claude Code trên máy này", "このPCの Claude Code");
    case "codex":
      return ready ? t("Tài khoản ChatGPT qua Codex", "Codex 経由の ChatGPT アカウント") : t("Chưa thiết lập", "未設定");
    case "cloud":
      return ready ? t("Đã đăng nhập Sorvane", "Sorvane にログイン済み") : t("Chưa đăng nhập", "未ログイン");
    default:
      return ready ? t("Đã có API key", "APIキー設定済み") : t("Chưa có API key", "APIキー未設定");
  }
}

interface ProviderCardProps {
  provider: AiProvider;
  ready: boolean;
  isDefault: boolean;
  open: boolean;
  onToggle: () => void;
  onMakeDefault: () => void;
  children: ReactNode;
}

function ProviderCard({ provider, ready, isDefault, open, onToggle, onMakeDefault, children }: ProviderCardProps) {
  const t = useText();
  const name = providerName(provider);
  const hint =
    provider === "cloud"
      ? t("Đăng nhập trước", "先にログインしてください")
      : provider === "codex"
        ? t("Thiết lập Codex trước", "先に Codex を設定してください")
        : t("Thêm API key trước", "先にAPIキーを追加してください");
  return (
    <section role="region" aria-label={name} data-card={provider} className="@container overflow-hidden rounded-lg border border-line bg-surface">
      {/* In a narrow card the marker or button goes under the name, so the
          name and its status line keep their width. */}
      <div className="flex items-center gap-3 px-4 py-3 @max-md:flex-wrap @max-md:gap-y-2">
        <button type="button" aria-expanded={open} onClick={onToggle} className="flex min-w-0 flex-1 items-center gap-3 text-left @max-md:basis-full">
          <ProviderBadge provider={provider} className="size-6 text-[12px]" />
          <span className="flex min-w-0 flex-col">
            <span className="text-[13.5px] font-semibold text-ink">{name}</span>
            <span data-status className={classNames("text-[12px]", ready ? "text-ink-3" : "text-warn")}>
              {statusLine(provider, ready, t)}
            </span>
          </span>
          <ChevronDown size={16} aria-hidden className={classNames("ml-auto shrink-0 text-ink-3 transition-transform", open && "rotate-180")} />
        </button>
        {/* One width for the marker or button of every card, so the chevrons line up. */}
        <div className="flex w-40 shrink-0 justify-end @max-md:w-auto @max-md:pl-9">
          {isDefault ? (
            <span className="inline-flex items-center gap-1 rounded-full bg-accent-soft px-2 py-0.5 text-[12px] font-medium whitespace-nowrap text-accent">
              <Check size={12} aria-hidden />
              {t("Đang dùng", "使用中")}
            </span>
          ) : (
            <Button size="sm" disabled={!ready} title={ready ? undefined : hint} onClick={onMakeDefault}>
              {t(`Dùng ${name}`, `${name} を使う`)}
            </Button>
          )}
        </div>
      </div>
      {open && <div className="border-t border-line bg-subtle px-4 py-4">{children}</div>}
    </section>
  );
}

export function ToolAccountRow({ account, onReady }: { account: ToolAccount; onReady?: (ok: boolean) => void }) {
  const t = useText();
  const info = cliTools[account];
  const [status, setStatus] = useState<AccountStatus | null>(null);
  const [check, setCheck] = useState(0);
  const held = useRef(onReady);
  held.current = onReady;
  const ready = useCallback((ok: boolean) => held.current?.(ok), []);

  useEffect(() => {
    let live = true;
    setStatus(null);
    accountStatus(account).then(
      (s) => live && setStatus(s),
      () => live && setStatus(unknownStatus),
    );
    return () => {
      live = false;
    };
  }, [account]);

  if (check > 0) {
    return (
      <SettingRow label={info.tool}>
        <Suspense fallback={<LoaderCircle size={16} aria-hidden className="animate-spin text-accent" />}>
          <AccountCheck account={account} makeDefault={false} onReady={ready} />
        </Suspense>
      </SettingRow>
    );
  }
  const good = status?.installed && status.loggedIn === true;
  return (
    <SettingRow label={info.tool}>
      <div className="flex flex-wrap items-center gap-3">
        <span className="text-[13px]">
          {status === null ? (
            <span className="inline-flex items-center gap-1.5 text-ink-2">
              <LoaderCircle size={14} aria-hidden className="animate-spin text-accent motion-reduce:animate-none" />
              {t("Đang kiểm tra…", "確認中…")}
            </span>
          ) : status.installed ? (
            <span className="inline-flex items-center gap-1.5">
              <CircleCheck size={14} aria-hidden className="text-good" />
              <span className="text-good">{status.version ?? ""}</span>
              {status.loggedIn === false && <span className="text-warn">· {t("chưa đăng nhập", "未ログイン")}</span>}
            </span>
          ) : (
            <span className="text-ink-2">{t("Chưa cài trên máy này.", "このPCには未インストールです。")}</span>
          )}
        </span>
        <Button size="sm" variant={good ? "secondary" : "primary"} onClick={() => setCheck((n) => n + 1)}>
          {good ? t("Kiểm tra và dịch thử", "確認してテスト翻訳") : t(`Thiết lập ${info.name}`, `${info.name} を設定`)}
        </Button>
      </div>
    </SettingRow>
  );
}

export function ClaudeSettings() {
  const t = useText();
  const { settings, updateSettings } = useStore();
  return (
    <div className="flex flex-col gap-4">
      <SettingRow label={t("Model", "モデル")} hint={t("Sonnet dịch tốt hơn, Haiku nhanh và tiết kiệm hạn mức hơn.", "Sonnet は高品質、Haiku は高速で利用枠を節約できます。")}>
        <select
          aria-label={t("Model Claude", "Claude のモデル")}
          value={settings.model === "haiku" ? "haiku" : "sonnet"}
          onChange={(e) => void updateSettings({ model: e.target.value })}
          className="h-8 w-40 max-w-full rounded-md border border-line bg-surface px-2 text-[13px] text-ink"
        >
          <option value="sonnet">Sonnet</option>
          <option value="haiku">Haiku</option>
        </select>
      </SettingRow>
      <ToolAccountRow account="claude" />
    </div>
  );
}

export function AiConnections({ group: Group }: { group: typeof SettingsGroup }) {
  const t = useText();
  const { settings, updateSettings } = useStore();
  const route = currentRoute(settings);
  const [keys, setKeys] = useState<KeyStatus>(noKeys);
  const [open, setOpen] = useState<AiProvider | null>(route.provider as AiProvider);

  useEffect(() => {
    let live = true;
    const ask = () =>
      invoke<unknown>("ai_keys_status").then(
        (v) => {
          const k = readKeyStatus(v);
          if (live && k) setKeys(k);
        },
        () => {},
      );
    void ask();
    let unlisten: (() => void) | null = null;
    listen("ai:keys-changed", () => void ask()).then(
      (un) => (live ? (unlisten = un) : un()),
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const setFlag = useCallback((flag: keyof KeyStatus, value: boolean) => setKeys((k) => (k[flag] === value ? k : { ...k, [flag]: value })), []);
  const onCodex = useCallback((ok: boolean) => ok && setFlag("codex", true), [setFlag]);
  const onCloud = useCallback((signedIn: boolean) => setFlag("cloud", signedIn), [setFlag]);

  const card = (provider: AiProvider, body: ReactNode) => {
    const ready = isReady(provider, keys);
    return (
      <ProviderCard
        key={provider}
        provider={provider}
        ready={ready}
        isDefault={route.provider === provider}
        open={open === provider}
        onToggle={() => setOpen((o) => (o === provider ? null : provider))}
        onMakeDefault={() => void updateSettings({ aiProvider: provider })}
      >
        {body}
      </ProviderCard>
    );
  };
  const fallbackLabel = t("Tự chuyển sang AI khác khi lỗi", "エラー時に別のAIに切り替える");

  return (
    <Group
      title={t("Kết nối AI", "AI接続")}
      hint={t(
        "Đổi nhanh AI và model ngay trên popup (bấm tên AI ở đầu popup hoặc Ctrl+M) hay ở menu khay > AI dịch.",
        "AIとモデルはポップアップ（上部のAI名をクリック、または Ctrl+M）やトレイメニュー > 翻訳AI からすぐに切り替えられます。",
      )}
    >
      <div data-ai-connections className="flex flex-col gap-3 px-4 py-4">
        <div className="flex flex-wrap items-center gap-x-4 gap-y-2">
          <div className="min-w-0 flex-[1_1_13rem]">
            <div className="text-[13.5px] text-ink">{t("Đang dịch bằng", "使用中のAI")}</div>
            <div className="text-[12px] text-ink-3">
              {t("AI và model dùng cho mọi lần dịch, trừ khi bạn đổi trên popup.", "ポップアップで変更しない限り、すべての翻訳でこのAIとモデルを使います。")}
            </div>
          </div>
          <span data-route className="inline-flex max-w-full shrink-0 items-center gap-2 rounded-full border border-line bg-subtle px-3 py-1 text-[13px] font-medium text-ink">
            <ProviderBadge provider={route.provider} />
            {choiceLabel(route)}
          </span>
        </div>
        <CardBandHeading>{t("Tài khoản của bạn", "ご自身のアカウント")}</CardBandHeading>
        {card("claude", <ClaudeSettings />)}
        {card("codex", <ToolAccountRow account="codex" onReady={onCodex} />)}
        <CardBandHeading>{t("Chưa có tài khoản AI", "AIのアカウントがない場合")}</CardBandHeading>
        {card("cloud", <CloudCard onSignedIn={onCloud} />)}
        <CardBandHeading>{t("Nâng cao: API key", "上級者向け: APIキー")}</CardBandHeading>
        {apiProviders.map((p) => card(p, <ApiKeySettings provider={p} hasKey={keys[p]} onKeySaved={(v) => setFlag(p, v)} />))}
        <p className="text-[12.5px] text-ink-3">
          {t(
            "Khi model đang chọn không dùng được (hết hạn mức, quá tải, model không còn), Sorvane tự dịch bằng model khác của cùng AI đó: Claude Sonnet và Haiku đổi cho nhau; ChatGPT, Gemini và OpenRouter thử model yêu thích, model khuyến nghị, rồi các model khác mà API key dùng được.",
            "選択中のモデルが使えないとき（利用枠の上限、混雑、提供終了）、同じAIの別のモデルで自動的に翻訳します。Claude は Sonnet と Haiku を切り替え、ChatGPT、Gemini、OpenRouter はお気に入り、推奨モデル、APIキーで使えるその他のモデルの順に試します。",
          )}
        </p>
        <div className="flex items-center gap-4">
          <div className="min-w-0 flex-1">
            <div className="text-[13.5px] text-ink">{fallbackLabel}</div>
            <div className="text-[12px] text-ink-3">
              {t(
                "Khi AI đang dùng hết hạn mức, sai key hoặc mất mạng trước khi kịp trả lời, dịch bằng AI khác đã cài đặt, theo thứ tự trong danh sách trên.",
                "使用中のAIが利用枠の上限、キーの誤り、ネットワーク切断で応答できないとき、設定済みの別のAI（上の一覧の順）で翻訳します。",
              )}
            </div>
          </div>
          <Toggle label={fallbackLabel} checked={settings.aiFallback} onChange={(v) => void updateSettings({ aiFallback: v })} />
        </div>
        <p className="flex gap-2 text-[12.5px] text-ink-2">
          <ShieldAlert size={15} aria-hidden className="mt-0.5 shrink-0 text-warn" />
          {t(
            "Nội dung tin nhắn được gửi tới nhà cung cấp AI đã chọn. Hãy dùng đúng loại tài khoản công ty cho phép. API trả phí của Anthropic, OpenAI và Google mặc định không dùng dữ liệu để huấn luyện; gói miễn phí của Gemini và các model :free trên OpenRouter thì có thể dùng, không nên dùng cho tin nhắn của khách.",
            "メッセージの内容は選択したAIの提供元に送信されます。会社が許可する種類のアカウントを使ってください。Anthropic、OpenAI、Google の有料APIは既定でデータを学習に使いませんが、Gemini の無料枠と OpenRouter の :free モデルは使う場合があるため、業務のメッセージには使わないでください。",
          )}
        </p>
      </div>
    </Group>
  );
}
