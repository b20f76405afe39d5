// The glossary tab: the personal terms and people, the shared project file's
// terms beside them, an add form, inline editing, and the shared file's footer.

import { Check, CircleAlert, FileText, Lock, Pencil, Plus, Search, Share2, Trash, User, Users, X } from "lucide-react";
import { memo, useCallback, useDeferredValue, useEffect, useMemo, useRef, useState, type KeyboardEvent } from "react";
import { errorText, invoke, openDialog } from "../bridge/bridge";
import { Button, classNames, IconButton, inputField, Segmented } from "../kit/kit";
import { localeTag } from "../state/lang";
import { useStore, useText } from "../state/store";
import {
  filterRows,
  glossaryQuery,
  glossarySnippet,
  personalRows,
  readGlossaryList,
  readTeamGlossary,
  sharedRows,
  teamErrorText,
  type GlossaryKind,
  type GlossaryRow,
  type GlossaryScope,
  type TeamGlossary,
} from "./glossary";

type T = (vi: string, ja: string) => string;

/** How many table rows are added in one task. */
const ROWS_AT_ONCE = 200;

function fieldNames(kind: GlossaryKind, t: T) {
  return kind === "person"
    ? { ja: t("Tên tiếng Nhật", "日本語の名前"), vi: t("Tên tiếng Việt", "ベトナム語の名前"), note: t("Mô tả cho AI", "AIへの説明") }
    : { ja: t("Tiếng Nhật", "日本語"), vi: t("Tiếng Việt", "ベトナム語"), note: t("Ghi chú", "メモ") };
}

interface RowProps {
  row: GlossaryRow;
  shared: boolean;
  project: string;
  t: T;
  onSave: (row: GlossaryRow, ja: string, vi: string, note: string) => Promise<boolean>;
  onDelete: (row: GlossaryRow) => void;
  onPropose: (row: GlossaryRow) => void;
}

const editorField = classNames(inputField, "-mx-[11px] -my-1 h-7 w-[calc(100%+11px)] text-[inherit]");

