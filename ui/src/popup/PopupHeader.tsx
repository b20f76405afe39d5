// The popup's header: the conversation it was opened from, the review's
// verdict, the AI switcher, and the buttons to reset, pin and close it. The
// popup is moved by dragging it.

import { GripVertical, Pin, PinOff, RotateCcw, X } from "lucide-react";
import { lazy, memo, Suspense, type RefObject } from "react";
import { IconButton } from "../kit/kit";
import type { Verdict } from "../review/issues";
import { VerdictBadge } from "../review/ReviewView";
import type { AiChoice, AiRoute } from "../state/providers";
import { useText } from "../state/store";
import type { PopupHandlers } from "./handlers";
import type { PopupRequest } from "./window";

const AiSwitcher = lazy(() => import("../ai/AiSwitcher"));

export interface PopupHeaderProps {
  headerRef: RefObject<HTMLElement | null>;
  app: PopupRequest["app"];
  conversation: string;
  workspace: string | null;
  /** The review's verdict badge: undefined outside a review, null while it is not known. */
  verdict: Verdict | null | undefined;
  direction: string;
  choices: AiChoice[];
  route: AiRoute;
  answeredBy: AiRoute | null;
  switcherOpen: boolean;
  customized: boolean;
  pinned: boolean;
  on: PopupHandlers;
}

export const PopupHeader = memo(function PopupHeader(props: PopupHeaderProps) {
  const t = useText();
  const { headerRef, app, conversation, workspace, verdict, direction, choices, route, answeredBy, switcherOpen, customized, pinned, on } = props;
  const appBadge = app === "slack" ? ["S", "#4a154b", "Slack"] : app === "teams" ? ["T", "#5059c9", "Teams"] : ["·", "var(--color-ink-3)", t("Ứng dụng khác", "その他のアプリ")];
  const chatTitle = [workspace ?? "", conversation].filter((s) => s.trim() !== "").join(" / ");
  return (
    <header ref={headerRef} onPointerDown={on.onHeaderDown} className="flex h-10 shrink-0 cursor-grab items-center gap-1.5 border-b border-line pr-1.5 pl-2 select-none">
      <GripVertical size={14} aria-hidden className="shrink-0 text-ink-3" />
      {/* The name keeps up to this share of the header whatever the controls at the right need: they shrink first. */}
      <div className="flex max-w-[45%] min-w-0 shrink-0 items-center gap-1.5" title={chatTitle}>
        <span
          aria-label={appBadge[2]}
          role="img"
          style={{ background: appBadge[1] }}
          className="inline-flex size-4 shrink-0 items-center justify-center rounded-[4px] text-[10px] font-bold text-white"
        >
          {appBadge[0]}
        </span>
        <span data-conversation className="truncate text-[12.5px] font-semibold">
          {conversation.trim() !== "" ? conversation : t("Ứng dụng khác", "その他のアプリ")}
        </span>
      </div>
      <div className="flex-1" />
      {verdict !== undefined && <VerdictBadge direction={direction} verdict={verdict} />}
      <Suspense fallback={<span className="h-7 w-20" />}>
        <AiSwitcher choices={choices} current={route} answeredBy={answeredBy} open={switcherOpen} onOpenChange={on.setSwitcherOpen} onPick={on.pick} onManage={on.manage} />
      </Suspense>
      {customized && (
        <IconButton label={t("Đặt lại vị trí và kích thước", "位置とサイズを元に戻す")} onClick={on.reset}>
          <RotateCcw size={14} aria-hidden />
        </IconButton>
      )}
      <IconButton
        label={pinned ? t("Bỏ ghim (Ctrl+P)", "ピン留めを解除 (Ctrl+P)") : t("Ghim popup (Ctrl+P)", "ポップアップをピン留め (Ctrl+P)")}
        active={pinned}
        aria-pressed={pinned}
        onClick={on.togglePin}
        data-pin
      >
        {pinned ? <PinOff size={14} aria-hidden /> : <Pin size={14} aria-hidden />}
      </IconButton>
      <IconButton label={t("Đóng", "閉じる")} onClick={on.close}>
        <X size={14} aria-hidden />
      </IconButton>
    </header>
  );
});
