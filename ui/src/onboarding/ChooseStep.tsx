// The first page of the guide: what the program does, the free cloud plan
// taken right here, and the two other AI ways.

import { ChevronRight } from "lucide-react";
import { useSelectionTools } from "../bridge/desktop";
import { ProviderBadge } from "../ai/ProviderBadge";
import { useStore, useText } from "../state/store";
import { GuideCloudCard } from "./GuideCloudCard";
import { GuideHeader, Pieces } from "./GuideHeader";
import { chooseDetail, chooseTitle } from "./plan";

export interface ChooseStepProps {
  meetings: boolean;
  onPick: (way: "apikey" | "account") => void;
  onCloudReady: () => void;
}

function WayCard({ badges, title, detail, onClick }: { badges: string[]; title: string; detail: string; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="flex flex-col items-stretch rounded-lg border border-line bg-surface px-4 py-3 text-left transition-colors hover:border-line-strong hover:bg-hover/50"
    >
      <span className="flex items-center gap-1">
        {badges.map((b) => (
          <ProviderBadge key={b} provider={b} className="size-[18px] text-[10px]" />
        ))}
        <ChevronRight size={16} aria-hidden className="ml-auto text-ink-3" />
      </span>
      <span className="mt-2 text-[14px] font-semibold text-ink">{title}</span>
      <span className="text-[12.5px] leading-relaxed text-ink-2">{detail}</span>
    </button>
  );
}

export function ChooseStep({ meetings, onPick, onCloudReady }: ChooseStepProps) {
  const t = useText();
  const { settings } = useStore();
  const quickBar = useSelectionTools();
  const language = settings.language;
  return (
    <div className="flex flex-col">
      <GuideHeader
        title={chooseTitle(language, meetings)}
        detail={<Pieces pieces={chooseDetail(language, quickBar, meetings, settings.hotkeys.auto)} />}
      />
      <div className="mt-4">
        <GuideCloudCard meetings={meetings} onCloudReady={onCloudReady} />
      </div>
      <div className="mt-4 flex items-center gap-2.5 text-[12px] text-ink-3">
        <span className="h-px flex-1 bg-line" />
        {t("hoặc dùng AI của riêng bạn", "または、ご自身のAIを使う")}
        <span className="h-px flex-1 bg-line" />
      </div>
      <div className="mt-3 grid grid-cols-2 gap-3">
        <WayCard
          badges={["anthropic", "openai", "gemini", "openrouter"]}
          title={t("Dùng API key của bạn", "ご自身の APIキーを使う")}
          detail={t(
            "Claude, ChatGPT, Gemini, OpenRouter. Không giới hạn lượt, trả theo lượng dùng cho hãng AI.",
            "Claude、ChatGPT、Gemini、OpenRouter。回数の制限なし、利用量に応じてAIの提供元に支払います。",
          )}
          onClick={() => onPick("apikey")}
        />
        <WayCard
          badges={["claude", "codex"]}
          title={t("Dùng gói Claude hoặc ChatGPT đang trả", "ご契約中の Claude か ChatGPT のプランを使う")}
          detail={t("Pro, Max, Plus, Team... không tốn thêm tiền.", "Pro、Max、Plus、Team など。追加料金なし。")}
          onClick={() => onPick("account")}
        />
      </div>
    </div>
  );
}
