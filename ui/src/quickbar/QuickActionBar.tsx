// The quick bar's toolbar: one button per visible action, an optional dismiss
// button with its hide menu, and a shortcut tooltip after a short hover. The
// quick bar window draws it bare; the settings preview draws it framed.

import { EyeOff, X } from "lucide-react";
import { useEffect, useRef, useState, type CSSProperties } from "react";
import { comboParts, Kbd, pressable } from "../kit/kit";
import { classNames } from "../util/classNames";
import { quickActionInfo, visibleQuickActions, type QuickActionId, type QuickItem } from "../state/quickActions";
import { useStore, useText } from "../state/store";

export const hoverDelayMs = 300;

export interface QuickActionBarProps {
  items: readonly QuickItem[];
  display?: "iconText" | "iconOnly";
  onAction: (id: QuickActionId) => void;
  onDismiss?: () => void;
  hideIn?: { name: string; onHide: () => void };
  japanese?: boolean | null;
  bare?: boolean;
  className?: string;
  style?: CSSProperties;
}

export function QuickActionBar({
  items,
  display = "iconText",
  onAction,
  onDismiss,
  hideIn,
  japanese = null,
  bare = false,
  className,
  style,
}: QuickActionBarProps) {
  const t = useText();
  const { settings } = useStore();
  const [hovered, setHovered] = useState<QuickActionId | null>(null);
  const [menuOpen, setMenuOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancelTimer, []);

  const closeTooltip = () => {
    cancelTimer();
    setHovered(null);
  };
  const hover = (id: QuickActionId) => {
    if (menuOpen) return;
    cancelTimer();
    if (hovered !== null) {
      setHovered(id);
      return;
    }
    timer.current = setTimeout(() => {
      timer.current = null;
      setHovered(id);
    }, hoverDelayMs);
  };

  const shortcut = (id: QuickActionId): string => settings.hotkeys[quickActionInfo[id].hotkey] ?? "";
  const ids = visibleQuickActions(items, japanese);
  const tip = hovered !== null && !menuOpen && ids.includes(hovered) ? hovered : null;
  const iconOnly = display === "iconOnly";

  return (
    <div
      className={classNames(
        "flex w-fit flex-col bg-window p-1",
        bare ? "border border-line" : "rounded-lg border border-line shadow-popup anim-popup",
        className,
      )}
      style={style}
      onMouseDown={(e) => e.preventDefault()}
      onMouseLeave={closeTooltip}
    >
      <div role="toolbar" aria-label={t("Thao tác nhanh Sorvane", "Sorvane クイック操作")} className="flex h-6 items-center gap-0.5">
        {ids.map((id) => {
          const info = quickActionInfo[id];
          const Icon = info.icon;
          const label = t(...info.label);
          return (
            <button
              key={id}
              type="button"
              aria-label={iconOnly ? label : undefined}
              aria-keyshortcuts={shortcut(id).replace("Ctrl", "Control") || undefined}
              className={classNames(
                "inline-flex h-6 shrink-0 items-center justify-center rounded-[5px] text-[12px] whitespace-nowrap hover:bg-hover hover:text-ink",
                pressable,
                iconOnly ? "w-6" : "gap-1 pr-2 pl-1.5",
                info.primary ? "font-semibold text-ink" : "font-medium text-ink-2",
              )}
              onMouseEnter={() => hover(id)}
              onClick={() => {
                closeTooltip();
                onAction(id);
              }}
            >
              <Icon size={11} strokeWidth={2.2} />
              {!iconOnly && <span>{label}</span>}
            </button>
          );
        })}
        {onDismiss && (
          <>
            <span aria-hidden="true" className="mx-0.5 h-3.5 w-px bg-line" />
            <button
              type="button"
              aria-label={t("Ẩn thanh thao tác", "ツールバーを隠す")}
              aria-haspopup={hideIn ? "menu" : undefined}
              aria-expanded={hideIn ? menuOpen : undefined}
              className={classNames(
                "inline-flex size-6 shrink-0 items-center justify-center rounded-[5px] hover:bg-hover hover:text-ink",
                pressable,
                menuOpen ? "bg-hover text-ink" : "text-ink-3",
              )}
              onMouseEnter={closeTooltip}
              onClick={() => {
                if (hideIn) {
                  closeTooltip();
                  setMenuOpen((open) => !open);
                } else {
                  onDismiss();
                }
              }}
            >
              <X size={10} strokeWidth={2.2} />
            </button>
          </>
        )}
      </div>
      {tip !== null && (
        <div
          role="tooltip"
          className="mt-1 flex items-center gap-1 border-t border-line px-1 pt-1.5 pb-0.5 text-[11.5px] whitespace-nowrap text-ink-2"
        >
          {iconOnly && <span className="font-semibold text-ink">{t(...quickActionInfo[tip].label)}</span>}
          <span>{t("Phím tắt", "ショートカット")}</span>
          {comboParts(shortcut(tip)).map((part, i) => (
            <Kbd key={i}>{part}</Kbd>
          ))}
        </div>
      )}
      {hideIn && menuOpen && (
        <div className="mt-1 border-t border-line pt-1">
          <div role="menu" aria-label={t("Ẩn thanh thao tác", "ツールバーを隠す")}>
            <button
              type="button"
              role="menuitem"
              className={classNames(
                "flex h-7 w-full items-center gap-2 rounded-[5px] px-2 text-[12.5px] whitespace-nowrap text-ink hover:bg-hover",
                pressable,
              )}
              onClick={() => hideIn.onHide()}
            >
              <EyeOff size={13} className="text-ink-2" />
              <span className="max-w-72 truncate">{t(`Tắt trong ${hideIn.name}`, `${hideIn.name} では表示しない`)}</span>
            </button>
          </div>
          <div className="px-2 text-[11px] whitespace-nowrap text-ink-3">
            {t("Bật lại trong Cài đặt > Thao tác nhanh", "「設定 > クイック操作」で元に戻せます")}
          </div>
        </div>
      )}
    </div>
  );
}
