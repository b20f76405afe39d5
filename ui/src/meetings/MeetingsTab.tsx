// The meetings tab: the stored meetings, newest first, and the sentences of
// the chosen one with their translations; copy, save as Markdown, delete. A
// running meeting is followed live.

import { Captions, Copy, Download, Trash2 } from "lucide-react";
import { memo, useCallback, useEffect, useRef, useState } from "react";
import { errorText, listen } from "../bridge/bridge";
import { Button, pressable } from "../kit/kit";
import { useRowsInView } from "../kit/rowsInView";
import { classNames } from "../util/classNames";
import { localeTag } from "../state/lang";
import { useLanguage, useStore, useText } from "../state/store";
import {
  clipboardWrite,
  formatSentenceTime,
  meetingAppName,
  meetingDelete,
  meetingExport,
  meetingFileName,
  meetingMarkdown,
  meetingPlainText,
  meetingSentences,
  meetingsList,
  onMeeting,
  type MeetingInfo,
  type Sentence,
} from "./meeting";

type Text = (vi: string, ja: string) => string;

export function meetingDuration(m: MeetingInfo, t: Text): string {
  if (m.endedAt === null) return t("đang họp", "会議中");
  const minutes = Math.max(1, Math.round((m.endedAt - m.startedAt) / 60000));
  if (minutes < 60) return t(`${minutes} phút`, `${minutes}分`);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest !== 0 ? t(`${hours} giờ ${rest} phút`, `${hours}時間${rest}分`) : t(`${hours} giờ`, `${hours}時間`);
}

// Formatters are made once per language and form: making one is far dearer than using it.
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatted(ms: number, tag: string, options: Intl.DateTimeFormatOptions): string {
  const key = `${tag} ${JSON.stringify(options)}`;
  let format = formatters.get(key);
  if (!format) formatters.set(key, (format = new Intl.DateTimeFormat(tag, options)));
  return format.format(ms);
}
const TIME: Intl.DateTimeFormatOptions = { hour: "2-digit", minute: "2-digit" };

function listTime(ms: number, tag: string): string {
  const time = formatted(ms, tag, TIME);
  if (new Date(ms).toDateString() === new Date().toDateString()) return time;
  return `${formatted(ms, tag, { month: "numeric", day: "numeric" })} ${time}`;
}

function fullStart(ms: number, tag: string): string {
  return `${formatted(ms, tag, { dateStyle: "full" })} ${formatted(ms, tag, TIME)}`;
}

/**
 * A meeting's sentences as loaded anew, with every sentence that has not
 * changed since `before` kept as the object already shown, so that its row is
 * not drawn again; `before` itself when nothing changed.
 */
function keepUnchanged(before: Sentence[], after: Sentence[]): Sentence[] {
  const shown = new Map(before.map((s) => [s.id, s]));
  let same = before.length === after.length;
  const kept = after.map((s, i) => {
    const old = shown.get(s.id);
    const unchanged =
      old !== undefined &&
      old.startMs === s.startMs &&
      old.endMs === s.endMs &&
      old.lang === s.lang &&
      old.source === s.source &&
      old.translation === s.translation;
    if (!unchanged || before[i] !== old) same = false;
    return unchanged ? old : s;
  });
  return same ? before : kept;
}

const SentenceRow = memo(function SentenceRow({ sentence: s }: { sentence: Sentence }) {
  return (
    <>
      <span className="w-12 shrink-0 text-right text-[12px] tabular-nums text-ink-3">{formatSentenceTime(s.startMs)}</span>
      <div className="min-w-0 flex-1">
        <p lang={s.lang || undefined} className={classNames("text-[13.5px]", s.translation ? "text-ink-2" : "text-ink-3")}>
          {s.source}
        </p>
        {s.translation && (
          <p lang={s.lang === "ja" ? "vi" : "ja"} className="text-[13.5px] text-ink">
            {s.translation}
          </p>
        )}
      </div>
    </>
  );
});

