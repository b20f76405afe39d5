// Japanese readings in the popup: asked from the native side for the text
// wanted now (a late answer for an earlier text is dropped), and drawn as
// furigana over the words or as a kana block.

import { Check, ChevronDown } from "lucide-react";
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import { invoke } from "../bridge/bridge";
import { Segmented } from "../kit/kit";
import { classNames } from "../util/classNames";
import { LoadingLine, Section } from "../kit/sections";
import { languageName, readingModes, type ReadingMode } from "../state/lang";
import { isPlainObject } from "../util/values";
import { useLanguage, useText } from "../state/store";

export interface ReadingPart {
  text: string;
  ruby: string | null;
}

export interface Reading {
  parts: ReadingPart[];
  kana: string;
}

/** A `japanese_reading` answer, or null when it is not one. */
export function readReading(v: unknown): Reading | null {
  if (!isPlainObject(v) || !Array.isArray(v.parts) || typeof v.kana !== "string") return null;
  const parts: ReadingPart[] = [];
  for (const p of v.parts) {
    if (!isPlainObject(p) || typeof p.text !== "string") return null;
    parts.push({ text: p.text, ruby: typeof p.ruby === "string" && p.ruby !== "" ? p.ruby : null });
  }
  return { parts, kana: v.kana };
}

/** The readings of the text wanted now, or null until they are held. */
export function useReadings(wanted: string | null): Reading | null {
  const [held, setHeld] = useState<{ text: string; reading: Reading } | null>(null);
  const want = useRef(wanted);
  want.current = wanted;
  useEffect(() => {
    if (wanted === null) return;
    let live = true;
    invoke<unknown>("japanese_reading", { text: wanted }).then(
      (answer) => {
        const reading = readReading(answer);
        if (live && reading && want.current === wanted) setHeld({ text: wanted, reading });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [wanted]);
  return held && wanted !== null && held.text === wanted ? held.reading : null;
}

export function nextReadingMode(mode: ReadingMode): ReadingMode {
  return readingModes[(readingModes.indexOf(mode) + 1) % readingModes.length];
}

const modeNames: Record<ReadingMode, [string, string, string, string]> = {
  off: ["Tắt", "オフ", "Chỉ hiện bản dịch", "翻訳のみ表示"],
  furigana: ["Furigana", "ふりがな", "Chữ nhỏ trên Kanji", "漢字の上に読み"],
  kana: ["Hiragana", "ひらがな", "Cả câu bằng hiragana", "文全体をひらがなで"],
};

export function readingModeName(mode: ReadingMode, language: string): string {
  return language === "ja" ? modeNames[mode][1] : modeNames[mode][0];
}

export function FuriganaText({ reading }: { reading: Reading }) {
  return (
    <p data-reading="furigana" lang="ja" className="text-[15px] leading-[2.1] whitespace-pre-wrap text-ink">
      {reading.parts.map((p, i) =>
        p.ruby ? (
          <ruby key={i}>
            {p.text}
            <rt className="text-center text-[10px] text-ink-2">{p.ruby}</rt>
          </ruby>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </p>
  );
}

export function KanaBlock({ kana }: { kana: string }) {
  const t = useText();
  return (
    <Section className="bg-subtle">
      <div className="mb-1 text-[11.5px] font-semibold tracking-wide text-ink-3 uppercase">{t("Cách đọc", "読み方")}</div>
      <p data-reading="kana" lang="ja" className="text-[14px] whitespace-pre-wrap text-ink">
        {kana}
      </p>
    </Section>
  );
}

export function ReadingMenu({ mode, onChange }: { mode: ReadingMode; onChange: (mode: ReadingMode) => void }) {
  const t = useText();
  const language = useLanguage();
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    menu.current?.querySelector<HTMLElement>('[aria-checked="true"]')?.focus();
    const outside = (e: MouseEvent) => {
      if (!root.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", outside);
    return () => document.removeEventListener("mousedown", outside);
  }, [open]);

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    e.stopPropagation();
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitemradio"]') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLElement);
    const next = e.key === "ArrowDown" ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
    items[next]?.focus();
  };

  const name = readingModeName(mode, language);
  return (
    <div ref={root} className="relative">
      <button
        type="button"
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={t(`Cách đọc: ${name} (Ctrl+H)`, `読み方: ${name} (Ctrl+H)`)}
        title={t("Cách đọc tiếng Nhật (Ctrl+H)", "日本語の読み方 (Ctrl+H)")}
        onClick={() => setOpen((o) => !o)}
        data-reading-menu={mode}
        className={classNames(
          "inline-flex h-7 items-center gap-1 rounded-md px-2 text-[12px] font-medium",
          mode === "off" ? classNames("text-ink-2 hover:bg-hover", open && "bg-hover text-ink") : "bg-accent-soft text-accent",
        )}
      >
        <span lang="ja" className="text-[13px]">
          あ
        </span>
        {mode === "off" ? t("Cách đọc", "読み方") : name}
        <ChevronDown size={12} aria-hidden />
      </button>
      {open && (
        <div
          ref={menu}
          role="menu"
          aria-label={t("Cách đọc tiếng Nhật", "日本語の読み方")}
          onKeyDown={onKeyDown}
          className="absolute top-full right-0 z-30 mt-1 w-56 rounded-lg border border-line bg-surface p-1 shadow-popup"
        >
          {readingModes.map((m) => {
            const [vi, ja, dvi, dja] = modeNames[m];
            return (
              <button
                key={m}
                type="button"
                role="menuitemradio"
                aria-checked={m === mode}
                onClick={() => {
                  setOpen(false);
                  onChange(m);
                }}
                className="flex w-full items-center gap-2 rounded-md px-2 py-1.5 text-left hover:bg-hover focus:bg-hover focus:outline-none"
              >
                <span className="flex-1">
                  <span className="block text-[13px] text-ink">{t(vi, ja)}</span>
                  <span className="block text-[11.5px] text-ink-3">{t(dvi, dja)}</span>
                </span>
                {m === mode && <Check size={14} aria-hidden className="text-accent" />}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

export type ReadingDisplay = "furigana" | "kana";

export function ReadingBar({ display, onChange }: { display: ReadingDisplay; onChange: (d: ReadingDisplay) => void }) {
  const t = useText();
  const language = useLanguage();
  return (
    <div data-reading-bar className="flex h-9 items-center justify-between border-b border-line px-4">
      <span className="text-[12px] text-ink-2">
        {t("Cách đọc", "読み方")} · {languageName(language, "ja")}
      </span>
      <div title={t("Đổi cách đọc (Ctrl+H)", "読み方を切り替え (Ctrl+H)")}>
        <Segmented
          label={t("Cách đọc", "読み方")}
          value={display}
          onChange={(v) => onChange(v as ReadingDisplay)}
          options={[
            { value: "furigana", label: t("Furigana", "ふりがな") },
            { value: "kana", label: t("Hiragana", "ひらがな") },
          ]}
        />
      </div>
    </div>
  );
}

export function ReadingOnlyView({ source, display, reading }: { source: string; display: ReadingDisplay; reading: Reading | null }) {
  const t = useText();
  if (!reading) return <LoadingLine>{t("Đang phân tích cách đọc…", "読み方を解析中…")}</LoadingLine>;
  if (display === "furigana") {
    return (
      <Section>
        <FuriganaText reading={reading} />
      </Section>
    );
  }
  return (
    <>
      <Section>
        <p lang="ja" className="text-[15px] whitespace-pre-wrap text-ink">
          {source}
        </p>
      </Section>
      <KanaBlock kana={reading.kana} />
    </>
  );
}
