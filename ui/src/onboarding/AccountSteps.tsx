// The guide's paid-plan steps: pick the Claude or ChatGPT account (marked when
// it already works on this computer), then the check of that tool.

import { Check, CircleAlert } from "lucide-react";
import { lazy, Suspense, useEffect, useState } from "react";
import { ProviderBadge } from "../ai/ProviderBadge";
import { accountStatus, cliTools, type AccountStatus, type ToolAccount } from "../accounts/accounts";
import { useText } from "../state/store";
import { GuideHeader } from "./GuideHeader";

const AccountCheck = lazy(() => import("../accounts/AccountCheck"));

/** Usable on this computer: installed and signed in for sure. */
export function accountReady(status: AccountStatus | null): boolean {
  return status !== null && status.installed && status.loggedIn === true;
}

function AccountCard(props: { badge: string; title: string; detail: string; ready: boolean; onClick: () => void }) {
  const t = useText();
  return (
    <button
      type="button"
      onClick={props.onClick}
      className="flex items-start gap-3 rounded-lg border border-line bg-surface px-4 py-3.5 text-left transition-colors hover:border-line-strong hover:bg-hover/50"
    >
      <ProviderBadge provider={props.badge} className="size-7 rounded-md text-[14px]" />
      <span className="flex min-w-0 flex-col items-start">
        <span className="text-[14.5px] font-semibold text-ink">{props.title}</span>
        <span className="mt-0.5 text-[13px] leading-relaxed text-ink-2">{props.detail}</span>
        {props.ready && (
          <span data-ready className="mt-1.5 inline-flex items-center gap-1 rounded-full bg-good-soft px-2 py-0.5 text-[12px] font-semibold text-good">
            <Check size={12} strokeWidth={3} aria-hidden />
            {t("Sẵn sàng trên máy này", "このPCで使えます")}
          </span>
        )}
      </span>
    </button>
  );
}

export function AccountChoice({ onPick }: { onPick: (account: ToolAccount) => void }) {
  const t = useText();
  const [ready, setReady] = useState<Record<ToolAccount, boolean> | null>(null);

  useEffect(() => {
    let live = true;
    const ask = (a: ToolAccount) => accountStatus(a).then(accountReady, () => false);
    void Promise.all([ask("claude"), ask("codex")]).then(([claude, codex]) => live && setReady({ claude, codex }));
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="flex flex-col gap-4">
      <GuideHeader
        title={t("Dùng gói Claude hoặc ChatGPT đang trả", "ご契約中の Claude か ChatGPT のプランを使う")}
        detail={t(
          "Sorvane dịch qua công cụ chính hãng của Anthropic hoặc OpenAI, tính vào gói bạn đang trả.",
          "Anthropic か OpenAI の公式ツールを通して翻訳し、ご契約中のプランの利用枠を使います。",
        )}
      />
      <div className="grid grid-cols-2 gap-3">
        <AccountCard
          badge="claude"
          title={t("Tài khoản Claude", "Claude アカウント")}
          detail={t("Dùng gói Pro, Max, Team bạn đang trả, không tốn thêm tiền.", "ご契約中の Pro、Max、Team プランで。追加料金なし。")}
          ready={ready?.claude === true}
          onClick={() => onPick("claude")}
        />
        <AccountCard
          badge="openai"
          title={t("Tài khoản ChatGPT", "ChatGPT アカウント")}
          detail={t("Dùng gói Plus, Pro, Business bạn đang trả, không tốn thêm tiền.", "ご契約中の Plus、Pro、Business プランで。追加料金なし。")}
          ready={ready?.codex === true}
          onClick={() => onPick("codex")}
        />
      </div>
    </div>
  );
}

export function AccountStep({ account, onReady }: { account: ToolAccount; onReady: (ok: boolean) => void }) {
  const t = useText();
  const { tool, name, maker } = cliTools[account];
  return (
    <div className="flex flex-col gap-4">
      <GuideHeader
        title={t(`Dùng tài khoản ${name}`, `${name} アカウントを使う`)}
        detail={t(
          `Sorvane tự cài ${tool} (công cụ chính hãng của ${maker}) và tự kiểm tra; bạn chỉ cần đăng nhập ${name} khi trang đăng nhập mở ra. Lượt dịch tính vào gói ${name} bạn đang trả; Sorvane không đọc và không lưu thông tin đăng nhập.`,
          `Sorvane が ${maker} 公式の ${tool} をインストールして確認します。ログインページが開いたら ${name} にログインするだけです。翻訳はご契約中の ${name} プランの利用枠で行われ、ログイン情報を読み取ったり保存したりはしません。`,
        )}
      />
      <Suspense fallback={null}>
        <AccountCheck key={account} account={account} onReady={onReady} />
      </Suspense>
      {account === "codex" && (
        <p className="flex items-start gap-2 rounded-lg bg-accent-soft px-3.5 py-2.5 text-[12.5px] leading-relaxed text-accent">
          <CircleAlert size={15} aria-hidden className="mt-0.5 shrink-0" />
          {t(
            "Gói ChatGPT miễn phí không dùng được Codex. Nếu chưa có gói trả phí, hãy dùng tài khoản Claude, đăng nhập Google hoặc API key.",
            "無料の ChatGPT プランでは Codex を使えません。有料プランがない場合は、Claude アカウント、Google ログイン、APIキーのいずれかをお使いください。",
          )}
        </p>
      )}
    </div>
  );
}