const sentenceCount = (n: number, t: Text) => t(`${n} câu`, `${n}文`);
const titleOf = (m: MeetingInfo, t: Text) => meetingAppName(m.app) ?? t("Cuộc họp", "会議");

interface EntryProps {
  meeting: MeetingInfo;
  count: number;
  selected: boolean;
  tag: string;
  t: Text;
  choose: (id: number) => void;
}

/**
 * A meeting in the list. Drawn again only when what it shows changes: a
 * burst of the running meeting moves one entry's count, not the whole list,
 * nor does a reading of the list that finds the others as they were.
 */
const MeetingEntry = memo(
  function MeetingEntry({ meeting: m, count, selected, tag, t, choose }: EntryProps) {
    return (
      <button
        type="button"
        aria-current={selected ? "page" : undefined}
        onClick={() => choose(m.id)}
        className={classNames(pressable, "rounded-md px-2.5 py-2 text-left", selected ? "bg-selected" : "hover:bg-hover")}
      >
        <div className="flex items-baseline gap-2 text-[13.5px]">
          <span className={classNames("min-w-0 flex-1 truncate", selected ? "font-semibold text-accent" : "text-ink")}>{titleOf(m, t)}</span>
          <span className="text-[12px] font-normal tabular-nums text-ink-3">{listTime(m.startedAt, tag)}</span>
        </div>
        <div className="text-[12px] text-ink-3">
          {meetingDuration(m, t)} · {sentenceCount(count, t)}
        </div>
      </button>
    );
  },
  (a, b) =>
    a.meeting.id === b.meeting.id &&
    a.meeting.app === b.meeting.app &&
    a.meeting.startedAt === b.meeting.startedAt &&
    a.meeting.endedAt === b.meeting.endedAt &&
    a.count === b.count &&
    a.selected === b.selected &&
    a.tag === b.tag &&
    a.t === b.t &&
    a.choose === b.choose,
);

/** The height a row is taken to have until it has been drawn and measured: one line of text, or two with a translation. */
const rowEstimate = (s: Sentence) => (s.translation ? 53 : 33);
const rowKey = (s: Sentence) => s.id;
/** A sentence as copied from a selection of the list: as the copy button gives it. */
const rowText = (s: Sentence) => meetingPlainText([s]);
const NO_SENTENCES: Sentence[] = [];
/** The list's padding above the first row and below the last. */
const LIST_PADDING = 12;

/**
 * The sentences of a meeting. Only the rows in or near the visible part of the
 * scrolled box are in the document; the others are space at their measured
 * heights (an estimate until drawn once), so a long meeting costs what a short
 * one does. A running meeting (`live`) is shown from its newest sentence and
 * followed there until the user scrolls up; an ended one from its first.
 */
const SentenceList = memo(function SentenceList({ sentences, live }: { sentences: Sentence[]; live: boolean }) {
  const box = useRef<HTMLDivElement>(null);
  const { items, total, measure, boxProps } = useRowsInView(box, sentences, {
    key: rowKey,
    estimate: rowEstimate,
    padding: LIST_PADDING,
    copyText: rowText,
    follow: live,
  });
  return (
    <div ref={box} {...boxProps} className="scroll-thin min-h-0 flex-1 overflow-y-auto px-5">
      <ol style={{ height: total, paddingTop: items[0]?.space ?? 0 }}>
        {items.map(({ key, index, space }, i) => (
          <li
            key={key}
            ref={measure}
            data-index={index}
            aria-setsize={sentences.length}
            aria-posinset={index + 1}
            // Rows kept drawn away from the view stand apart by the rows between them.
            style={i > 0 && space > 0 ? { marginTop: space } : undefined}
            className="flex gap-3 py-1.5"
          >
            <SentenceRow sentence={sentences[index]} />
          </li>
        ))}
      </ol>
    </div>
  );
});

