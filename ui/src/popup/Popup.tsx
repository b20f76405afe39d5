// The popup of one request: streams the answer to the selected text, shows it
// with its back-translation, review, readings or reply, and hands the result
// back by copying or pasting it.

import { Copy, GripVertical, Languages, Pin, PinOff, Replace, Reply, RotateCcw, Check, Undo2, X, ArrowRight } from "lucide-react";
import { lazy, memo, Suspense, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type PointerEvent, type RefObject } from "react";
import { emit, invoke, type ResizeDirection } from "../bridge/bridge";
import { useAiChoices } from "../ai/choices";
import { Button, IconButton, Kbd, Segmented, useLatestHandlers } from "../kit/kit";
import { classNames } from "../util/classNames";
import { LoadingLine, Section } from "../kit/sections";
import { buildReviewResult, reviewLanguageOf, isReview, type Verdict } from "../review/issues";
import { ReviewView, VerdictBadge } from "../review/ReviewView";
import {
  directionOf,
  isTranslation,
  keigoLabel,
  keigoLevels,
  languageName,
  roleOf,
  sourceOf,
  targetChoices,
  targetOf,
  type Keigo,
  type ReadingMode,
} from "../state/lang";
import { currentRoute, isAiProvider, modelSettingKey, sameChoice, type AiChoice, type AiRoute } from "../state/providers";
import { useLanguage, useStore, useText } from "../state/store";
import type { Settings } from "../state/settings";
import { ErrorView, FallbackLine, KeyboardTip, LongTextNotice, RateLimitLine, UpdateNotice, WindowErrorNotice } from "./Notices";
import { alternatives as alternativesOf, fallbackLine, LONG_TEXT, WINDOW_ERROR_CLOSE_MS, errorProvider } from "./notices";
import { FuriganaText, KanaBlock, nextReadingMode, ReadingBar, ReadingMenu, ReadingOnlyView, useReadings, type ReadingDisplay } from "./reading";
import { deriveReply, keepOnClipboard, needsTranslation as replyNeedsTranslation, replyDirectionFor, type ReplyRequest } from "./reply";
import { ReplyBox, ReplyResult } from "./ReplyComposer";
import { blankAsError, runIdentity, useTranslationRun, type TranslationRun } from "./run";
import { StreamedText } from "./StreamedText";
import type { PopupRequest } from "./window";

const AiSwitcher = lazy(() => import("../ai/AiSwitcher"));

export interface Windowed {
  customized: boolean;
  onReset: () => void;
  onCopy: (text: string) => void;
  onFit: (height: number) => void;
  startDrag: () => void;
  startResize: (direction: ResizeDirection) => void;
}

export interface PopupProps {
  request: PopupRequest;
  windowed: Windowed;
  onClose: () => void;
  onApply?: (text: string, options?: { keep?: boolean }) => void;
  onPinnedChange: (pinned: boolean) => void;
  onKeigo: (level: Keigo) => void;
  onTarget: (source: string, target: string) => void;
}

const BORDER = 2;
/** The space kept under an open menu, as the AI switcher keeps it. */
const MENU_MARGIN = 8;

function nextKeigo(k: Keigo): Keigo {
  return keigoLevels[(keigoLevels.indexOf(k) + 1) % keigoLevels.length];
}

/**
 * Sizes a text box to its whole content, whenever its text or its width
 * changes; past the popup's largest height the popup's content scrolls.
 */
