// The small square that marks a provider: its letter on its colour. The
// colour is a class, not a style attribute: a page drawn beforehand into a
// document (frames.tsx) keeps no style attribute under the pages' policy.

import { classNames } from "../util/classNames";

const badges: Record<string, [string, string]> = {
  claude: ["C", "bg-[#d97757]"],
  anthropic: ["C", "bg-[#d97757]"],
  codex: ["G", "bg-[#10a37f]"],
  openai: ["G", "bg-[#10a37f]"],
  cloud: ["あ", "bg-accent"],
  gemini: ["✦", "bg-[#4285f4]"],
  openrouter: ["R", "bg-[#6467f2]"],
};

export function ProviderBadge({ provider, className }: { provider: string; className?: string }) {
  const badge = Object.hasOwn(badges, provider) ? badges[provider] : null;
  return (
    <span
      aria-hidden="true"
      data-provider-badge={provider}
      className={classNames(
        "inline-flex size-4 shrink-0 items-center justify-center rounded-[4px] text-[9.5px] leading-none font-bold text-white",
        badge ? badge[1] : "bg-ink-3",
        className,
      )}
    >
      {badge?.[0] ?? ""}
    </span>
  );
}
