// The small square that marks a provider: its letter on its colour.

import { classNames } from "../util/classNames";

const badges: Record<string, [string, string]> = {
  claude: ["C", "#d97757"],
  anthropic: ["C", "#d97757"],
  codex: ["G", "#10a37f"],
  openai: ["G", "#10a37f"],
  cloud: ["あ", "var(--color-accent)"],
  gemini: ["✦", "#4285f4"],
  openrouter: ["R", "#6467f2"],
};

export function ProviderBadge({ provider, className }: { provider: string; className?: string }) {
  const badge = Object.hasOwn(badges, provider) ? badges[provider] : null;
  return (
    <span
      aria-hidden="true"
      data-provider-badge={provider}
      style={badge ? { background: badge[1] } : undefined}
      className={classNames(
        "inline-flex size-4 shrink-0 items-center justify-center rounded-[4px] text-[9.5px] leading-none font-bold text-white",
        !badge && "bg-ink-3",
        className,
      )}
    >
      {badge?.[0] ?? ""}
    </span>
  );
}