/** Whether the sentences hold the one with this id (a translation is for a recent one: searched from the end). */
function holds(sentences: Sentence[] | null, id: number): boolean {
  if (!sentences) return false;
  for (let i = sentences.length - 1; i >= 0; i--) if (sentences[i].id === id) return true;
  return false;
}

export default function MeetingsTab() {
  const t = useText();
  const language = useLanguage();
  const tag = localeTag(language);
  const { showToast } = useStore();
  const [meetings, setMeetings] = useState<MeetingInfo[] | null>(null);
  const [selectedId, setSelectedId] = useState<number | null>(null);
  const [loaded, setLoaded] = useState<{ id: number; sentences: Sentence[] } | null>(null);
  const [reloadTick, setReloadTick] = useState(0);
  // Counts the times a meeting was opened by name ("ui:open-meeting"): each
  // shows it anew, a running one at its newest sentence.
  const [opened, setOpened] = useState(0);
  // A delete confirmation belongs to the meeting it was asked for, as shown
  // then: showing another meeting, or this one opened anew, closes it.
  const [confirming, setConfirming] = useState<{ id: number; opened: number } | null>(null);
  const loadSeq = useRef(0);
  // The meeting that runs, or ran last, as far as this tab knows (the list's
  // running entry, the state events), with the ids of its sentences seen in a
  // reading of them or heard since: its count is never below them, and is
  // kept with its sentences without reading the list again.
  const live = useRef<{ id: number | null; ids: Set<number> }>({ id: null, ids: new Set() });
  const [, setHeard] = useState(0);
  // The meeting shown and its sentences as last drawn, for the event handler.
  const shown = useRef<{ id: number | null; sentences: Sentence[] | null }>({ id: null, sentences: null });
  // A meeting to read again once the reading of it in flight has been shown:
  // a translation came while its sentences were loading, so it may be of one
  // of them that the reading, answered before it was stored, has without it.
  const readAgain = useRef<number | null>(null);
  // The meeting whose reading is in flight.
  const loading = useRef<number | null>(null);

  const follow = useCallback((id: number) => {
    // Sentences heard before the tab knew which meeting runs are that meeting's.
    if (id !== live.current.id) live.current = { id, ids: live.current.id === null ? live.current.ids : new Set() };
  }, []);

  const refresh = useCallback(() => {
    meetingsList().then(
      (answer) => {
        const list = Array.isArray(answer) ? answer : [];
        const running = list.find((m) => m.endedAt === null);
        if (running) follow(running.id);
        setMeetings(list);
        setSelectedId((id) => (id !== null && list.some((m) => m.id === id) ? id : (list[0]?.id ?? null)));
      },
      (e) => showToast(`${t("Không đọc được danh sách cuộc họp", "会議の一覧を読み込めません")}: ${errorText(e)}`),
    );
  }, [follow, showToast, t]);

  const choose = useCallback((id: number) => {
    setSelectedId(id);
    setConfirming(null);
  }, []);

  useEffect(() => {
    refresh();
    // A burst of sentences and translations is handled once, 500 ms after its
    // first event: the meeting shown is read again when one of them was its
    // own; a new sentence of a meeting not shown only moves its count.
    let pending: ReturnType<typeof setTimeout> | null = null;
    let reread = false;
    let counted = false;
    const stop = onMeeting((e) => {
      if (e.type === "state") {
        if (typeof e.state?.meetingId === "number") follow(e.state.meetingId);
        refresh();
        return;
      }
      if (e.type !== "sentence" && e.type !== "translation" && e.type !== "translationError") return;
      const at = shown.current;
      if (e.type === "sentence" && typeof e.id === "number") {
        live.current.ids.add(e.id);
        counted = true;
      }
      // A translation may come after its meeting has ended, or for a meeting
      // shown that is no longer the last one.
      if (at.id !== null && (at.id === live.current.id || (e.type !== "sentence" && holds(at.sentences, e.id)))) reread = true;
      // While the meeting shown loads, which sentences it has is not known yet:
      // a translation that is not of the running meeting's may be of its own.
      // (A reading answered but not drawn yet has the burst read it again.)
      else if (at.id !== null && at.sentences === null && e.type !== "sentence" && !live.current.ids.has(e.id)) {
        if (loading.current === at.id) readAgain.current = at.id;
        else reread = true;
      }
      if (pending === null) {
        pending = setTimeout(() => {
          pending = null;
          if (reread) setReloadTick((n) => n + 1);
          if (counted) setHeard((n) => n + 1);
          reread = counted = false;
        }, 500);
      }
    });
    const openedByName = listen<unknown>("ui:open-meeting", (e) => {
      if (typeof e.payload === "number") {
        setSelectedId(e.payload);
        setOpened((n) => n + 1);
      }
      setConfirming(null);
      refresh();
    });
    return () => {
      stop();
      if (pending !== null) clearTimeout(pending);
      void openedByName.then((un) => un()).catch(() => {});
    };
  }, [follow, refresh]);

  // The chosen meeting as the list last gave it: its sentences are read again
  // when that changes (it ended, or a state event found it further on), not
  // on every reading of the list.
  const listed = meetings?.find((m) => m.id === selectedId);
  const listedAs = listed ? `${listed.sentences}:${listed.endedAt}` : null;
  useEffect(() => {
    if (selectedId === null) return;
    const seq = ++loadSeq.current;
    const id = selectedId;
    // A reading started now has whatever came before it.
    readAgain.current = null;
    loading.current = id;
    const show = (sentences: Sentence[]) => {
      if (id === live.current.id) for (const s of sentences) live.current.ids.add(s.id);
      if (seq !== loadSeq.current) return;
      loading.current = null;
      setLoaded((was) => {
        const kept = keepUnchanged(was?.id === id ? was.sentences : [], sentences);
        return was?.id === id && was.sentences === kept ? was : { id, sentences: kept };
      });
      if (readAgain.current === id) setReloadTick((n) => n + 1);
    };
    meetingSentences(id).then(
      (sentences) => show(Array.isArray(sentences) ? sentences : []),
      () => show([]),
    );
  }, [selectedId, listedAs, reloadTick]);

  if (meetings !== null && meetings.length === 0) {
    return (
      <div data-tab="meetings" className="flex h-full flex-col items-center justify-center gap-2 px-8 text-center">
        <Captions size={28} aria-hidden className="text-ink-3" />
        <p className="text-[15px] font-semibold text-ink">{t("Chưa có cuộc họp nào", "まだ会議はありません")}</p>
        <p className="max-w-[420px] text-[13px] leading-relaxed text-ink-3">
          {t(
            "Khi họp, bật phụ đề từ menu khay của Sorvane. Lời thoại và bản dịch được lưu ở đây, chỉ trên máy này.",
            "会議中に Sorvane のトレイメニューから字幕をオンにしてください。発言と翻訳はここに、このPCにだけ保存されます。",
          )}
        </p>
      </div>
    );
  }

  const chosen = listed ?? null;
  const sentences = loaded && loaded.id === selectedId ? loaded.sentences : null;
  const running = chosen !== null && chosen.endedAt === null;
  shown.current = { id: selectedId, sentences };
  // The list counts what was stored when it was read; the running meeting has
  // had the sentences seen since (none is taken away while it runs).
  const countOf = (m: MeetingInfo) => (m.id === live.current.id ? Math.max(m.sentences, live.current.ids.size) : m.sentences);
  const stillRunning = t("Cuộc họp này vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước", "この会議はまだ進行中です。先に会議字幕をオフにしてください");

  const copy = () =>
    clipboardWrite(meetingPlainText(sentences ?? [])).then(
      () => showToast(t("Đã sao chép lời thoại", "記録をコピーしました")),
      (e) => showToast(`${t("Không sao chép được", "コピーできませんでした")}: ${errorText(e)}`),
    );
  const save = () => {
    if (!chosen) return;
    meetingExport(meetingFileName(chosen), meetingMarkdown(chosen, sentences ?? [], t("Cuộc họp", "会議"), fullStart(chosen.startedAt, tag))).then(
      (path) => path !== null && showToast(t(`Đã lưu vào ${path}`, `${path} に保存しました`)),
      (e) => showToast(`${t("Không lưu được", "保存できませんでした")}: ${errorText(e)}`),
    );
  };
  const remove = () => {
    if (!chosen) return;
    setConfirming(null);
    meetingDelete(chosen.id).then(
      () => {
        showToast(t("Đã xóa cuộc họp", "会議を削除しました"));
        setSelectedId(null);
        refresh();
      },
      (e) => showToast(`${t("Không xóa được", "削除できませんでした")}: ${errorText(e)}`),
    );
  };

  return (
    <div data-tab="meetings" className="flex h-full min-h-0">
      <nav aria-label={t("Các cuộc họp", "会議の一覧")} className="scroll-thin flex w-[232px] shrink-0 flex-col gap-0.5 overflow-y-auto border-r border-line p-2">
        {(meetings ?? []).map((m) => (
          <MeetingEntry key={m.id} meeting={m} count={countOf(m)} selected={m.id === selectedId} tag={tag} t={t} choose={choose} />
        ))}
      </nav>
      <section className="flex min-w-0 flex-1 flex-col">
        {chosen && (
          <>
            {/* The buttons go under the title when both do not fit on one line. */}
            <header className="flex flex-wrap items-center gap-x-4 gap-y-2 border-b border-line px-5 py-3">
              <div className="min-w-0 flex-[1_1_14rem]">
                <h2 className="truncate text-[15px] font-semibold text-ink">{titleOf(chosen, t)}</h2>
                <p className="text-[12px] text-ink-3">
                  {fullStart(chosen.startedAt, tag)} · {meetingDuration(chosen, t)} · {sentenceCount(countOf(chosen), t)}
                </p>
              </div>
              <div className="flex flex-wrap items-center gap-2">
                {confirming?.id === chosen.id && confirming.opened === opened ? (
                  <>
                    <span className="text-[12.5px] text-ink-2">{t("Xóa cuộc họp này?", "この会議を削除しますか？")}</span>
                    <Button size="sm" variant="danger" onClick={remove}>
                      {t("Xóa", "削除")}
                    </Button>
                    <Button size="sm" onClick={() => setConfirming(null)}>
                      {t("Hủy", "キャンセル")}
                    </Button>
                  </>
                ) : (
                  <>
                    <Button size="sm" onClick={() => void copy()} disabled={!sentences?.length}>
                      <Copy size={13} /> {t("Sao chép", "コピー")}
                    </Button>
                    <Button size="sm" onClick={save} disabled={!sentences?.length}>
                      <Download size={13} /> {t("Lưu Markdown", "Markdown で保存")}
                    </Button>
                    {/* A running meeting cannot be deleted: said here, where the refusal's toast could be hidden behind the subtitles. */}
                    <Button size="sm" variant="danger" onClick={() => setConfirming({ id: chosen.id, opened })} disabled={running} title={running ? stillRunning : undefined}>
                      <Trash2 size={13} /> {t("Xóa", "削除")}
                    </Button>
                  </>
                )}
              </div>
            </header>
            {sentences?.length === 0 && (
              <p className="px-6 py-3 text-[13px] text-ink-3" data-no-sentences>
                {t("Cuộc họp này không có câu nào.", "この会議には発言がありません。")}
              </p>
            )}
            <SentenceList key={`${chosen.id}:${opened}`} sentences={sentences ?? NO_SENTENCES} live={running} />
          </>
        )}
      </section>
    </div>
  );
}
