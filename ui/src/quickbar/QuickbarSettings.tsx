// The quick bar group of the settings section "quick": the switch, the
// applications that get the bar (or where it was turned off), the buttons
// with their order and look, and a live preview. Every change is saved at once.

import { ArrowDown, ArrowUp, ChevronDown, GripVertical, LoaderCircle, Plus, TriangleAlert, X } from "lucide-react";
import { useEffect, useRef, useState, type DragEvent, type FormEvent } from "react";
import { invoke } from "../bridge/bridge";
import { isExeName, stripExe, useSelectionTools } from "../bridge/desktop";
import { Button, IconButton, inputField, Segmented, Toggle } from "../kit/kit";
import { classNames } from "../util/classNames";
import type { SectionParts } from "../settings/frame";
import {
  defaultQuickItems,
  quickActionInfo,
  sameApp,
  type AppRef,
  type QuickActions,
  type QuickItem,
} from "../state/quickActions";
import { useStore, useText } from "../state/store";
import { QuickActionBar } from "./QuickActionBar";

// ------------------------------------------------------------ AppBadge

const badgeTable: Record<string, [string, string]> = {
  "ms-teams": ["T", "#5059c9"],
  "teams-for-linux": ["T", "#5059c9"],
  slack: ["S", "#4a154b"],
  chrome: ["C", "#1a73e8"],
  msedge: ["E", "#0c8a7e"],
  firefox: ["F", "#e66000"],
  olk: ["O", "#0f6cbd"],
  excel: ["X", "#107c41"],
  zalo: ["Z", "#0068ff"],
  chatwork: ["C", "#e5352c"],
  code: ["V", "#007acc"],
};
const badgePalette = ["#0f766e", "#c2410c", "#1d4ed8", "#be185d", "#15803d", "#7c3aed"];

/** The letter and colour of an application's badge. */
export function appBadge(app: AppRef): { letter: string; color: string } {
  const key = stripExe(app.exe).toLowerCase();
  const known = badgeTable[key];
  if (known) return { letter: known[0], color: known[1] };
  let sum = 0;
  // Characters outside the Basic Multilingual Plane count with their first UTF-16 unit.
  for (const ch of key) sum += ch.charCodeAt(0);
  const first = Array.from(app.name)[0];
  return { letter: first ? first.toUpperCase() : "", color: badgePalette[sum % badgePalette.length] };
}

export function AppBadge({ app }: { app: AppRef }) {
  const { letter, color } = appBadge(app);
  return (
    <span
      aria-hidden="true"
      className="inline-flex size-7 shrink-0 items-center justify-center rounded-md text-[12px] font-bold text-white"
      style={{ background: color }}
    >
      {letter}
    </span>
  );
}

function AppRow({ app, children }: { app: AppRef; children: React.ReactNode }) {
  return (
    <li className="flex items-center gap-3 px-3 py-2">
      <AppBadge app={app} />
      <div className="min-w-0 flex-1">
        <div className="truncate text-[13.5px] text-ink">{app.name}</div>
        <div className="truncate font-mono text-[11.5px] text-ink-3">{app.exe}</div>
      </div>
      {children}
    </li>
  );
}

// ------------------------------------------------------------ the group

export function QuickbarSettings({ group: Group, row: Row }: SectionParts) {
  const t = useText();
  const selectionTools = useSelectionTools();
  const { settings, updateSettings } = useStore();
  const record = settings.quickActions;
  if (!selectionTools) return null;
  const save = (change: Partial<QuickActions>) =>
    void updateSettings({ quickActions: { ...settings.quickActions, ...change } });
  const switchLabel = t("Hiện thanh thao tác khi bôi đen bằng chuột", "マウスで選択したときにツールバーを表示");
  return (
    <Group
      title={t("Thanh thao tác khi bôi đen", "選択時のツールバー")}
      hint={t(
        "Bôi đen chữ bằng chuột sẽ hiện một thanh nhỏ để chọn luôn thao tác, không cần chuyển sang bàn phím.",
        "マウスで文字を選択すると小さなツールバーが表示され、キーボードを使わずに操作できます。",
      )}
    >
      <Row label={switchLabel}>
        <Toggle label={switchLabel} checked={record.enabled} onChange={(enabled) => save({ enabled })} />
      </Row>
      {record.enabled && <AppBlock record={record} save={save} />}
      {record.enabled && <ButtonBlock record={record} save={save} />}
      {record.enabled && <PreviewBlock record={record} />}
    </Group>
  );
}

