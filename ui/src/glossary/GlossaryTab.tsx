// The glossary tab: the personal terms and people, the shared project file's
// terms beside them, an add form, inline editing, and the shared file's footer.

import { Check, CircleAlert, FileText, Lock, Pencil, Plus, Search, Share2, Trash, User, Users, X } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { errorText, invoke, openDialog } from "../bridge/bridge";
import { Button, IconButton, inputField, Segmented } from "../kit/kit";
import { classNames } from "../util/classNames";
import { localeTag } from "../state/lang";
import { useStore, useText } from "../state/store";
import {
  filterRows,
  glossaryQuery,
  glossarySnippet,
  keepRows,
  personalRows,
  readGlossaryList,
  readTeamGlossary,
  rowsInSpan,
  sharedRows,
  teamErrorText,
  type GlossaryKind,
  type GlossaryRow,
  type GlossaryScope,
  type TeamGlossary,
} from "./glossary";

type T = (vi: string, ja: string) => string;

function fieldNames(kind: GlossaryKind, t: T) {
  return kind === "person"
    ? { ja: t("Tên tiếng Nhật", "日本語の名前"), vi: t("Tên tiếng Việt", "ベトナム語の名前"), note: t("Mô tả cho AI", "AIへの説明") }
    : { ja: t("Tiếng Nhật", "日本語"), vi: t("Tiếng Việt", "ベトナム語"), note: t("Ghi chú", "メモ") };
}

/** An open row editor: the texts being edited, and whether they are being stored. */
interface Edit {
  ja: string;
  vi: string;
  note: string;
  saving: boolean;
}

interface RowProps {
  row: GlossaryRow;
  /** The row's place in the table, for assistive technology (the header row is 1). */
  index: number;
  edit: Edit | undefined;
  shared: boolean;
  project: string;
  t: T;
  onEdit: (id: string, edit: Edit | null) => void;
  onSave: (row: GlossaryRow, edit: Edit) => void;
  onDelete: (row: GlossaryRow) => void;
  onPropose: (row: GlossaryRow) => void;
}

const editorField = classNames(inputField, "-mx-[11px] -my-1 h-7 w-[calc(100%+11px)] text-[inherit]");

const Row = memo(function Row({ row, index, edit, shared, project, t, onEdit, onSave, onDelete, onPropose }: RowProps) {
  const names = fieldNames(row.kind, t);
  const personal = row.scope === "personal";
  const saving = !!edit?.saving;
  const blank = !edit || edit.ja.trim() === "" || edit.vi.trim() === "";

  const save = () => {
    if (edit && !blank && !saving) onSave(row, edit);
  };
  const keys = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      save();
    } else if (e.key === "Escape") {
      e.preventDefault();
      if (!saving) onEdit(row.id, null);
    }
  };
  const field = (key: "ja" | "vi" | "note", label: string, autoFocus = false) =>
    edit &&
    (key === "note" ? (
      <textarea
        aria-label={label}
        value={edit.note}
        disabled={saving}
        rows={1}
        onChange={(e) => onEdit(row.id, { ...edit, note: e.target.value })}
        onKeyDown={keys}
        className={classNames(editorField, "resize-none py-1")}
      />
    ) : (
      <input
        aria-label={label}
        value={edit[key]}
        disabled={saving}
        autoFocus={autoFocus}
        onChange={(e) => onEdit(row.id, { ...edit, [key]: e.target.value })}
        onKeyDown={keys}
        className={editorField}
      />
    ));

  return (
    <tr data-glossary-row={row.id} aria-rowindex={index} className="group border-b border-line hover:bg-subtle">
      <td lang="ja" className="py-2.5 pr-3 pl-5 text-[14px] text-ink">
        {edit ? (
          field("ja", names.ja, true)
        ) : (
          <span className="inline-flex items-center gap-1.5">
            {row.kind === "person" && <User size={14} role="img" aria-label={t("Người", "人物")} className="shrink-0 text-accent" />}
            {row.ja}
          </span>
        )}
      </td>
      <td lang="vi" className="py-2.5 pr-3 text-ink">
        {edit ? field("vi", names.vi) : row.vi}
      </td>
      <td className="py-2.5 pr-3 whitespace-pre-line text-ink-2">{edit ? field("note", names.note) : row.note}</td>
      {shared && (
        <td className="py-2.5">
          {personal ? (
            <span className="inline-flex rounded-full bg-subtle px-2 py-0.5 text-[11.5px] font-medium text-ink-2">{t("Cá nhân", "個人")}</span>
          ) : (
            <span
              title={t("Chỉ sửa được trong file glossary chung", "共有用語集ファイルでのみ編集できます")}
              className="inline-flex max-w-40 items-center gap-1 rounded-full bg-accent-soft px-2 py-0.5 text-[11.5px] font-medium text-accent"
            >
              <Lock size={11} aria-hidden className="shrink-0" />
              <span className="truncate">{project}</span>
            </span>
          )}
        </td>
      )}
      <td className="py-1.5 pr-5 text-right whitespace-nowrap">
        {personal &&
          (edit ? (
            <span className="inline-flex gap-0.5">
              <IconButton label={t("Lưu", "保存")} disabled={blank || saving} onClick={save}>
                <Check size={14} aria-hidden />
              </IconButton>
              <IconButton label={t("Hủy", "キャンセル")} disabled={saving} onClick={() => onEdit(row.id, null)}>
                <X size={14} aria-hidden />
              </IconButton>
            </span>
          ) : (
            <span className="inline-flex gap-0.5 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
              <IconButton label={t("Sửa", "編集")} onClick={() => onEdit(row.id, { ja: row.ja, vi: row.vi, note: row.note, saving: false })}>
                <Pencil size={14} aria-hidden />
              </IconButton>
              {shared && (
                <IconButton label={t("Đề xuất vào glossary chung (sao chép YAML)", "共有用語集に提案（YAML をコピー）")} onClick={() => onPropose(row)}>
                  <Share2 size={14} aria-hidden />
                </IconButton>
              )}
              <IconButton label={t("Xóa", "削除")} onClick={() => onDelete(row)}>
                <Trash size={14} aria-hidden />
              </IconButton>
            </span>
          ))}
      </td>
    </tr>
  );
});

