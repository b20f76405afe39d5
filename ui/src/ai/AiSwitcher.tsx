// The control in the popup's header that names the AI answering and opens a
// menu of quick choices grouped by provider. Its host holds the open flag and
// saves a pick.

import { Check, ChevronDown, Settings as Gear } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent } from "react";
import { classNames } from "../util/classNames";
import { aiProviders, modelLabel, providerName, sameChoice, type AiChoice, type AiRoute } from "../state/providers";
import { useText } from "../state/store";
import { ProviderBadge } from "./ProviderBadge";

export interface AiSwitcherProps {
  choices: readonly AiChoice[];
  current: AiRoute;
  answeredBy: AiRoute | null;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onPick: (route: AiRoute) => void;
  onManage: () => void;
}

export default function AiSwitcher({ choices, current, answeredBy, open, onOpenChange, onPick, onManage }: AiSwitcherProps) {
  const t = useText();
  const root = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const shown = answeredBy && !sameChoice(answeredBy, current) ? answeredBy : current;
  const fellBack = shown.provider !== current.provider;
  const shownName = providerName(shown.provider);
  const shownModel = modelLabel(shown.provider, shown.model);

  useLayoutEffect(() => {
    if (!open || !menu.current) return;
    const limit = () => {
      if (!menu.current) return;
      const top = menu.current.getBoundingClientRect().top;
      menu.current.style.maxHeight = `${Math.max(120, window.innerHeight - top - 8)}px`;
    };
    limit();
    const enabled = (sel: string) => menu.current?.querySelector<HTMLElement>(`${sel}:not(:disabled)`);
    (enabled('[data-choice][data-current="true"]') ?? enabled("[data-choice]"))?.focus();
    // The host may grow its window to show the menu: the limit follows it.
    window.addEventListener("resize", limit);
    return () => window.removeEventListener("resize", limit);
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const outside = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) onOpenChange(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open, onOpenChange]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    e.stopPropagation();
    const items = [...(menu.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    const next = e.key === "ArrowDown" ? (at + 1) % items.length : at <= 0 ? items.length - 1 : at - 1;
    items[next].focus();
  };

  const note = (provider: string) =>
    provider === "codex" ? t("chưa thiết lập", "未設定") : provider === "cloud" ? t("chưa đăng nhập", "未ログイン") : t("chưa có API key", "APIキー未設定");

  return (
    <div ref={root} className="relative min-w-0" data-ai-switcher>
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={t(`AI dịch: ${shownName} ${shownModel}. Đổi AI (Ctrl+M)`, `翻訳AI: ${shownName} ${shownModel}。AIを変更 (Ctrl+M)`)}
        title={
          fellBack
            ? t(`${providerName(current.provider)} không dịch được, đã dùng ${shownName}`, `${providerName(current.provider)} で翻訳できなかったため ${shownName} を使用しました`)
            : t("Đổi AI dịch (Ctrl+M)", "翻訳AIを変更 (Ctrl+M)")
        }
        data-fell-back={fellBack}
        onClick={() => onOpenChange(!open)}
        className={classNames(
          "inline-flex h-7 max-w-[min(150px,100%)] items-center gap-1.5 rounded-md px-2 text-[12px] font-medium whitespace-nowrap",
          fellBack ? "bg-warn-soft text-warn" : open ? "bg-hover text-ink" : "text-ink-2 hover:bg-hover hover:text-ink",
        )}
      >
        <ProviderBadge provider={shown.provider} />
        <span className="truncate">{shownModel}</span>
        <ChevronDown size={12} aria-hidden className="shrink-0" />
      </button>
      {open && (
        <div
          ref={menu}
          role="menu"
          aria-label={t("Chọn AI dịch", "翻訳AIを選択")}
          onKeyDown={onKeyDown}
          className="scroll-thin absolute top-full right-0 z-40 mt-1 w-64 overflow-y-auto rounded-lg border border-line bg-surface py-1 shadow-popup"
        >
          {aiProviders.map((provider) => {
            const rows = choices.filter((c) => c.provider === provider);
            if (rows.length === 0) return null;
            return (
              <div key={provider} role="group" aria-label={providerName(provider)}>
                <div className="flex items-center gap-1.5 px-3 pt-2 pb-1 text-[11.5px] font-semibold text-ink-3">
                  <ProviderBadge provider={provider} className="size-3.5 text-[8.5px]" />
                  {providerName(provider)}
                  {!rows[0].available && <span className="font-normal">· {note(provider)}</span>}
                </div>
                {rows.map((c) => {
                  const checked = sameChoice(c, current);
                  return (
                    <button
                      key={c.model}
                      type="button"
                      role="menuitemradio"
                      aria-checked={checked}
                      data-choice={`${c.provider}:${c.model}`}
                      data-current={checked ? "true" : "false"}
                      disabled={!c.available}
                      onClick={() => onPick({ provider: c.provider, model: c.model })}
                      className={classNames(
                        "flex h-8 w-full items-center gap-2 pr-3 pl-8 text-left text-[13px] focus:outline-none",
                        c.available ? "text-ink hover:bg-hover focus:bg-hover" : "cursor-default text-ink-3",
                      )}
                    >
                      <span className="flex-1 truncate">{modelLabel(c.provider, c.model)}</span>
                      {checked && <Check size={14} aria-hidden className="text-accent" />}
                    </button>
                  );
                })}
              </div>
            );
          })}
          <div className="my-1 h-px bg-line" />
          <button
            type="button"
            role="menuitem"
            onClick={onManage}
            data-manage
            className="flex h-8 w-full items-center gap-2 px-3 text-left text-[13px] text-ink hover:bg-hover focus:bg-hover focus:outline-none"
          >
            <Gear size={14} aria-hidden />
            {t("Thêm AI hoặc model…", "AI・モデルを追加…")}
          </button>
        </div>
      )}
    </div>
  );
}