function useGrowToContent(box: RefObject<HTMLTextAreaElement | null>, text: string, shown: boolean) {
  useLayoutEffect(() => {
    const el = box.current;
    if (!shown || !el) return;
    const grow = () => {
      const scroller = el.closest<HTMLElement>(".scroll-thin");
      const top = scroller?.scrollTop ?? 0;
      const style = getComputedStyle(el);
      el.style.height = "auto";
      el.style.height = `${el.scrollHeight + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth)}px`;
      if (scroller) scroller.scrollTop = top;
    };
    grow();
    if (typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth === width) return;
      width = el.clientWidth;
      grow();
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, [box, text, shown]);
}

function inTextField(el: EventTarget | null): boolean {
  return el instanceof HTMLElement && (el.tagName === "TEXTAREA" || el.tagName === "INPUT" || el.isContentEditable);
}

export function Popup({ request, windowed, onClose, onApply, onPinnedChange, onKeigo, onTarget }: PopupProps) {
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const t = useCallback((vi: string, ja: string) => (language === "ja" ? ja : vi), [language]);
  const role = roleOf(request.direction, language);
  const source = sourceOf(request.direction);
  const translation = isTranslation(request.direction);
  const origin = request.origin === "composer" && !onApply ? "chat" : request.origin;
  const windowError = request.window.error;

  const [target, setTarget] = useState<string>(() => (request.target && request.target !== source ? request.target : targetOf(request.direction)));
  const [keigo, setKeigo] = useState<Keigo>(() => request.keigo ?? settings.defaultKeigo);
  const [keigoChosen, setKeigoChosen] = useState(request.keigo !== null);
  const [readingOnly, setReadingOnly] = useState(request.readingOnly);
  const [display, setDisplay] = useState<ReadingDisplay>(() => (settings.japaneseReading === "kana" ? "kana" : "furigana"));
  const [longAccepted, setLongAccepted] = useState(request.source.length <= LONG_TEXT);
  const [counter, setCounter] = useState(0);
  const [pinned, setPinned] = useState(false);
  const [switcherOpen, setSwitcherOpen] = useState(false);
  const [override, setOverride] = useState<AiRoute | null>(null);
  const [thread, setThread] = useState(request.window.threadId);
  const [edit, setEdit] = useState<{ key: string; text: string } | null>(null);
  const [tip, setTip] = useState(() => settings.popupTipShown !== true);
  const tipWritten = useRef(false);

  const direction = translation ? directionOf(source, target) : request.direction;
  const reviewMode = isReview(direction);
  const politenessApplies = role === "write" && target !== "en";
  const route = useMemo(() => override ?? currentRoute(settings), [override, settings]);
  const provider = override?.provider ?? settings.aiProvider;
  const choices = useAiChoices(settings);
  const rootRef = useRef<HTMLDivElement>(null);
  const focusRoot = useCallback(() => rootRef.current?.focus(), []);

  // ---------------------------------------------------------------- main run
  const mainIdentity = runIdentity({ counter, direction, keigo, override, provider, language, text: request.source });
  const mainEnabled = longAccepted && !windowError && !readingOnly;
  const blankText = t("AI đã trả lời nhưng không có bản dịch.", "AI の応答に翻訳がありませんでした。");
  const main = blankAsError(useTranslationRun(mainIdentity, mainEnabled, {
    direction: direction as never,
    text: request.source,
    keigo,
    keigoChosen,
    conversationId: request.window.conversationId,
    threadId: thread,
    ai: override,
  }), !reviewMode, blankText);

  useEffect(() => {
    if (main.saved && main.saved.threadId !== thread) setThread(main.saved.threadId);
  }, [main.saved, thread]);

  const done = main.phase === "done";
  const resultText = reviewMode ? main.sections.suggestion || request.source : main.sections.translation;
  const editKey = `${counter}|${direction}|${keigo}|${request.source}`;
  const answer = done && edit && edit.key === editKey ? edit.text : resultText;
  const review = useMemo(
    () => (reviewMode && done ? buildReviewResult(request.source, main.sections, reviewLanguageOf(direction)) : null),
    [reviewMode, done, request.source, main.sections, direction],
  );
  const answeredBy = useMemo(
    () => (main.answeredBy && isAiProvider(main.answeredBy.provider) ? { provider: main.answeredBy.provider, model: main.answeredBy.model } : null),
    [main.answeredBy],
  );

  // ---------------------------------------------------------------- readings
  const readingMode: ReadingMode = target === "ja" ? settings.japaneseReading : "off";
  const wanted = readingOnly ? request.source : readingMode !== "off" && done && !reviewMode ? answer : null;
  const reading = useReadings(wanted);
  const furigana = done && readingMode === "furigana" && reading !== null;
  const draftBox = useRef<HTMLTextAreaElement>(null);
  useGrowToContent(draftBox, answer, role === "write" && done && !reviewMode && !furigana);

  // ---------------------------------------------------------------- reply
  const [composer, setComposer] = useState(false);
  const [replyText, setReplyText] = useState("");
  const [replyReq, setReplyReq] = useState<ReplyRequest | null>(null);
  const [keepOwn, setKeepOwn] = useState(false);
  const replyBox = useRef<HTMLTextAreaElement>(null);
  const replyIdentity = runIdentity({
    counter: replyReq?.seq ?? 0,
    direction: replyReq?.direction ?? direction,
    keigo,
    override,
    provider,
    language,
    text: replyReq?.text ?? "",
  });
  const reply = blankAsError(useTranslationRun(replyIdentity, replyReq !== null, {
    direction: (replyReq?.direction ?? direction) as never,
    text: replyReq?.text ?? "",
    keigo,
    keigoChosen,
    conversationId: request.window.conversationId,
    threadId: thread,
    ai: override,
  }), replyReq !== null && !isReview(replyReq.direction), blankText);
  const canPasteReply = !!onApply && request.inMessageBox !== false;
  const derived = deriveReply(replyReq, reply, replyText, keepOwn);
  const delivered = useRef(false);

  const deliver = useCallback(
    (text: string) => {
      if (canPasteReply && onApply) onApply(text, { keep: keepOnClipboard(request.inMessageBox) });
      else windowed.onCopy(text);
      onClose();
    },
    [canPasteReply, onApply, onClose, request.inMessageBox, windowed],
  );

  useEffect(() => {
    if (replyReq?.purpose === "use" && reply.phase === "done" && !delivered.current) {
      delivered.current = true;
      deliver(reply.sections.translation);
    }
  }, [replyReq, reply.phase, reply.sections.translation, deliver]);

  const startReply = (text: string, purpose: "check" | "use") =>
    setReplyReq((r) => ({ seq: (r?.seq ?? 0) + 1, text, purpose, direction: replyDirectionFor(text, language) }));

  const replyPrimary = () => {
    const text = replyText.trim();
    if (text === "" || derived.busy) return;
    if (derived.ready && derived.output !== null) return deliver(derived.output);
    setKeepOwn(false);
    startReply(text, "check");
  };
  const replySecondary = () => {
    const text = replyText.trim();
    if (text === "" || derived.busy) return;
    if (derived.ready && derived.output !== null) return deliver(derived.output);
    if (!replyNeedsTranslation(text, language)) return deliver(text);
    startReply(text, "use");
  };
  const openComposer = () => {
    setComposer(true);
    setTimeout(() => replyBox.current?.focus(), 0);
  };

  // ---------------------------------------------------------------- actions
  const primary = () => {
    if (readingOnly) {
      setReadingOnly(false);
      return;
    }
    if (!done) return;
    if (role === "read") windowed.onCopy(answer);
    else if (request.origin === "composer" && onApply) onApply(answer, { keep: false });
    else windowed.onCopy(answer);
    onClose();
  };

  const pick = (picked: AiRoute) => {
    setSwitcherOpen(false);
    focusRoot();
    if (sameChoice(picked, route)) return;
    setOverride(picked);
    const change: Partial<Settings> =
      picked.provider === "claude"
        ? { aiProvider: "claude", model: picked.model }
        : ({ aiProvider: picked.provider, [modelSettingKey(picked.provider)]: picked.model } as Partial<Settings>);
    updateSettings(change);
  };
  const manage = () => {
    setSwitcherOpen(false);
    invoke("show_main_window").then(
      () => emit("ui:open-tab", "settings:ai").catch(() => {}),
      () => {},
    );
  };
  const chooseTarget = (next: string) => {
    if (next === target) return;
    setTarget(next);
    onTarget(source, next);
  };
  const chooseKeigo = (level: Keigo) => {
    setKeigo(level);
    setKeigoChosen(true);
    onKeigo(level);
  };
  const togglePin = () => {
    setPinned((p) => {
      onPinnedChange(!p);
      return !p;
    });
  };

  // ---------------------------------------------------------------- effects
  useEffect(() => {
    focusRoot();
  }, [focusRoot]);

  // The popup's keys are handled on its root, so the focus must stay inside
  // it: when a view change removes the focused element (Retry, a run started
  // again, a closed notice), the focus falls to the page's body and comes back
  // here, to the reply box while the composer is open.
  const composerOpen = useRef(composer);
  composerOpen.current = composer;
  useEffect(() => {
    const root = rootRef.current;
    if (!root || typeof MutationObserver === "undefined") return;
    const observer = new MutationObserver(() => {
      const active = document.activeElement;
      if (active && active !== document.body) return;
      (composerOpen.current && replyBox.current ? replyBox.current : root).focus({ preventScroll: true });
    });
    observer.observe(root, { childList: true, subtree: true });
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (!windowError || windowError === "focus") return;
    const timer = setTimeout(onClose, WINDOW_ERROR_CLOSE_MS);
    return () => clearTimeout(timer);
  }, [windowError, onClose]);

  const tipVisible = tip && done && !reviewMode && !composer;
  useEffect(() => {
    if (tipVisible && !tipWritten.current) {
      tipWritten.current = true;
      updateSettings({ popupTipShown: true });
    }
  }, [tipVisible, updateSettings]);

  // Height: header, bar, content's inner block and footer, plus the border.
  const header = useRef<HTMLElement>(null);
  const bar = useRef<HTMLDivElement>(null);
  const inner = useRef<HTMLDivElement>(null);
  const footer = useRef<HTMLElement>(null);
  const { onFit } = windowed;
  useLayoutEffect(() => {
    const parts = [header, bar, inner, footer];
    let last = -1;
    // Layout heights, not drawn boxes: the reveal animation scales the parts
    // while they come in, and a measure taken then would stay short.
    const layoutHeight = (el: HTMLElement | null) => (el ? parseFloat(getComputedStyle(el).height) || 0 : 0);
    const measure = () => {
      let sum = parts.reduce((h, r) => h + layoutHeight(r.current), 0) + BORDER;
      // An open AI menu hangs over the content: the popup grows to show it whole.
      const menu = rootRef.current?.querySelector<HTMLElement>("[data-ai-switcher] [role=menu]");
      if (menu && rootRef.current) {
        const top = menu.getBoundingClientRect().top - rootRef.current.getBoundingClientRect().top;
        sum = Math.max(sum, top + menu.scrollHeight + MENU_MARGIN + BORDER);
      }
      const height = Math.ceil(sum);
      if (height !== last) {
        last = height;
        onFit(height);
      }
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    for (const r of parts) if (r.current) observer.observe(r.current);
    return () => observer.disconnect();
  }, [onFit, composer, readingOnly, windowError, switcherOpen, choices]);

  // ---------------------------------------------------------------- keys
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    const ctrl = e.ctrlKey;
    const composing = e.nativeEvent.isComposing;
    const stop = () => e.preventDefault();
    if (key === "Escape") return stop();
    const target_ = e.target as HTMLElement;
    if (target_.closest?.('[role="menu"]')) return;
    if (ctrl && key === "m") {
      stop();
      setSwitcherOpen((o) => !o);
      return;
    }
    const inReply = target_.dataset?.role === "reply";
    if (inReply) {
      if (composing) return;
      if (key === "Tab") {
        stop();
        chooseKeigo(nextKeigo(keigo));
      } else if (key === "Enter" && !e.shiftKey) {
        stop();
        if (ctrl) replySecondary();
        else replyPrimary();
      }
      return;
    }
    if (ctrl && key === "p") return (stop(), togglePin());
    if (ctrl && key === "h" && readingOnly) return (stop(), setDisplay((d) => (d === "kana" ? "furigana" : "kana")));
    if (ctrl && key === "l" && translation && !windowError && !readingOnly) {
      stop();
      const options = targetChoices(source);
      chooseTarget(options[(options.indexOf(target as never) + 1) % options.length]);
      return;
    }
    if (ctrl && key === "h" && target === "ja" && translation && !windowError) {
      stop();
      updateSettings({ japaneseReading: nextReadingMode(settings.japaneseReading) });
      return;
    }
    const inAnswerBox = target_.dataset?.role === "draft";
    if (ctrl && key === "c" && !inAnswerBox && (window.getSelection()?.toString() ?? "") === "") {
      stop();
      if (done) windowed.onCopy(answer);
      return;
    }
    if (key === "Tab" && !composing && politenessApplies) {
      stop();
      chooseKeigo(nextKeigo(keigo));
      return;
    }
    if (key === "Enter" && !e.shiftKey && !composing && (inAnswerBox || !inTextField(target_))) {
      stop();
      if (ctrl) {
        if (role === "read") openComposer();
      } else primary();
    }
  };

  // ---------------------------------------------------------------- pieces
  const alternatives = (run: TranslationRun) => alternativesOf(choices, errorProvider(run.error?.provider));
  const errorView = (run: TranslationRun, retry: () => void) =>
    run.error && (
      <ErrorView
        kind={run.error.kind}
        provider={run.error.provider}
        message={run.error.message}
        onRetry={retry}
        alternatives={alternatives(run)}
        onPick={pick}
        onSettings={manage}
      />
    );

  const onHeaderDown = (e: PointerEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest("button, input, textarea, [role='menu']")) return;
    windowed.startDrag();
  };

  // The header, the language bar and the buttons stay as they are while an
  // answer streams: they take these handlers, which keep their identity.
  const on = useLatestHandlers<PopupHandlers>({
    onHeaderDown,
    setSwitcherOpen,
    pick,
    manage,
    reset: () => windowed.onReset(),
    togglePin,
    close: () => onClose(),
    chooseTarget,
    setDisplay,
    setReadingMode: (m: ReadingMode) => void updateSettings({ japaneseReading: m }),
    chooseKeigo,
    primary,
    openComposer,
  });
  const politeness = <Politeness keigo={keigo} onChange={on.chooseKeigo} />;

  let content: ReactNode;
  if (windowError) content = <WindowErrorNotice error={windowError} />;
  else if (readingOnly) content = <ReadingOnlyView source={request.source} display={display} reading={reading} />;
  else if (!longAccepted) content = <LongTextNotice length={request.source.length} onAccept={() => setLongAccepted(true)} onCancel={onClose} />;
  else if (main.phase === "error") content = errorView(main, () => setCounter((c) => c + 1));
  else if (reviewMode) content = <ReviewView result={review} streamed={main.sections.suggestion} language={reviewLanguageOf(direction)} />;
  else content = translationView();

  function translationView(): ReactNode {
    if (main.sections.translation === "") return <LoadingLine>{t("Đang dịch…", "翻訳中…")}</LoadingLine>;
    const showBack = role === "write" && main.sections.backTranslation !== "";
    let body: ReactNode;
    if (furigana) body = <FuriganaText reading={reading} />;
    else if (role === "write" && done) body = answerBox();
    else body = <StreamedText text={main.sections.translation} caret={!done && !showBack} streaming={!done} lang={target} className="text-[15px] text-ink" />;
    return (
      <>
        <Section>{body}</Section>
        {done && readingMode === "kana" && reading && <KanaBlock kana={reading.kana} />}
        {showBack && (
          <Section className="bg-subtle">
            <div className="mb-1 text-[11.5px] font-semibold tracking-wide text-ink-3 uppercase">{t("Ý nghĩa khi đọc lại", "読み返したときの意味")}</div>
            <StreamedText text={main.sections.backTranslation} caret={!done} streaming={!done} lang={language} className="text-[13.5px] text-ink-2" />
          </Section>
        )}
      </>
    );
  }

  function answerBox(): ReactNode {
    const name = languageName(language, target);
    return (
      <textarea
        ref={draftBox}
        data-role="draft"
        lang={target}
        value={answer}
        onChange={(e) => setEdit({ key: editKey, text: e.target.value })}
        aria-label={language === "ja" ? `${name}訳（編集できます）` : `Bản ${name.replace("Tiếng", "tiếng")}, có thể sửa`}
        rows={1}
        className="w-full resize-none rounded-md border border-transparent bg-transparent text-[15px] text-ink hover:border-line focus:border-accent focus:outline-none"
      />
    );
  }

  const fallback =
    done && main.answeredBy?.fallbackFrom ? fallbackLine(main.answeredBy.fallbackFrom, main.answeredBy.provider, main.answeredBy.model, language) : null;

  const handles: [ResizeDirection, string][] = [
    ["West", "left-0 top-0 bottom-3 w-1.5 cursor-ew-resize"],
    ["East", "right-0 top-0 bottom-3 w-1.5 cursor-ew-resize"],
    ["South", "bottom-0 left-3 right-3 h-1.5 cursor-ns-resize"],
    ["SouthWest", "bottom-0 left-0 size-3 cursor-nesw-resize"],
    ["SouthEast", "bottom-0 right-0 size-3 cursor-nwse-resize"],
  ];

  return (
    <div
      ref={rootRef}
      role="dialog"
      aria-label="Sorvane"
      tabIndex={-1}
      data-popup
      data-direction={direction}
      onKeyDown={onKeyDown}
      className="anim-reveal relative flex h-full flex-col overflow-hidden border border-line bg-window text-ink outline-none"
    >
      {handles.map(([d, cls]) => (
        <div key={d} aria-hidden data-resize={d} className={classNames("absolute z-50", cls)} onPointerDown={(e) => e.button === 0 && windowed.startResize(d)} />
      ))}
      <PopupHeader
        headerRef={header}
        app={request.app}
        conversation={request.conversation}
        workspace={request.window.workspace}
        verdict={reviewMode ? (review?.verdict ?? null) : undefined}
        direction={direction}
        choices={choices}
        route={route}
        answeredBy={answeredBy}
        switcherOpen={switcherOpen}
        customized={windowed.customized}
        pinned={pinned}
        on={on}
      />
      <div ref={bar} className="shrink-0">
        {!windowError && readingOnly && <ReadingBar display={display} onChange={on.setDisplay} />}
        {!windowError && !readingOnly && translation && (
          <LanguageBar source={source} target={target} readingMode={settings.japaneseReading} on={on} />
        )}
      </div>
      <div className="scroll-thin min-h-0 flex-1 overflow-y-auto [contain:strict]">
        {/* A block formatting context: the margins of its first and last child
            (a notice's) stay inside it and count in the height handed to onFit. */}
        <div ref={inner} className="flow-root">
          {content}
          {!windowError && composer && replyReq && (
            <ReplyResult
              request={replyReq}
              run={reply}
              derived={derived}
              keepOwn={keepOwn}
              onKeepOwn={(k) => {
                setKeepOwn(k);
                replyBox.current?.focus();
              }}
              errorView={errorView(reply, () => setReplyReq((r) => (r ? { ...r, seq: r.seq + 1 } : r)))}
            />
          )}
          {composer && replyReq?.purpose === "check" && derived.edited && !derived.busy && (
            <p className="px-4 py-2 text-[12px] text-warn" data-reply-note>
              {replyNeedsTranslation(replyText, language)
                ? t("Bạn đã sửa câu trả lời: Enter để dịch lại, hoặc Ctrl+Enter để dùng luôn.", "返信が変更されました。Enter で翻訳し直し、Ctrl+Enter でそのまま使えます。")
                : t("Bạn đã sửa câu trả lời: Enter để kiểm tra lại, hoặc Ctrl+Enter để dùng luôn.", "返信が変更されました。Enter で再チェック、Ctrl+Enter でそのまま使えます。")}
            </p>
          )}
          {!windowError && fallback && <FallbackLine text={fallback} />}
          {!windowError && tipVisible && (
            <KeyboardTip
              role={role}
              composer={origin === "composer"}
              onDismiss={() => {
                setTip(false);
                focusRoot();
              }}
            />
          )}
          {!windowError && done && <RateLimitLine rateLimit={main.rateLimit} />}
          {!windowError && done && <UpdateNotice onOpen={() => void invoke("show_main_window").catch(() => {})} />}
        </div>
      </div>
      {!windowError && (
        <footer ref={footer} className="shrink-0 border-t border-line">
          {composer ? (
            <ReplyBox
              text={replyText}
              onText={setReplyText}
              onKeyDown={() => {}}
              box={replyBox}
              politeness={politeness}
              derived={derived}
              canPaste={canPasteReply}
              needsTranslation={replyNeedsTranslation(replyText, language)}
              onPrimary={replyPrimary}
              onSecondary={replySecondary}
            />
          ) : (
            <ActionRow role={readingOnly ? "reading" : role} origin={origin} done={done} politeness={politenessApplies ? keigo : null} on={on} />
          )}
        </footer>
      )}
    </div>
  );
}

