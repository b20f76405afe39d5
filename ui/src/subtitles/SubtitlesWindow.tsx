// The subtitles window: translations of what the others say, the heard text
// under them, the sentence being heard and the state of listening, with the
// controls in a header band that is the only part taking the mouse.

import { FileText, Pause, Play, SlidersHorizontal, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { currentWindow, type ResizeDirection } from "../bridge/bridge";
import { useDrawMark } from "../bridge/drawn";
import { classNames } from "../util/classNames";
import {
  idleMeetingState,
  meetingAppName,
  meetingSetPaused,
  meetingState,
  meetingStop,
  onMeeting,
  readMeetingState,
  subtitlesWindow,
  type MeetingEvent,
  type MeetingState,
} from "../meetings/meeting";
import { hasListeningProblem, showsSettingsButton, statusDotColor, subtitleNotice } from "../meetings/meetingState";
import { useLanguage, useText } from "../state/store";
import {
  HEADER,
  LINE_HEIGHT,
  SubtitleLookPanel,
  colorWithAlpha,
  readSubtitleLook,
  sourceFont,
  subtitleHeightFor,
  subtitleMinWidth,
  writeSubtitleLook,
  type SubtitleLook,
} from "./subtitleLook";

export interface SubtitleLine {
  id: number;
  lang: string | null;
  text: string;
  translate: boolean;
  translation: string;
  error: string | null;
}

export const KEPT_LINES = 17;
export const SHOWN_LINES = 8;

/** The page's lines after one "meeting" event (the state event is handled by the page). */
export function applyMeetingEvent(lines: SubtitleLine[], e: MeetingEvent): SubtitleLine[] {
  switch (e.type) {
    case "sentence":
      return [...lines.slice(-(KEPT_LINES - 1)), { id: e.id, lang: e.lang, text: e.text, translate: e.translate, translation: "", error: null }];
    case "translationDelta":
    case "translation":
      return lines.some((l) => l.id === e.id) ? lines.map((l) => (l.id === e.id ? { ...l, translation: e.text } : l)) : lines;
    case "translationError":
      return lines.some((l) => l.id === e.id) ? lines.map((l) => (l.id === e.id ? { ...l, error: e.message } : l)) : lines;
    default:
      return lines;
  }
}

function SubtitleBox({ font, grow, label, children }: { font: number; grow: number; label: string; children: ReactNode }) {
  const basis = font * LINE_HEIGHT * 2;
  return (
    <div
      aria-label={label}
      data-grow={basis}
      className="flex min-h-0 flex-col justify-end overflow-hidden"
      style={{
        fontSize: font,
        lineHeight: LINE_HEIGHT,
        flexGrow: grow,
        flexShrink: 0,
        flexBasis: basis,
        maskImage: "linear-gradient(to bottom, transparent 0, black 0.45em)",
      }}
    >
      {children}
    </div>
  );
}

const EDGES: [ResizeDirection, string, string][] = [
  ["North", "top-0 left-[10px] right-[10px] h-[5px]", "ns-resize"],
  ["South", "bottom-0 left-[10px] right-[10px] h-[5px]", "ns-resize"],
  ["West", "left-0 top-[10px] bottom-[10px] w-[5px]", "ew-resize"],
  ["East", "right-0 top-[10px] bottom-[10px] w-[5px]", "ew-resize"],
  ["NorthWest", "top-0 left-0 h-[10px] w-[10px]", "nwse-resize"],
  ["SouthEast", "bottom-0 right-0 h-[10px] w-[10px]", "nwse-resize"],
  ["NorthEast", "top-0 right-0 h-[10px] w-[10px]", "nesw-resize"],
  ["SouthWest", "bottom-0 left-0 h-[10px] w-[10px]", "nesw-resize"],
];

function SmallButton({ title, onClick, pressed, disabled, children, wide }: { title: string; onClick: () => void; pressed?: boolean; disabled?: boolean; children: ReactNode; wide?: boolean }) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={pressed}
      disabled={disabled}
      onClick={onClick}
      className={classNames(
        "flex h-6 min-w-6 items-center justify-center gap-1 rounded text-[12.5px] opacity-80 hover:opacity-100 disabled:pointer-events-none disabled:opacity-35",
        wide ? "px-1.5" : "px-1",
      )}
    >
      {children}
    </button>
  );
}

