// The popup of one request: streams the answer to the selected text, shows it
// with its back-translation, review, readings or reply, and hands the result
// back by copying or pasting it.

import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode, type PointerEvent } from "react";
import { emit, invoke, type ResizeDirection } from "../bridge/bridge";
import { useAiChoices } from "../ai/choices";
import { useLatestHandlers } from "../kit/kit";
import { classNames } from "../util/classNames";
import { buildReviewResult, reviewLanguageOf, isReview } from "../review/issues";
import { ReviewView } from "../review/ReviewView";
import { directionOf, isTranslation, roleOf, sourceOf, targetOf, type Keigo, type ReadingMode } from "../state/lang";
import { currentRoute, isAiProvider, modelSettingKey, sameChoice, type AiRoute } from "../state/providers";
import { useStore } from "../state/store";
import type { Settings } from "../state/settings";
import { ActionRow, Politeness } from "./ActionRow";
import { useFitToContent, useGrowToContent } from "./fit";
import type { PopupHandlers } from "./handlers";
import { popupKeyDown } from "./keys";
import { LanguageBar } from "./LanguageBar";
import { ErrorView, FallbackLine, KeyboardTip, LongTextNotice, RateLimitLine, UpdateNotice, WindowErrorNotice } from "./Notices";
import { alternatives as alternativesOf, fallbackLine, LONG_TEXT, WINDOW_ERROR_CLOSE_MS, errorProvider } from "./notices";
import { PopupHeader } from "./PopupHeader";
import { ReadingBar, ReadingOnlyView, useReadings, type ReadingDisplay } from "./reading";
import { deriveReply, keepOnClipboard, needsTranslation as replyNeedsTranslation, replyDirectionFor, type ReplyRequest } from "./reply";
import { ReplyBox, ReplyResult } from "./ReplyComposer";
import { blankAsError, runIdentity, useTranslationRun, type TranslationRun } from "./run";
import { TranslationView } from "./TranslationView";
import type { PopupRequest } from "./window";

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
  const setReadingMode = (m: ReadingMode) => void updateSettings({ japaneseReading: m });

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
  const { header, bar, inner, footer } = useFitToContent(rootRef, windowed.onFit, [composer, readingOnly, windowError, switcherOpen, choices]);

  // ---------------------------------------------------------------- keys
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) =>
    popupKeyDown(e, {
      role,
      keigo,
      readingOnly,
      translation,
      windowError: !!windowError,
      source,
      target,
      japaneseReading: settings.japaneseReading,
      politenessApplies,
      done,
      answer,
      setSwitcherOpen,
      chooseKeigo,
      replyPrimary,
      replySecondary,
      togglePin,
      setDisplay,
      chooseTarget,
      setReadingMode,
      copy: windowed.onCopy,
      openComposer,
      primary,
    });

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
    setReadingMode,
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
  else
    content = (
      <TranslationView
        sections={main.sections}
        done={done}
        role={role}
        target={target}
        answer={answer}
        onEdit={(text) => setEdit({ key: editKey, text })}
        draftBox={draftBox}
        furigana={furigana ? reading : null}
        kana={done && readingMode === "kana" && reading ? reading.kana : null}
      />
    );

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