/** The height a row is taken to have until it has been drawn and measured. */
const ROW_ESTIMATE = 42;
/** How far beyond the visible part of the table rows are drawn, in pixels. */
const OVERSCAN = 240;
/** The visible height assumed where the box has no layout (it is hidden). */
const VIEW_FALLBACK = 800;

// The table keeps what is in view in place itself when rows above it are
// measured (see below), so the browser's own scroll anchoring stays out.
const noAnchor = { overflowAnchor: "none" } as const;
const spacerCell = { padding: 0 } as const;

interface TableProps extends Pick<RowProps, "shared" | "project" | "t" | "onEdit" | "onSave" | "onDelete" | "onPropose"> {
  rows: readonly GlossaryRow[];
  edits: ReadonlyMap<string, Edit>;
  empty: string;
}

/**
 * The table of shown rows. Only the rows in or near the visible part of the
 * scrolled box are drawn, between two spacer rows that stand for the others
 * at their measured heights (an estimate until drawn once), so opening the
 * tab or typing a search costs the same with 40 rows as with 4,000.
 */
function RowTable({ rows, edits, empty, shared, project, t, onEdit, onSave, onDelete, onPropose }: TableProps) {
  const box = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLTableSectionElement>(null);
  const body = useRef<HTMLTableSectionElement>(null);
  // Heights of drawn rows by row; a new width makes a new map, as text wraps anew.
  const heights = useRef(new WeakMap<GlossaryRow, number>());
  const [measured, setMeasured] = useState(0);
  const pinEnd = useRef(false);
  // The scroll position in list coordinates and the box's height; the
  // height is -1 until the box has been laid out, and no row is drawn before
  // then (the first layout effect measures it, before anything is painted).
  const [view, setView] = useState({ top: 0, height: -1 });

  const offsets = useMemo(() => {
    void measured;
    const out = new Float64Array(rows.length + 1);
    for (let i = 0; i < rows.length; i++) out[i + 1] = out[i] + (heights.current.get(rows[i]) ?? ROW_ESTIMATE);
    return out;
  }, [rows, measured]);
  const total = offsets[rows.length];
  const height = view.height;
  // A list shortened by a filter leaves the box scrolled no further than its end.
  const top = Math.max(0, Math.min(view.top, total - height));
  const { start, end } = height < 0 ? { start: 0, end: 0 } : rowsInSpan(offsets, top - OVERSCAN, top + height + OVERSCAN);

  const onScroll = () => {
    const el = box.current;
    if (!el) return;
    const top = el.scrollTop - (head.current?.offsetHeight ?? 0);
    setView((v) => (v.top === top ? v : { ...v, top }));
  };

  // Measures the drawn rows; a row that turns out taller or shorter than
  // assumed moves the rows below it, and, when it lies above the visible
  // part, the scroll position with it so that what the user looks at stays.
  useLayoutEffect(() => {
    const el = box.current;
    const tbody = body.current;
    if (!el || !tbody) return;
    const boxHeight = el.clientHeight || VIEW_FALLBACK;
    if (boxHeight !== view.height) setView((v) => ({ ...v, height: boxHeight }));
    let changed = false;
    let above = 0;
    const drawn = tbody.querySelectorAll<HTMLElement>("[data-glossary-row]");
    drawn.forEach((tr, i) => {
      const row = rows[start + i];
      const h = tr.getBoundingClientRect().height;
      if (!row || h === 0) return;
      const was = heights.current.get(row) ?? ROW_ESTIMATE;
      if (Math.abs(h - was) < 0.5) return;
      heights.current.set(row, h);
      changed = true;
      if (offsets[start + i + 1] <= top) above += h - was;
    });
    if (above !== 0) el.scrollTop += above;
    if (pinEnd.current) {
      // Scrolled to the end before the rows there were measured: stay there.
      pinEnd.current = false;
      el.scrollTop = el.scrollHeight;
    }
    if (changed) {
      pinEnd.current = end === rows.length && view.top > 0 && view.top >= total - height - 1;
      setMeasured((m) => m + 1);
    }
  });

  useEffect(() => {
    const el = box.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    let width = el.clientWidth;
    const observer = new ResizeObserver(() => {
      if (el.clientWidth !== width) {
        width = el.clientWidth;
        heights.current = new WeakMap();
        setMeasured((m) => m + 1);
      }
      const boxHeight = el.clientHeight || VIEW_FALLBACK;
      setView((v) => (v.height === boxHeight ? v : { ...v, height: boxHeight }));
    });
    observer.observe(el);
    return () => observer.disconnect();
  }, []);

  const columns = shared ? 5 : 4;
  const spacer = (h: number) =>
    h > 0 && (
      <tr aria-hidden style={{ height: h }}>
        <td colSpan={columns} style={spacerCell} />
      </tr>
    );
  return (
    <div ref={box} onScroll={onScroll} style={noAnchor} className="scroll-thin min-h-0 flex-1 overflow-y-auto">
      <table aria-rowcount={rows.length + 1} className="w-full table-fixed border-collapse text-[13px]">
        <thead ref={head} className="sticky top-0 bg-window">
          <tr aria-rowindex={1} className="border-b border-line text-left text-[12px] font-semibold text-ink-3">
            <th className="w-[22%] py-2 pl-5 font-semibold">{t("Tiếng Nhật", "日本語")}</th>
            <th className="w-[24%] py-2 font-semibold">{t("Tiếng Việt", "ベトナム語")}</th>
            <th className="py-2 font-semibold">{t("Ghi chú", "メモ")}</th>
            {shared && <th className="w-32 py-2 font-semibold">{t("Phạm vi", "範囲")}</th>}
            <th className="w-24 pr-5" />
          </tr>
        </thead>
        <tbody ref={body}>
          {spacer(offsets[start])}
          {rows.slice(start, end).map((row, i) => (
            <Row
              key={row.id}
              row={row}
              index={start + i + 2}
              edit={edits.get(row.id)}
              shared={shared}
              project={project}
              t={t}
              onEdit={onEdit}
              onSave={onSave}
              onDelete={onDelete}
              onPropose={onPropose}
            />
          ))}
          {spacer(total - offsets[end])}
          {rows.length === 0 && (
            <tr>
              <td colSpan={columns} className="px-5 py-10 text-center text-ink-3">
                {empty}
              </td>
            </tr>
          )}
        </tbody>
      </table>
    </div>
  );
}

