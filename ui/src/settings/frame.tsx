// The settings tab's frame: the section list with its search field, the
// heading, and the scrolling content; and the two blocks every section is
// made of, a group and a row, which take part in the search.

import { Search } from "lucide-react";
import { Children, createContext, isValidElement, useContext, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { pressable } from "../kit/kit";
import { classNames } from "../util/classNames";
import { useStore, useText } from "../state/store";
import { rowMatches, searchQuery, sectionMatches, sectionName, settingsSectionTable, shownSection } from "./search";
import type { SettingsSection } from "../state/store";

interface SectionScope {
  /** The name of the section being drawn. */
  name: string;
  /** The folded search text rows must hold; empty when rows are not filtered. */
  filter: string;
}

const ScopeContext = createContext<SectionScope>({ name: "", filter: "" });

export const useSectionScope = () => useContext(ScopeContext);

export interface SettingsRowProps {
  label: string;
  hint?: ReactNode;
  /** The hint as text for the search when `hint` is not a plain text. */
  hintText?: string;
  /** What the user must read about the control now (why it is held, why it failed), on a line of its own under the row. */
  note?: ReactNode;
  children?: ReactNode;
}

export function SettingsRow({ label, hint, hintText, note, children }: SettingsRowProps) {
  const { filter } = useSectionScope();
  const searchable = hintText ?? (typeof hint === "string" ? hint : "");
  if (!rowMatches(filter, label, searchable)) return null;
  return (
    <div data-row className="flex min-h-[52px] flex-wrap items-center gap-x-4 gap-y-2 px-4 py-2.5">
      {/* Wide enough for a readable hint; when the control does not fit
          beside it, the control goes under the label. */}
      <div className="min-w-0 flex-[1_1_9rem]">
        <div className="text-[13.5px] text-ink">{label}</div>
        {hint && <div className="mt-0.5 text-[12px] text-ink-3">{hint}</div>}
      </div>
      {children !== undefined && <div className="max-w-full shrink-0">{children}</div>}
      {note && <div className="basis-full text-[12px]">{note}</div>}
    </div>
  );
}

export interface SettingsGroupProps {
  title?: string;
  hint?: ReactNode;
  notice?: ReactNode;
  children?: ReactNode;
}

/** Children that are not rows are hidden while a row filter is set. */
function isRow(node: ReactNode): boolean {
  return isValidElement(node) && (node.type === SettingsRow || (node.type as { settingsRow?: boolean }).settingsRow === true);
}

export function SettingsGroup({ title, hint, notice, children }: SettingsGroupProps) {
  const { name, filter } = useSectionScope();
  const box = useRef<HTMLDivElement>(null);
  const [empty, setEmpty] = useState(false);
  const kept = filter === "" ? children : Children.toArray(children).filter(isRow);
  // With a filter, a group without any drawn row is hidden, title included.
  useLayoutEffect(() => {
    setEmpty(filter !== "" && !box.current?.querySelector("[data-row]"));
  });
  return (
    <section data-group className={classNames(empty && "hidden")}>
      {title && title !== name && <h3 className="mb-0.5 text-[14px] font-semibold text-ink">{title}</h3>}
      {hint && filter === "" && <div className="text-[12.5px] text-ink-3">{hint}</div>}
      {notice && filter === "" && notice}
      <div ref={box} className="mt-2.5 divide-y divide-line rounded-lg border border-line bg-surface">
        {kept}
      </div>
    </section>
  );
}

export interface SectionBlocks {
  [id: string]: ReactNode;
}

function ResultBlock({ name, whole, filter, children }: { name: string; whole: boolean; filter: string; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [hidden, setHidden] = useState(false);
  useLayoutEffect(() => {
    setHidden(!whole && !ref.current?.querySelector("[data-row]"));
  });
  return (
    <div ref={ref} data-whole={whole ? "" : undefined} className={classNames("flex flex-col gap-6", hidden && "hidden")}>
      <div className="text-[12px] font-semibold tracking-wider text-ink-3 uppercase">{name}</div>
      <ScopeContext.Provider value={{ name, filter: whole ? "" : filter }}>{children}</ScopeContext.Provider>
    </div>
  );
}

export function SettingsFrame({ sections }: { sections: SectionBlocks }) {
  const t = useText();
  const { settings, settingsSection, setSettingsSection } = useStore();
  const language = settings.language;
  const [text, setText] = useState("");
  const [nothing, setNothing] = useState(false);
  const results = useRef<HTMLDivElement>(null);
  const query = searchQuery(text);
  const shown = shownSection(settingsSection);

  // After the results are drawn, look for anything that matched.
  useLayoutEffect(() => {
    if (query === "") {
      setNothing(false);
      return;
    }
    setNothing(!results.current?.querySelector("[data-row], [data-whole]"));
  });

  const choose = (id: SettingsSection) => {
    setText("");
    setSettingsSection(id);
  };

  return (
    <div className="flex h-full min-h-0">
      <nav aria-label={t("Mục cài đặt", "設定の項目")} className="flex w-52 shrink-0 flex-col gap-0.5 border-r border-line p-2">
        <label className="mb-1.5 flex h-8 items-center gap-2 rounded-md border border-line bg-surface px-2.5 text-ink-3 focus-within:border-accent">
          <Search size={14} aria-hidden />
          <input
            type="search"
            value={text}
            onChange={(e) => setText(e.target.value)}
            placeholder={t("Tìm trong cài đặt", "設定を検索")}
            aria-label={t("Tìm trong cài đặt", "設定を検索")}
            className="min-w-0 flex-1 bg-transparent text-[13px] text-ink outline-none placeholder:text-ink-3"
          />
        </label>
        {settingsSectionTable.map((s) => {
          const current = query === "" && s.id === shown.id;
          return (
            <button
              key={s.id}
              type="button"
              aria-current={current ? "page" : undefined}
              onClick={() => choose(s.id)}
              className={classNames(
                "h-8 rounded-md px-2.5 text-left text-[13.5px]",
                pressable,
                current ? "bg-selected font-semibold text-accent" : "text-ink-2 hover:bg-hover hover:text-ink",
              )}
            >
              {sectionName(s, language)}
            </button>
          );
        })}
      </nav>
      <div className="scroll-thin min-w-0 flex-1 overflow-y-auto">
        <div className="flex max-w-[960px] flex-col gap-6 px-8 py-6">
          {query === "" ? (
            <>
              <h2 className="text-[20px] font-semibold text-ink">{sectionName(shown, language)}</h2>
              <ScopeContext.Provider value={{ name: sectionName(shown, language), filter: "" }}>
                {sections[shown.id]}
              </ScopeContext.Provider>
            </>
          ) : (
            <>
              <h2 className="text-[20px] font-semibold text-ink">
                {t(`Kết quả cho "${text.trim()}"`, `「${text.trim()}」の検索結果`)}
              </h2>
              <div ref={results} data-results className="flex flex-col gap-8">
                {settingsSectionTable.map((s) => (
                  <ResultBlock key={s.id} name={sectionName(s, language)} whole={sectionMatches(s, language, query)} filter={query}>
                    {sections[s.id]}
                  </ResultBlock>
                ))}
              </div>
              {nothing && <p className="text-[13.5px] text-ink-3">{t("Không có mục cài đặt nào khớp.", "一致する設定はありません。")}</p>}
            </>
          )}
        </div>
      </div>
    </div>
  );
}

/** What a section written elsewhere is handed so its rows take part in the search. */
export interface SectionParts {
  group: typeof SettingsGroup;
  row: typeof SettingsRow;
}

/** A group standing in for a part this build does not have yet. */
export function NotInThisBuild({ group: Group, row: Row, title }: SectionParts & { title: string }) {
  return (
    <Group title={title}>
      <Row label={title} hint={<NotYetText />} hintText="" />
    </Group>
  );
}

function NotYetText() {
  const t = useText();
  return <>{t("Phần này chưa có trong bản cài này.", "このバージョンではまだ使えません。")}</>;
}