interface BlockProps {
  record: QuickActions;
  save: (change: Partial<QuickActions>) => void;
}

function AppBlock({ record, save }: BlockProps) {
  const t = useText();
  const label = t("Hiện trong ứng dụng nào", "表示するアプリ");
  return (
    <div className="flex flex-col gap-3 px-4 py-3.5">
      <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2">
        <div className="min-w-0 flex-[1_1_13rem]">
          <div className="text-[13.5px] text-ink">{label}</div>
          <div className="mt-0.5 text-[12px] text-ink-3">
            {record.appScope === "selected"
              ? t("Chỉ các ứng dụng trong danh sách dưới đây.", "下のリストのアプリだけ。")
              : t("Mọi ứng dụng, trừ các ứng dụng bị chặn ở mục Chung.", "すべてのアプリ（「一般」で除外したアプリを除く）。")}
          </div>
        </div>
        <Segmented
          label={label}
          value={record.appScope}
          options={[
            { value: "all", label: t("Mọi ứng dụng", "すべてのアプリ") },
            { value: "selected", label: t("Ứng dụng đã chọn", "選んだアプリ") },
          ]}
          onChange={(v) => save({ appScope: v === "selected" ? "selected" : "all" })}
        />
      </div>
      {record.appScope === "selected" && <AppListEditor record={record} save={save} />}
      {record.appScope !== "selected" && record.hiddenApps.length > 0 && (
        <div>
          <div className="text-[12.5px] text-ink-2">{t("Đã tắt trong các ứng dụng này", "表示しないアプリ")}</div>
          <ul
            aria-label={t("Ứng dụng đã tắt thanh thao tác", "ツールバーを表示しないアプリ")}
            className="mt-1.5 divide-y divide-line rounded-md border border-line"
          >
            {record.hiddenApps.map((app, i) => (
              <AppRow key={`${app.exe}-${i}`} app={app}>
                <Button
                  size="sm"
                  aria-label={t(`Bật lại trong ${app.name}`, `${app.name} で再び表示`)}
                  onClick={() => save({ hiddenApps: record.hiddenApps.filter((a) => a.exe !== app.exe) })}
                >
                  {t("Bật lại", "再び表示")}
                </Button>
              </AppRow>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

function AppListEditor({ record, save }: BlockProps) {
  const t = useText();
  const { showToast } = useStore();
  const [menuOpen, setMenuOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const [running, setRunning] = useState<AppRef[] | null>(null);
  const container = useRef<HTMLDivElement>(null);
  const request = useRef(0);

  useEffect(() => () => void (request.current += 1), []);
  useEffect(() => {
    if (!menuOpen) return;
    const onDown = (e: MouseEvent) => {
      if (container.current && !container.current.contains(e.target as Node)) setMenuOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [menuOpen]);

  const toggleMenu = () => {
    if (menuOpen) {
      setMenuOpen(false);
      return;
    }
    setMenuOpen(true);
    setRunning(null);
    const mine = ++request.current;
    invoke<AppRef[]>("running_apps").then(
      (list) => mine === request.current && setRunning(Array.isArray(list) ? list : []),
      () => mine === request.current && setRunning([]),
    );
  };

  const addTyped = (e: FormEvent) => {
    e.preventDefault();
    const name = typed.trim();
    if (!isExeName(name)) {
      showToast(t("Nhập tên file chương trình, ví dụ: zalo", "プログラムのファイル名を入力してください（例: zalo）"));
      return;
    }
    if (record.apps.some((a) => a.exe.toLowerCase() === name.toLowerCase())) {
      showToast(t(`${name} đã có trong danh sách`, `${name} はすでにリストにあります`));
      return;
    }
    const known = running?.find((a) => a.exe.toLowerCase() === name.toLowerCase());
    save({ apps: [...record.apps, known ?? { exe: name, name: stripExe(name) }] });
    setTyped("");
  };

  const candidates = (running ?? []).filter((r) => !record.apps.some((a) => sameApp(a, r)));
  const fieldLabel = t("Tên file chương trình", "プログラムのファイル名");
  return (
    <div className="flex flex-col gap-2.5">
      {record.apps.length > 0 ? (
        <ul
          aria-label={t("Ứng dụng hiện thanh thao tác", "ツールバーを表示するアプリ")}
          className="divide-y divide-line rounded-md border border-line"
        >
          {record.apps.map((app, i) => (
            <AppRow key={`${app.exe}-${i}`} app={app}>
              <IconButton
                label={t(`Bỏ ${app.name}`, `${app.name} を外す`)}
                onClick={() => save({ apps: record.apps.filter((a) => a.exe !== app.exe) })}
              >
                <X size={14} />
              </IconButton>
            </AppRow>
          ))}
        </ul>
      ) : (
        <div className="flex items-center gap-2 rounded-md bg-warn-soft px-3 py-2.5 text-[12.5px] text-ink">
          <TriangleAlert size={15} className="shrink-0 text-warn" />
          {t(
            "Chưa chọn ứng dụng nào, thanh thao tác sẽ không hiện ở đâu cả.",
            "アプリが選ばれていないため、ツールバーはどこにも表示されません。",
          )}
        </div>
      )}
      <div className="flex items-center gap-2">
        <div ref={container} className="relative">
          <Button size="sm" aria-expanded={menuOpen} onClick={toggleMenu}>
            <Plus size={14} />
            {t("Thêm ứng dụng đang chạy", "実行中のアプリを追加")}
            <ChevronDown size={13} className="text-ink-3" />
          </Button>
          {menuOpen && (
            <div
              role="menu"
              aria-label={t("Ứng dụng đang chạy", "実行中のアプリ")}
              aria-busy={running === null}
              className="scroll-thin anim-popup absolute top-full left-0 z-20 mt-1 max-h-64 w-64 overflow-y-auto rounded-lg border border-line bg-surface py-1 shadow-popup"
            >
              {running === null ? (
                <div className="flex items-center gap-2 px-3 py-2 text-[12.5px] text-ink-3">
                  <LoaderCircle size={13} className="animate-spin" />
                  {t("Đang tìm ứng dụng đang mở...", "開いているアプリを探しています...")}
                </div>
              ) : candidates.length === 0 ? (
                <div className="px-3 py-2 text-[12.5px] text-ink-3">
                  {t(
                    "Không có ứng dụng đang mở nào khác. Mở ứng dụng đó rồi thử lại, hoặc gõ tên file.",
                    "ほかに開いているアプリはありません。そのアプリを開いてからもう一度試すか、ファイル名を入力してください。",
                  )}
                </div>
              ) : (
                candidates.map((app, i) => (
                  <button
                    key={`${app.exe}-${i}`}
                    type="button"
                    role="menuitem"
                    className="flex w-full items-center gap-2.5 px-3 py-1.5 text-left hover:bg-hover"
                    onClick={() => {
                      save({ apps: [...record.apps, app] });
                      setMenuOpen(false);
                    }}
                  >
                    <AppBadge app={app} />
                    <span className="min-w-0 flex-1">
                      <span className="block truncate text-[13px] text-ink">{app.name}</span>
                      <span className="block truncate font-mono text-[11px] text-ink-3">{app.exe}</span>
                    </span>
                  </button>
                ))
              )}
            </div>
          )}
        </div>
        <span className="text-[12px] text-ink-3">{t("hoặc", "または")}</span>
        <form className="flex min-w-0 flex-1 items-center gap-2" onSubmit={addTyped}>
          <input
            className={classNames(inputField, "h-7 w-full font-mono text-[12.5px] placeholder:font-sans")}
            aria-label={fieldLabel}
            placeholder={t("Tên file, vd: zalo", "ファイル名（例: zalo）")}
            value={typed}
            onChange={(e) => setTyped(e.target.value)}
          />
          <Button size="sm" type="submit" disabled={typed.trim() === ""}>
            {t("Thêm", "追加")}
          </Button>
        </form>
      </div>
    </div>
  );
}

// ------------------------------------------------------------ buttons and their order

/** The list with the entry at `from` moved to `to`; null when nothing moves. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] | null {
  if (to < 0 || to >= list.length || to === from) return null;
  const out = [...list];
  const [entry] = out.splice(from, 1);
  out.splice(to, 0, entry);
  return out;
}

function ButtonBlock({ record, save }: BlockProps) {
  const t = useText();
  const { showToast } = useStore();
  const [dragged, setDragged] = useState<number | null>(null);
  const [drop, setDrop] = useState<number | null>(null);
  const items = record.items;

  const move = (from: number, to: number) => {
    const moved = moveItem(items, from, to);
    if (moved) save({ items: moved });
  };
  const setEnabled = (index: number, enabled: boolean) => {
    if (!enabled && items.filter((i) => i.enabled).length === 1 && items[index].enabled) {
      showToast(t("Cần giữ ít nhất một nút trên thanh thao tác", "ツールバーには少なくとも1つのボタンが必要です"));
      return;
    }
    save({ items: items.map((item, i): QuickItem => (i === index ? { ...item, enabled } : item)) });
  };
  const endDrag = () => {
    setDragged(null);
    setDrop(null);
  };
  const displayLabel = t("Kiểu hiển thị nút", "ボタンの表示");
  const isDefault = JSON.stringify(items) === JSON.stringify(defaultQuickItems);

  return (
    <div className="px-4 pt-3.5 pb-1">
      <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2">
        <div className="min-w-0 flex-[1_1_13rem]">
          <div className="text-[13.5px] text-ink">{t("Các nút và thứ tự hiển thị", "ボタンと表示順")}</div>
          <div className="mt-0.5 text-[12px] text-ink-3">
            {t(
              "Kéo tay nắm hoặc dùng mũi tên để sắp xếp. Nút đứng đầu nằm gần con trỏ nhất.",
              "つまみをドラッグするか矢印で並べ替えます。先頭のボタンがカーソルの一番近くに表示されます。",
            )}
          </div>
        </div>
        <Segmented
          label={displayLabel}
          value={record.display}
          options={[
            { value: "iconText", label: t("Icon và chữ", "アイコンと文字") },
            { value: "iconOnly", label: t("Chỉ icon", "アイコンのみ") },
          ]}
          onChange={(v) => save({ display: v === "iconOnly" ? "iconOnly" : "iconText" })}
        />
      </div>
      <ol
        aria-label={t("Thứ tự các nút trên thanh thao tác", "ツールバーのボタンの順番")}
        className="@container mt-2.5 rounded-md border border-line"
      >
        {items.map((item, index) => {
          const info = quickActionInfo[item.id];
          const Icon = info.icon;
          const name = t(...info.name);
          const onDragOver = (e: DragEvent<HTMLLIElement>) => {
            if (dragged === null) return;
            e.preventDefault();
            const box = e.currentTarget.getBoundingClientRect();
            setDrop(e.clientY < box.top + box.height / 2 ? index : index + 1);
          };
          const onDrop = (e: DragEvent<HTMLLIElement>) => {
            e.preventDefault();
            if (dragged !== null && drop !== null) move(dragged, drop > dragged ? drop - 1 : drop);
            endDrag();
          };
          return (
            <li
              key={item.id}
              data-item={item.id}
              onDragOver={onDragOver}
              onDrop={onDrop}
              // The name and its description sit between the order marks and the
              // controls; in a narrow list the description also runs under the
              // controls, so it keeps room for a few words a line.
              className={classNames(
                "relative grid grid-cols-[auto_auto_auto_minmax(0,1fr)_auto_auto_auto] items-center gap-x-3 px-3 py-2.5 @max-md:gap-x-2",
                index > 0 && "border-t border-line",
                dragged === index && "opacity-40",
              )}
            >
              {drop === index && (
                <span className="pointer-events-none absolute inset-x-2 top-0 h-0.5 rounded-full bg-accent" />
              )}
              {drop === items.length && index === items.length - 1 && (
                <span className="pointer-events-none absolute inset-x-2 bottom-0 h-0.5 rounded-full bg-accent" />
              )}
              <span
                draggable
                title={t("Kéo để đổi thứ tự", "ドラッグして並べ替え")}
                className="row-span-2 flex h-8 w-5 cursor-grab items-center justify-center text-ink-3 hover:text-ink active:cursor-grabbing"
                onDragStart={(e) => {
                  setDragged(index);
                  e.dataTransfer.effectAllowed = "move";
                  const row = e.currentTarget.parentElement;
                  if (row) e.dataTransfer.setDragImage(row, 24, 20);
                }}
                onDragEnd={endDrag}
              >
                <GripVertical size={15} />
              </span>
              <span className="row-span-2 w-4 text-center text-[12px] font-semibold text-ink-3 tabular-nums">{index + 1}</span>
              <span
                className={classNames(
                  "row-span-2 flex size-8 items-center justify-center rounded-md",
                  !item.enabled ? "bg-subtle text-ink-3" : info.primary ? "bg-accent-soft text-accent" : "bg-subtle text-ink",
                )}
              >
                <Icon size={15} />
              </span>
              <div className={classNames("col-start-4 row-start-1 self-end text-[13.5px] @max-md:self-center", item.enabled ? "text-ink" : "text-ink-3")}>{name}</div>
              <div className="col-start-4 row-start-2 self-start text-[12px] leading-snug text-ink-3 @max-md:col-end-[-1]">{t(...info.description)}</div>
              <IconButton
                label={t(`Đưa "${name}" lên`, `「${name}」を上へ`)}
                disabled={index === 0}
                className="col-start-5 row-span-2 row-start-1 disabled:opacity-30 @max-md:row-span-1"
                onClick={() => move(index, index - 1)}
              >
                <ArrowUp size={14} />
              </IconButton>
              <IconButton
                label={t(`Đưa "${name}" xuống`, `「${name}」を下へ`)}
                disabled={index === items.length - 1}
                className="col-start-6 row-span-2 row-start-1 disabled:opacity-30 @max-md:row-span-1"
                onClick={() => move(index, index + 1)}
              >
                <ArrowDown size={14} />
              </IconButton>
              <span className="col-start-7 row-span-2 row-start-1 flex @max-md:row-span-1">
                <Toggle
                  label={t(`Hiện nút ${name}`, `「${name}」ボタンを表示`)}
                  checked={item.enabled}
                  onChange={(on) => setEnabled(index, on)}
                />
              </span>
            </li>
          );
        })}
      </ol>
      <div className="mt-1.5 flex justify-end">
        <Button size="sm" variant="ghost" disabled={isDefault} onClick={() => save({ items: defaultQuickItems.map((i) => ({ ...i })) })}>
          {t("Khôi phục thứ tự mặc định", "既定の順番に戻す")}
        </Button>
      </div>
    </div>
  );
}

function PreviewBlock({ record }: { record: QuickActions }) {
  const t = useText();
  const { showToast } = useStore();
  const onAction = () =>
    showToast(
      t(
        "Đây là bản xem trước, hãy thử ở màn hình Mô phỏng sử dụng",
        "これはプレビューです。「使ってみる」画面でお試しください",
      ),
    );
  const rows: [string, boolean][] = [
    [t("Khi bôi đen tiếng Nhật", "日本語を選択したとき"), true],
    [t("Khi bôi đen tiếng Việt", "ベトナム語を選択したとき"), false],
  ];
  return (
    <div className="flex flex-col gap-2.5 px-4 py-3.5">
      <div className="text-[13.5px] text-ink">{t("Xem trước", "プレビュー")}</div>
      {rows.map(([label, japanese]) => (
        // The bar goes under its label when both do not fit on one line.
        <div key={label} className="flex flex-wrap items-center gap-x-4 gap-y-1.5">
          <div className="w-40 shrink-0 text-[12.5px] text-ink-3">{label}</div>
          <QuickActionBar
            className="animate-none"
            items={record.items}
            display={record.display}
            japanese={japanese}
            onAction={onAction}
            onDismiss={() => {}}
          />
        </div>
      ))}
    </div>
  );
}