// Drawn again only when its own state changes, not on each keystroke of the search.
const AddForm = memo(function AddForm({ t, onAdded }: { t: T; onAdded: () => void }) {
  const { showToast } = useStore();
  const [kind, setKind] = useState<GlossaryKind>("term");
  const [ja, setJa] = useState("");
  const [vi, setVi] = useState("");
  const [note, setNote] = useState("");
  const names = fieldNames(kind, t);
  const blank = ja.trim() === "" || vi.trim() === "";
  const submit = () => {
    if (blank) return;
    invoke("glossary_add", { ja, vi, note, kind }).then(
      () => {
        setJa("");
        setVi("");
        setNote("");
        onAdded();
        showToast(kind === "person" ? t("Đã thêm người", "人物を追加しました") : t("Đã thêm thuật ngữ", "用語を追加しました"));
      },
      (e) => showToast(`${t("Không thêm được", "追加できません")}: ${errorText(e)}`),
    );
  };
  return (
    <form
      aria-label={t("Thêm vào glossary", "用語集に追加")}
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      className="flex shrink-0 flex-col gap-2 border-b border-line bg-subtle px-5 py-3"
    >
      {/* The note wraps to a row of its own, with the button, before its placeholder would be cut. */}
      <div className="flex flex-wrap items-center gap-2">
        <Segmented
          label={t("Loại", "種類")}
          value={kind}
          options={[
            { value: "term", label: t("Thuật ngữ", "用語") },
            { value: "person", label: t("Người", "人物") },
          ]}
          onChange={(v) => setKind(v as GlossaryKind)}
        />
        <input value={ja} onChange={(e) => setJa(e.target.value)} aria-label={names.ja} placeholder={names.ja} lang="ja" className={classNames(inputField, "w-36")} />
        <input value={vi} onChange={(e) => setVi(e.target.value)} aria-label={names.vi} placeholder={names.vi} lang="vi" className={classNames(inputField, "w-40")} />
        <input
          value={note}
          onChange={(e) => setNote(e.target.value)}
          aria-label={names.note}
          placeholder={
            kind === "person"
              ? t("Vai trò, cách xưng hô, kính ngữ. VD: PM khách, gọi Tanaka-sama", "役割、呼び方、丁寧さ。例: 開発リーダー、「anh」と呼ぶ")
              : t("Ghi chú (không bắt buộc)", "メモ（任意）")
          }
          className={classNames(inputField, "min-w-0 flex-[1_1_27rem]")}
        />
        <Button type="submit" variant="primary" disabled={blank}>
          <Plus size={14} aria-hidden />
          {t("Thêm", "追加")}
        </Button>
      </div>
      <p className="text-[12px] text-ink-3">
        {kind === "person"
          ? t(
              "Mô tả được gửi kèm cho AI khi tên người này có trong tin nhắn, các tin gần đây của cuộc chat hoặc tên cuộc chat.",
              "この説明は、名前がメッセージ、会話の最近のやり取り、または会話名に含まれるときに AI に送られます。",
            )
          : t(
              "Thuật ngữ có trong câu đang dịch được gửi kèm cho AI, để dịch đúng như bạn muốn.",
              "翻訳する文に含まれる用語は AI に送られ、指定どおりに訳されます。",
            )}
      </p>
    </form>
  );
});