export default function SubtitlesWindow() {
  const t = useText();
  const language = useLanguage();
  const [state, setState] = useState<MeetingState>(idleMeetingState);
  const [partial, setPartial] = useState("");
  const [lines, setLines] = useState<SubtitleLine[]>([]);
  const [look, setLook] = useState<SubtitleLook>(() => readSubtitleLook());
  const [panel, setPanel] = useState(false);
  // Once the window has taken the size this page wants, it may come up.
  const [sized, setSized] = useState(false);
  // The strip is shown for a meeting once this page has drawn the meeting's
  // state and its window has taken the size that needs.
  const mark = useDrawMark();
  const lastMeetingId = useRef<number | null>(null);
  const column = useRef<HTMLDivElement>(null);
  const fitAsked = useRef<{ width: number; height: number } | null>(null);

  const change = useCallback((c: Partial<SubtitleLook>) => setLook((l) => ({ ...l, ...c })), []);
  useEffect(() => writeSubtitleLook(look), [look]);

  useEffect(() => {
    const takeState = (s: MeetingState) => {
      setState(s);
      if (s.running && s.meetingId !== lastMeetingId.current) {
        lastMeetingId.current = s.meetingId;
        setLines([]);
      }
    };
    meetingState().then(takeState, () => {});
    const stopMeeting = onMeeting((e) => {
      if (!e || typeof e !== "object") return;
      mark.told();
      if (e.type === "state") takeState(readMeetingState(e.state));
      else if (e.type === "partial") setPartial(e.text);
      else {
        if (e.type === "sentence") setPartial("");
        setLines((l) => applyMeetingEvent(l, e));
      }
    });
    const stopResized = subtitlesWindow.onResized(({ width, height }) => change({ width, height }));
    return () => {
      stopMeeting();
      stopResized();
    };
  }, [change, mark]);

  useEffect(() => void subtitlesWindow.size(look.width, look.height).then(() => setSized(true), () => {}), [look.width, look.height]);
  const leastWidth = subtitleMinWidth(look.font);
  const twoLines = subtitleHeightFor(2, look.font, look.source);
  useEffect(() => void subtitlesWindow.interactive(panel).catch(() => {}), [panel]);

  // The least height: boxes at their two-line basis, fillers at nothing. The
  // column fills the window, so content taller than the window (the look
  // panel in a two-line strip) counts at its own height, not the column's.
  // Asked for as soon as it is measured, in the commit that drew it (before
  // a measure holds, the height of two lines).
  const measure = useCallback(() => {
    const el = column.current;
    let least = NaN;
    if (el) {
      let h = Math.max(el.getBoundingClientRect().height, el.scrollHeight);
      el.querySelectorAll<HTMLElement>("[data-grow]").forEach((g) => {
        h -= g.getBoundingClientRect().height - Number(g.dataset.grow);
      });
      least = Math.ceil(h + HEADER);
    }
    if (!(least > 0)) least = fitAsked.current?.height ?? twoLines;
    if (fitAsked.current?.width === leastWidth && fitAsked.current.height === least) return;
    fitAsked.current = { width: leastWidth, height: least };
    mark.awaits(subtitlesWindow.fit(leastWidth, least).catch(() => {}));
  }, [leastWidth, twoLines, mark]);
  useLayoutEffect(measure);
  useEffect(() => {
    const el = column.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(measure);
    o.observe(el);
    return () => o.disconnect();
  }, [measure]);

  const close = async () => {
    await meetingStop().catch(() => {});
    setPanel(false);
    setLines([]);
    setPartial("");
    await subtitlesWindow.hide().catch(() => {});
  };

  const dot = statusDotColor(state);
  const app = meetingAppName(state.app);
  const title = app
    ? `${app} · ${state.mode === "device" ? t("mọi âm thanh của máy", "PC のすべての音声") : t("trên máy", "端末内")}`
    : t("Phụ đề cuộc họp", "会議字幕");
  const notice = subtitleNotice(state, t);
  const showNotice = notice !== null && (lines.length === 0 || state.minutesUsedUp);
  const translated = lines.filter((l) => l.translate).slice(-SHOWN_LINES);
  const heard = lines.slice(-SHOWN_LINES);
  // A meeting that an error stopped says so, and why, under its last lines; a
  // stop the user asked for says nothing there, even with an error kept from
  // before it.
  const stopped = !state.running && state.stoppedByError;
  const statusLine =
    notice !== null && (state.paused || state.silent || state.muted || state.waiting || hasListeningProblem(state) || stopped);
  const drag = (e: React.PointerEvent) => {
    if (e.button === 0 && e.target === e.currentTarget) void currentWindow.startDragging().catch(() => {});
  };

  return (
    <div
      data-page="SubtitlesWindow"
      data-sized={sized || undefined}
      className="relative flex h-screen flex-col overflow-hidden rounded-lg"
      style={{ background: colorWithAlpha(look.background, 1), color: look.text }}
    >
      <header className="flex h-9 shrink-0 items-center gap-1.5 pl-3 pr-1.5 text-[12px] select-none" onPointerDown={drag}>
        <span
          data-dot={dot.color}
          className={classNames("h-2 w-2 shrink-0 rounded-full", dot.pulse && "animate-pulse")}
          style={{ background: dot.color }}
        />
        <span className="truncate opacity-75" onPointerDown={drag}>
          {title}
        </span>
        <span className="flex-1 self-stretch" onPointerDown={drag} />
        {showsSettingsButton(state) && (
          <button
            type="button"
            onClick={() => void subtitlesWindow.openSettings().catch(() => {})}
            className="h-6 rounded px-2 text-[12.5px] font-semibold text-[#8fc1ff] hover:bg-white/10 hover:text-[#b5d6ff]"
          >
            {t("Mở cài đặt", "設定を開く")}
          </button>
        )}
        <SmallButton
          wide
          title={look.source ? t("Ẩn lời gốc", "原文を隠す") : t("Hiện lời gốc", "原文を表示")}
          pressed={look.source}
          onClick={() => change({ source: !look.source })}
        >
          <span className={look.source ? "" : "line-through"}>{t("Lời gốc", "原文")}</span>
        </SmallButton>
        <SmallButton
          title={state.paused ? t("Tiếp tục", "再開") : t("Tạm dừng", "一時停止")}
          disabled={!state.running}
          onClick={() => void meetingSetPaused(!state.paused).catch(() => {})}
        >
          {state.paused ? <Play size={13} /> : <Pause size={13} />}
        </SmallButton>
        <SmallButton title={t("Tuỳ chỉnh thanh phụ đề", "字幕バーの表示設定")} pressed={panel} onClick={() => setPanel((p) => !p)}>
          <SlidersHorizontal size={13} />
        </SmallButton>
        <SmallButton title={t("Mở bản ghi cuộc họp trong app", "会議の記録をアプリで開く")} onClick={() => void subtitlesWindow.openRecord().catch(() => {})}>
          <FileText size={13} />
        </SmallButton>
        <SmallButton title={t("Tắt phụ đề", "字幕を閉じる")} onClick={() => void close()}>
          <X size={14} />
        </SmallButton>
      </header>
      <div className="min-h-0 flex-1 overflow-hidden">
        <div ref={column} className="flex h-full flex-col">
          {panel ? (
            <>
              <SubtitleLookPanel look={look} change={change} onDone={() => setPanel(false)} />
              <div data-grow={0} className="flex-1" />
            </>
          ) : showNotice && notice ? (
            <div className="flex flex-1 flex-col px-3.5 pb-2.5" data-notice>
              <p className="text-[14px]">{notice.text}</p>
              {notice.hint && <p className="text-[12.5px] opacity-75">{notice.hint}</p>}
              <div data-grow={0} className="flex-1" />
            </div>
          ) : (
            <div className="flex flex-1 flex-col px-3.5 pb-2.5">
              <SubtitleBox font={look.font} grow={look.font} label={t("Bản dịch", "翻訳")}>
                {translated.map((l, i) => (
                  <p key={l.id} lang={language} style={{ opacity: i === translated.length - 1 ? 1 : 0.7 }}>
                    {l.error ? (
                      <span style={{ fontSize: "0.85em", color: "#ff8a7a" }}>{t("Không dịch được câu này.", "この文を翻訳できませんでした。")}</span>
                    ) : (
                      l.translation || "…"
                    )}
                  </p>
                ))}
              </SubtitleBox>
              {look.source && (
                <div
                  className="mt-1.5 flex flex-col border-t pt-1.5"
                  style={{ borderColor: colorWithAlpha(look.text, 0.15), flexGrow: sourceFont(look.font) }}
                >
                  <SubtitleBox font={sourceFont(look.font)} grow={1} label={t("Lời gốc", "原文")}>
                    {heard.map((l) => (
                      <p key={l.id} lang={l.lang ?? undefined} style={{ opacity: l.translate ? 0.75 : 0.5 }}>
                        {l.text}
                      </p>
                    ))}
                    {partial && <p style={{ opacity: 0.9 }}>{partial}</p>}
                  </SubtitleBox>
                </div>
              )}
              {statusLine && notice && (
                <p
                  data-status-line
                  className="pt-1 text-[12.5px]"
                  style={stopped ? { color: "#ff8a7a" } : state.muted || hasListeningProblem(state) ? { color: "#f5c56b" } : { opacity: 0.75 }}
                >
                  {notice.text}
                  {stopped && notice.hint && <span className="block opacity-85">{notice.hint}</span>}
                </p>
              )}
            </div>
          )}
        </div>
      </div>
      {EDGES.map(([d, cls, cursor]) => (
        <div
          key={d}
          aria-hidden
          data-resize={d}
          className={classNames("absolute z-50 rounded", cls)}
          style={{ cursor }}
          onPointerDown={(e) => e.button === 0 && void subtitlesWindow.startResize(d).catch(() => {})}
        />
      ))}
    </div>
  );
}