type PopupHandlers = {
  onHeaderDown: (e: PointerEvent<HTMLElement>) => void;
  setSwitcherOpen: (open: boolean) => void;
  pick: (route: AiRoute) => void;
  manage: () => void;
  reset: () => void;
  togglePin: () => void;
  close: () => void;
  chooseTarget: (target: string) => void;
  setDisplay: (display: ReadingDisplay) => void;
  setReadingMode: (mode: ReadingMode) => void;
  chooseKeigo: (level: Keigo) => void;
  primary: () => void;
  openComposer: () => void;
};

const Politeness = memo(function Politeness({ keigo, onChange }: { keigo: Keigo; onChange: (level: Keigo) => void }) {
  const t = useText();
  const language = useLanguage();
  return (
    <div title={t("Tab để đổi mức kính ngữ", "Tab で丁寧さを切り替え")} data-politeness>
      <Segmented
        label={t("Mức kính ngữ", "丁寧さ")}
        value={keigo}
        onChange={(v) => onChange(v as Keigo)}
        options={keigoLevels.map((k) => ({ value: k, label: keigoLabel(k, language) }))}
      />
    </div>
  );
});

interface PopupHeaderProps {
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

const PopupHeader = memo(function PopupHeader(props: PopupHeaderProps) {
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

interface LanguageBarProps {
  source: string;
  target: string;
  readingMode: ReadingMode;
  on: PopupHandlers;
}

const LanguageBar = memo(function LanguageBar({ source, target, readingMode, on }: LanguageBarProps) {
  const t = useText();
  const language = useLanguage();
  return (
    <div data-language-bar className="flex h-9 items-center gap-2 border-b border-line px-4">
      <span className="text-[12px] text-ink-2">{languageName(language, source)}</span>
      <ArrowRight size={12} aria-hidden className="text-ink-3" />
      <div title={t("Dịch sang (Ctrl+L)", "翻訳先の言語 (Ctrl+L)")}>
        <Segmented
          label={t("Dịch sang", "翻訳先の言語")}
          value={target}
          onChange={on.chooseTarget}
          options={targetChoices(source).map((l) => ({ value: l, label: languageName(language, l) }))}
        />
      </div>
      <div className="flex-1" />
      {target === "ja" && <ReadingMenu mode={readingMode} onChange={on.setReadingMode} />}
    </div>
  );
});

interface ActionRowProps {
  /** The popup's role, or "reading" for the reading-only view. */
  role: ReturnType<typeof roleOf> | "reading";
  origin: PopupRequest["origin"];
  done: boolean;
  /** The politeness level when its choice is offered. */
  politeness: Keigo | null;
  on: PopupHandlers;
}

/** The buttons under an answer (the composer draws its own). */
const ActionRow = memo(function ActionRow({ role, origin, done, politeness, on }: ActionRowProps) {
  const t = useText();
  // The reading-only view's Translate is always ready; the others wait for the answer.
  const primary = (icon: ReactNode, label: string, ready = done) => (
    <Button size="sm" variant="accent" disabled={!ready} onClick={on.primary} data-action="primary">
      {icon}
      {label}
      <Kbd className="border-transparent bg-white/20 text-on-accent">↵</Kbd>
    </Button>
  );
  if (role === "reading") {
    return <div className="flex items-center justify-end gap-2 px-3 py-2">{primary(<Languages size={14} aria-hidden />, t("Dịch", "翻訳"), true)}</div>;
  }
  const composer = origin === "composer";
  let actions: ReactNode;
  if (role === "read") {
    actions = (
      <>
        <Button size="sm" onClick={on.openComposer} data-action="reply">
          <Reply size={14} aria-hidden />
          {t("Trả lời", "返信")}
          <Kbd>Ctrl+↵</Kbd>
        </Button>
        <div className="flex-1" />
        {primary(<Copy size={14} aria-hidden />, t("Sao chép", "コピー"))}
      </>
    );
  } else if (role === "write") {
    actions = (
      <>
        {politeness !== null && <Politeness keigo={politeness} onChange={on.chooseKeigo} />}
        <div className="flex-1" />
        {composer
          ? primary(<Replace size={14} aria-hidden />, t("Thay vào chat", "入力欄に貼り付け"))
          : primary(<Copy size={14} aria-hidden />, t("Sao chép", "コピー"))}
      </>
    );
  } else {
    actions = (
      <>
        <div className="flex-1" />
        <Button size="sm" onClick={on.close} data-action="keep">
          <Undo2 size={14} aria-hidden />
          {t("Giữ nguyên", "そのまま")}
        </Button>
        {composer
          ? primary(<Check size={14} aria-hidden />, t("Dùng đề xuất", "修正案を使う"))
          : primary(<Copy size={14} aria-hidden />, t("Sao chép đề xuất", "修正案をコピー"))}
      </>
    );
  }
  return <div className="flex items-center gap-2 px-3 py-2">{actions}</div>;
});