// The shared glossary as last read. Like the personal rows in the store, it
// shows at once when the tab is opened again (for the same file) while the
// tab asks for it anew.
let lastTeam: { path: string; team: TeamGlossary } | null = null;

export default function GlossaryTab() {
  const t = useText();
  const { glossary, setGlossary, showToast, settings, updateSettings } = useStore();
  const language = settings.language;
  const [team, setTeam] = useState<TeamGlossary | null>(() => (lastTeam?.path === settings.glossaryPath ? lastTeam.team : null));
  const [search, setSearch] = useState("");
  const [kind, setKind] = useState<"all" | GlossaryKind>("all");
  const [scope, setScope] = useState<"all" | GlossaryScope>("all");
  const alive = useRef(true);

  const reload = useCallback(
    (): Promise<void> =>
      invoke<unknown>("glossary_list").then(
        (v) => void (alive.current && setGlossary(readGlossaryList(v))),
        () => {},
      ),
    [setGlossary],
  );
  // Only the answer to the latest request stands.
  const teamAsked = useRef(0);
  const path = useRef(settings.glossaryPath);
  path.current = settings.glossaryPath;
  const reloadTeam = useCallback((asked: string = path.current) => {
    const mine = ++teamAsked.current;
    invoke<unknown>("glossary_team").then(
      (v) => {
        const g = readTeamGlossary(v);
        if (alive.current && g && mine === teamAsked.current) {
          lastTeam = { path: asked, team: g };
          setTeam(g);
        }
      },
      () => {},
    );
  }, []);
  // A path this tab is saving is asked for once the save has answered, not
  // when the store shows it (the native side may not hold it yet).
  const saving = useRef<string | null>(null);
  const storePath = (path: string) => {
    saving.current = path;
    void updateSettings({ glossaryPath: path }).then(() => {
      if (saving.current === path) saving.current = null;
      if (alive.current) reloadTeam(path);
    });
  };

  useEffect(() => {
    alive.current = true;
    void reload();
    return () => {
      alive.current = false;
    };
  }, [reload]);
  useEffect(() => {
    if (saving.current !== settings.glossaryPath) reloadTeam();
  }, [reloadTeam, settings.glossaryPath]);

  const sharedInUse = !!team && team.path !== "";
  const project = team?.project || t("Dự án", "プロジェクト");
  // Rows that come back unchanged from a reload keep their objects, so
  // they are not drawn or measured again.
  const lastPersonal = useRef<readonly GlossaryRow[]>([]);
  const lastShared = useRef<readonly GlossaryRow[]>([]);
  const personal = useMemo(() => (lastPersonal.current = keepRows(lastPersonal.current, personalRows(glossary))), [glossary]);
  const shared = useMemo(() => (lastShared.current = keepRows(lastShared.current, sharedRows(team))), [team]);
  const all = useMemo(() => [...personal, ...shared], [personal, shared]);
  const query = glossaryQuery(search);
  const shown = useMemo(() => filterRows(all, { query, kind, scope, sharedInUse }), [all, query, kind, scope, sharedInUse]);

  // Open row editors by row id. They live here rather than in the rows, so
  // an editor scrolled out of view, or hidden by a filter, keeps its texts.
  const [edits, setEdits] = useState<ReadonlyMap<string, Edit>>(() => new Map());
  const onEdit = useCallback((id: string, edit: Edit | null) => {
    setEdits((old) => {
      const next = new Map(old);
      if (edit) next.set(id, edit);
      else next.delete(id);
      return next;
    });
  }, []);
  // An editor of an entry that is gone (deleted) closes with it.
  useEffect(() => {
    setEdits((old) => {
      const ids = new Set(personal.map((r) => r.id));
      const stale = [...old.keys()].filter((id) => !ids.has(id));
      if (stale.length === 0) return old;
      const next = new Map(old);
      for (const id of stale) next.delete(id);
      return next;
    });
  }, [personal]);

  const onSave = useCallback(
    (row: GlossaryRow, edit: Edit) => {
      onEdit(row.id, { ...edit, saving: true });
      const ja = edit.ja.trim();
      const vi = edit.vi.trim();
      const note = edit.note.trim();
      invoke("glossary_update", { id: Number(row.id), ja, vi, note }).then(
        // The editor closes once the list holds the stored row, so the old
        // text never shows again; a refusal leaves it open with what was typed.
        () => reload().then(() => onEdit(row.id, null)),
        (e) => {
          showToast(`${t("Không lưu được", "保存できません")}: ${errorText(e)}`);
          onEdit(row.id, edit);
        },
      );
    },
    [onEdit, reload, showToast, t],
  );
  const onDelete = useCallback(
    (row: GlossaryRow) =>
      invoke("glossary_delete", { id: Number(row.id) }).then(() => void reload(), (e) => showToast(`${t("Không xóa được", "削除できません")}: ${errorText(e)}`)),
    [reload, showToast, t],
  );
  const onPropose = useCallback(
    (row: GlossaryRow) =>
      invoke("clipboard_write", { text: glossarySnippet(row) }).then(
        () =>
          showToast(
            t("Đã sao chép đoạn YAML, dán vào mục terms của file glossary chung", "YAML をコピーしました。共有用語集ファイルの terms に貼り付けてください"),
          ),
        () => {},
      ),
    [showToast, t],
  );

  const chooseFile = () => {
    const options = Object.freeze({
      title: t("Chọn file glossary chung", "共有用語集ファイルを選択"),
      filters: [{ name: "YAML", extensions: ["yaml", "yml"] }],
    });
    openDialog(options).then(
      (path) => {
        // The shared glossary is asked for once the new path is stored.
        if (typeof path === "string" && path !== "") storePath(path);
      },
      () => {},
    );
  };
  const stopShared = () => storePath("");

  const empty =
    query !== ""
      ? t("Không có mục nào khớp", "一致する項目はありません")
      : kind === "person"
        ? t(
            "Chưa có người nào. Thêm người bạn hay chat cùng, với vai trò và cách xưng hô, để AI dịch đúng giọng.",
            "まだ人物がいません。よくやり取りする相手を、役割や呼び方と一緒に追加すると、AI が適切な口調で訳します。",
          )
        : t(
            "Chưa có thuật ngữ nào. Thêm tên màn hình, tên tính năng hay thuật ngữ khách hay dùng.",
            "まだ用語がありません。画面名、機能名、よく使う用語を追加してください。",
          );

  return (
    <div data-tab="glossary" className="flex h-full min-h-0 flex-col">
      <div className="flex shrink-0 flex-wrap items-center gap-3 border-b border-line px-5 py-3">
        <h2 className="text-[15px] font-semibold text-ink">{t("Glossary", "用語集")}</h2>
        <Segmented
          label={t("Lọc loại", "種類で絞り込み")}
          value={kind}
          options={[
            { value: "all", label: t("Tất cả", "すべて") },
            { value: "term", label: t("Thuật ngữ", "用語") },
            { value: "person", label: t("Người", "人物") },
          ]}
          onChange={(v) => setKind(v as typeof kind)}
        />
        {sharedInUse && (
          <Segmented
            label={t("Lọc phạm vi", "範囲で絞り込み")}
            value={scope}
            options={[
              { value: "all", label: t("Tất cả", "すべて") },
              { value: "personal", label: t("Cá nhân", "個人") },
              { value: "project", label: t("Dự án", "プロジェクト") },
            ]}
            onChange={(v) => setScope(v as typeof scope)}
          />
        )}
        {/* At the right end, or of a line of its own in a narrow window. */}
        <label className="ml-auto flex h-8 w-56 max-w-full items-center gap-2 rounded-md border border-line bg-surface px-2.5 focus-within:border-accent">
          <Search size={14} aria-hidden className="shrink-0 text-ink-3" />
          <input
            value={search}
            onChange={(e) => setSearch(e.target.value)}
            placeholder={t("Tìm thuật ngữ, người", "用語・人物を検索")}
            aria-label={t("Tìm thuật ngữ, người", "用語・人物を検索")}
            className="min-w-0 flex-1 bg-transparent text-[13px] text-ink outline-none placeholder:text-ink-3"
          />
        </label>
      </div>
      <AddForm t={t} onAdded={reload} />
      <RowTable
        rows={shown}
        edits={edits}
        empty={empty}
        shared={sharedInUse}
        project={project}
        t={t}
        onEdit={onEdit}
        onSave={onSave}
        onDelete={onDelete}
        onPropose={onPropose}
      />
      <footer className="flex shrink-0 items-center gap-3 border-t border-line px-5 py-2.5 text-[12.5px]">
        {sharedInUse && team ? (
          <>
            {team.error ? <CircleAlert size={15} aria-hidden className="shrink-0 text-bad" /> : <FileText size={15} aria-hidden className="shrink-0 text-ink-3" />}
            <div className="flex min-w-0 flex-1 flex-col">
              {team.error ? (
                <p data-team-error className="text-bad">
                  {t("Không đọc được glossary chung", "共有用語集を読み取れません")}: {teamErrorText(team.error, language)}
                </p>
              ) : (
                <p className="text-ink-2">
                  {t("Glossary chung", "共有用語集")} <b className="font-semibold text-ink">{project}</b>
                  {t(
                    `, ${shared.length.toLocaleString(localeTag(language))} thuật ngữ. App chỉ đọc file này; thuật ngữ cá nhân được ưu tiên khi trùng.`,
                    `、${shared.length.toLocaleString(localeTag(language))} 語。アプリはこのファイルを読むだけです。重複する場合は個人の用語が優先されます。`,
                  )}
                </p>
              )}
              <p title={team.path} className="truncate text-[12px] text-ink-3">
                {team.path}
              </p>
            </div>
            <Button size="sm" onClick={chooseFile}>
              {t("Đổi file...", "ファイルを変更…")}
            </Button>
            <Button size="sm" variant="ghost" onClick={stopShared}>
              {t("Bỏ dùng", "使用をやめる")}
            </Button>
          </>
        ) : (
          <>
            <Users size={15} aria-hidden className="shrink-0 text-ink-3" />
            <p className="min-w-0 flex-1 text-ink-2">
              {t("Dùng chung thuật ngữ với team: chọn file", "チームで用語を共有: プロジェクトの")}{" "}
              <code className="rounded bg-subtle px-1">glossary.yaml</code>{" "}
              {t("của dự án, trong repo hoặc thư mục OneDrive / SharePoint.", "ファイル（リポジトリや OneDrive / SharePoint のフォルダ内）を選びます。")}
            </p>
            <Button size="sm" onClick={chooseFile}>
              {t("Chọn file...", "ファイルを選択…")}
            </Button>
          </>
        )}
      </footer>
    </div>
  );
}