const Row = memo(function Row({ row, shared, project, t, onSave, onDelete, onPropose }: RowProps) {
  const [edit, setEdit] = useState<{ ja: string; vi: string; note: string } | null>(null);
  const [saving, setSaving] = useState(false);
  const names = fieldNames(row.kind, t);
  const personal = row.scope === "personal";
  const blank = !edit || edit.ja.trim() === "" || edit.vi.trim() === "";

  const save = () => {
    if (!edit || blank || saving) return;
    setSaving(true);
    // The editor stays open until the change is stored, so a refusal loses nothing typed.
    void onSave(row, edit.ja.trim(), edit.vi.trim(), edit.note.trim()).then((ok) => {
      setSaving(false);
      if (ok) setEdit(null);
    });
  };
  const keys = (e: KeyboardEvent<HTMLElement>) => {
    if (e.key === "Enter" && !e.shiftKey) {
      e.preventDefault();
      save();
    } else if (e.key === "Escape") {
      e.preventDefault();
      if (!saving) setEdit(null);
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
        onChange={(e) => setEdit({ ...edit, note: e.target.value })}
        onKeyDown={keys}
        className={classNames(editorField, "resize-none py-1")}
      />
    ) : (
      <input
        aria-label={label}
        value={edit[key]}
        disabled={saving}
        autoFocus={autoFocus}
        onChange={(e) => setEdit({ ...edit, [key]: e.target.value })}
        onKeyDown={keys}
        className={editorField}
      />
    ));

  return (
    <tr data-glossary-row={row.id} className="group border-b border-line hover:bg-subtle">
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
              <IconButton label={t("Hủy", "キャンセル")} disabled={saving} onClick={() => setEdit(null)}>
                <X size={14} aria-hidden />
              </IconButton>
            </span>
          ) : (
            <span className="inline-flex gap-0.5 opacity-0 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
              <IconButton label={t("Sửa", "編集")} onClick={() => setEdit({ ja: row.ja, vi: row.vi, note: row.note })}>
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

function AddForm({ t, onAdded }: { t: T; onAdded: () => void }) {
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
      <div className="flex items-center gap-2">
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
          className={classNames(inputField, "min-w-0 flex-1")}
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
}

export default function GlossaryTab() {
  const t = useText();
  const { glossary, setGlossary, showToast, settings, updateSettings } = useStore();
  const language = settings.language;
  const [team, setTeam] = useState<TeamGlossary | null>(null);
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
  const reloadTeam = useCallback(() => {
    const mine = ++teamAsked.current;
    invoke<unknown>("glossary_team").then(
      (v) => {
        const g = readTeamGlossary(v);
        if (alive.current && g && mine === teamAsked.current) setTeam(g);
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
      if (alive.current) reloadTeam();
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
  const personal = useMemo(() => personalRows(glossary), [glossary]);
  const shared = useMemo(() => sharedRows(team), [team]);
  const all = useMemo(() => [...personal, ...shared], [personal, shared]);
  const query = useDeferredValue(glossaryQuery(search));
  const shown = useMemo(() => filterRows(all, { query, kind, scope, sharedInUse }), [all, query, kind, scope, sharedInUse]);
  // Long tables are drawn a slice at a time, so the first rows (and every
  // keystroke of the search) show at once; the rest follow in later tasks.
  const [drawn, setDrawn] = useState<{ rows: GlossaryRow[]; count: number }>({ rows: shown, count: ROWS_AT_ONCE });
  const count = drawn.rows === shown ? drawn.count : ROWS_AT_ONCE;
  useEffect(() => {
    if (count >= shown.length) return;
    const timer = setTimeout(() => setDrawn({ rows: shown, count: count + ROWS_AT_ONCE }), 0);
    return () => clearTimeout(timer);
  }, [shown, count]);

  const onSave = useCallback(
    (row: GlossaryRow, ja: string, vi: string, note: string) =>
      invoke("glossary_update", { id: Number(row.id), ja, vi, note }).then(
        // The editor closes once the list holds the stored row, so the old text never shows again.
        () => reload().then(() => true),
        (e) => {
          showToast(`${t("Không lưu được", "保存できません")}: ${errorText(e)}`);
          return false;
        },
      ),
    [reload, showToast, t],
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

  const columns = sharedInUse ? 5 : 4;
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
      <div className="flex shrink-0 items-center gap-3 border-b border-line px-5 py-3">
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
        <div className="flex-1" />
        <label className="flex h-8 w-56 items-center gap-2 rounded-md border border-line bg-surface px-2.5 focus-within:border-accent">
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
      <div className="scroll-thin min-h-0 flex-1 overflow-y-auto">
        <table className="w-full table-fixed border-collapse text-[13px]">
          <thead className="sticky top-0 bg-window">
            <tr className="border-b border-line text-left text-[12px] font-semibold text-ink-3">
              <th className="w-[22%] py-2 pl-5 font-semibold">{t("Tiếng Nhật", "日本語")}</th>
              <th className="w-[24%] py-2 font-semibold">{t("Tiếng Việt", "ベトナム語")}</th>
              <th className="py-2 font-semibold">{t("Ghi chú", "メモ")}</th>
              {sharedInUse && <th className="w-32 py-2 font-semibold">{t("Phạm vi", "範囲")}</th>}
              <th className="w-24 pr-5" />
            </tr>
          </thead>
          <tbody>
            {(count >= shown.length ? shown : shown.slice(0, count)).map((row) => (
              <Row key={row.id} row={row} shared={sharedInUse} project={project} t={t} onSave={onSave} onDelete={onDelete} onPropose={onPropose} />
            ))}
            {shown.length === 0 && (
              <tr>
                <td colSpan={columns} className="px-5 py-10 text-center text-ink-3">
                  {empty}
                </td>
              </tr>
            )}
          </tbody>
        </table>
      </div>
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
