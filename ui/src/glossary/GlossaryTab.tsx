// The glossary tab: the personal terms and people, the shared project file's
// terms beside them, an add form, inline editing, and the shared file's footer.
// The tab holds the lists, the filters and the open editors and answers their
// actions; the form, the table and the footer are drawn by their own files.

import { Search } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { errorText, invoke, openDialog } from "../bridge/bridge";
import { Segmented } from "../kit/kit";
import { useStore, useText } from "../state/store";
import { AddForm } from "./AddForm";
import {
  filterRows,
  glossaryQuery,
  glossarySnippet,
  keepRows,
  personalRows,
  readGlossaryList,
  readTeamGlossary,
  sharedRows,
  type GlossaryKind,
  type GlossaryRow,
  type GlossaryScope,
  type TeamGlossary,
} from "./glossary";
import { RowTable, type Edit } from "./RowTable";
import { SharedFileFooter } from "./SharedFileFooter";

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
      <SharedFileFooter
        team={team}
        sharedInUse={sharedInUse}
        project={project}
        shared={shared}
        language={language}
        t={t}
        chooseFile={chooseFile}
        stopShared={stopShared}
      />
    </div>
  );
}
