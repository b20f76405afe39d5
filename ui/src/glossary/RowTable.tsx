// The table of glossary rows, drawn only near what is in view, with the
// rows' inline editors.

import { Check, Lock, Pencil, Share2, Trash, User, X } from "lucide-react";
import { Fragment, memo, useCallback, useLayoutEffect, useRef, useState, type KeyboardEvent } from "react";
import { IconButton, inputField } from "../kit/kit";
import { useRowsInView } from "../kit/rowsInView";
import { classNames } from "../util/classNames";
import { fieldNames, type T } from "./fields";
import type { GlossaryRow } from "./glossary";

/** An open row editor: the texts being edited, and whether they are being stored. */
export interface Edit {
  ja: string;
  vi: string;
  note: string;
  saving: boolean;
}

interface RowProps {
  row: GlossaryRow;
  /** The row's place in the list of shown rows, from 0. */
  index: number;
  /** Measures the drawn row. */
  measure: (element: Element | null) => void;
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

const Row = memo(function Row({ row, index, measure, edit, shared, project, t, onEdit, onSave, onDelete, onPropose }: RowProps) {
  const names = fieldNames(row.kind, t);
  const personal = row.scope === "personal";
  const saving = !!edit?.saving;
  const blank = !edit || edit.ja.trim() === "" || edit.vi.trim() === "";

  // The Japanese field takes the focus when the user opens the editor, not
  // when the row is drawn again with its editor open after scrolling.
  const jaField = useRef<HTMLInputElement>(null);
  const opening = useRef(false);
  useLayoutEffect(() => {
    if (opening.current && edit) {
      opening.current = false;
      jaField.current?.focus();
    }
  });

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
  const field = (key: "ja" | "vi" | "note", label: string) =>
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
        ref={key === "ja" ? jaField : undefined}
        onChange={(e) => onEdit(row.id, { ...edit, [key]: e.target.value })}
        onKeyDown={keys}
        className={editorField}
      />
    ));

  // In the table's rows for assistive technology the header row is 1.
  return (
    <tr ref={measure} data-index={index} data-glossary-row={row.id} aria-rowindex={index + 2} className="group border-b border-line hover:bg-subtle">
      <td lang="ja" className="py-2.5 pr-3 pl-5 text-[14px] text-ink">
        {edit ? (
          field("ja", names.ja)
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
              <IconButton
                label={t("Sửa", "編集")}
                onClick={() => {
                  opening.current = true;
                  onEdit(row.id, { ja: row.ja, vi: row.vi, note: row.note, saving: false });
                }}
              >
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

/** The height a row is taken to have until it has been drawn and measured: a line more for each line of its note. */
const rowEstimate = (row: GlossaryRow) => 42 + 18 * (row.note.split("\n").length - 1);
const rowKey = (row: GlossaryRow) => row.id;

const spacerCell = { padding: 0 } as const;

interface TableProps extends Pick<RowProps, "shared" | "project" | "t" | "onEdit" | "onSave" | "onDelete" | "onPropose"> {
  rows: readonly GlossaryRow[];
  edits: ReadonlyMap<string, Edit>;
  empty: string;
}

/**
 * The table of shown rows. Only the rows in or near the visible part of the
 * scrolled box are drawn (and the few the list keeps drawn elsewhere, see
 * useRowsInView), between spacer rows that stand for the others at their
 * measured heights (an estimate until drawn once), so opening the tab or
 * typing a search costs the same with 40 rows as with 4,000.
 */
export function RowTable({ rows, edits, empty, shared, project, t, onEdit, onSave, onDelete, onPropose }: TableProps) {
  const box = useRef<HTMLDivElement>(null);
  const head = useRef<HTMLTableSectionElement>(null);
  // The rows start below the header, which stays at the top of the box.
  const [headHeight, setHeadHeight] = useState(0);
  useLayoutEffect(() => setHeadHeight(head.current?.getBoundingClientRect().height ?? 0));
  // A row as copied from a selection of the table: its cells' texts, a tab apart.
  const rowText = useCallback(
    (row: GlossaryRow) => [row.ja, row.vi, row.note, ...(shared ? [row.scope === "personal" ? t("Cá nhân", "個人") : project] : [])].join("\t"),
    [shared, project, t],
  );
  const { items, after, measure, boxProps } = useRowsInView(box, rows, { key: rowKey, estimate: rowEstimate, offset: headHeight, copyText: rowText });

  const columns = shared ? 5 : 4;
  const spacer = (h: number) =>
    h > 0 && (
      <tr aria-hidden style={{ height: h }}>
        <td colSpan={columns} style={spacerCell} />
      </tr>
    );
  return (
    <div ref={box} {...boxProps} className="scroll-thin min-h-0 flex-1 overflow-y-auto">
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
        <tbody>
          {items.map(({ index, space }) => (
            <Fragment key={rows[index].id}>
              {spacer(space)}
              <Row
                measure={measure}
                row={rows[index]}
                index={index}
                edit={edits.get(rows[index].id)}
                shared={shared}
                project={project}
                t={t}
                onEdit={onEdit}
                onSave={onSave}
                onDelete={onDelete}
                onPropose={onPropose}
              />
            </Fragment>
          ))}
          {spacer(after)}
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
