// The look of the subtitles: font, size, colours and the source line; the
// rules that turn it into window sizes; its storage in the page's own Web
// Storage; and the panel in which the user changes it.

import { classNames } from "../util/classNames";
import { useText } from "../state/store";

export interface SubtitleLook {
  font: number;
  width: number;
  height: number;
  background: string;
  text: string;
  source: boolean;
  [extra: string]: unknown;
}

export const LINE_HEIGHT = 1.4;
export const HEADER = 36;
export const FRAME = 46;
export const SOURCE_SECTION = 13;
export const SOURCE_FONT_FACTOR = 0.8;
export const LOOK_KEY = "sorvane.subtitles.look";

export const sourceFont = (font: number) => Math.round(font * SOURCE_FONT_FACTOR);

export function subtitleHeightFor(lines: number, font: number, source: boolean): number {
  let h = FRAME + lines * font * LINE_HEIGHT;
  if (source) h += SOURCE_SECTION + lines * sourceFont(font) * LINE_HEIGHT;
  // Guards against 193.99999999 style sums of the decimal factors.
  return Math.ceil(Math.round(h * 1e6) / 1e6);
}

export function subtitleMinWidth(font: number): number {
  return Math.max(420, Math.ceil(font * 22 + 28));
}

export const defaultSubtitleLook: Readonly<SubtitleLook> = Object.freeze({
  font: 18,
  width: 760,
  height: subtitleHeightFor(2, 18, true),
  background: "#16171b",
  text: "#ffffff",
  source: true,
});

export function readSubtitleLook(storage: Storage | undefined = globalThis.localStorage): SubtitleLook {
  try {
    const stored = JSON.parse(storage?.getItem(LOOK_KEY) ?? "{}") as Record<string, unknown>;
    if (!stored || typeof stored !== "object" || Array.isArray(stored)) return { ...defaultSubtitleLook };
    const { lines, ...rest } = stored;
    const look = { ...defaultSubtitleLook, ...rest } as SubtitleLook;
    if ((rest.height === undefined || rest.height === null) && typeof lines === "number" && lines !== 0) {
      look.height = subtitleHeightFor(lines, look.font, look.source);
    }
    return look;
  } catch {
    return { ...defaultSubtitleLook };
  }
}

export function writeSubtitleLook(look: SubtitleLook, storage: Storage | undefined = globalThis.localStorage): void {
  try {
    const { lines: _lines, ...record } = look;
    void _lines;
    storage?.setItem(LOOK_KEY, JSON.stringify(record));
  } catch {
    // A page without storage keeps its look for this run only.
  }
}

export function colorWithAlpha(color: string, alpha: number): string {
  const n = parseInt(color.slice(1, 7), 16);
  return `rgb(${(n >> 16) & 255} ${(n >> 8) & 255} ${n & 255} / ${alpha})`;
}

const BACKGROUNDS = ["#16171b", "#000000", "#1d3557", "#ffffff", "#fdf6e3"];
const TEXTS = ["#ffffff", "#ffe066", "#9be7ff", "#111111"];
const WIDTHS: [number, string, string][] = [
  [560, "Hẹp", "狭い"],
  [760, "Vừa", "標準"],
  [960, "Rộng", "広い"],
];

function Option({ pressed, onClick, children, mark = true }: { pressed: boolean; onClick: () => void; children: React.ReactNode; mark?: boolean }) {
  return (
    <button
      type="button"
      aria-pressed={mark ? pressed : undefined}
      onClick={onClick}
      className={classNames(
        "h-7 rounded px-2.5 text-[12.5px] ring-1",
        pressed ? "bg-[rgb(238_240_243/0.2)] font-semibold ring-[rgb(238_240_243/0.6)]" : "ring-[rgb(238_240_243/0.25)] hover:bg-[rgb(238_240_243/0.1)]",
      )}
    >
      {children}
    </button>
  );
}

function Row({ label, children }: { label?: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center gap-3">
      {label !== undefined && <span className="w-[92px] shrink-0 text-[12.5px] opacity-80">{label}</span>}
      {children}
    </div>
  );
}

function Swatches({ colors, value, onPick, other }: { colors: string[]; value: string; onPick: (c: string) => void; other: string }) {
  const t = useText();
  return (
    <>
      {colors.map((c) => (
        <button
          key={c}
          type="button"
          title={c}
          aria-label={c}
          aria-pressed={value === c}
          onClick={() => onPick(c)}
          className={classNames("h-6 w-6 rounded-full", value === c ? "ring-2 ring-[#eef0f3]" : "ring-1 ring-[rgb(238_240_243/0.3)]")}
          style={{ background: c }}
        />
      ))}
      <label className="relative h-6 w-6 overflow-hidden rounded-full ring-1 ring-[rgb(238_240_243/0.3)]" style={{ background: value }}>
        <input type="color" aria-label={other} value={value} onChange={(e) => onPick(e.target.value)} className="absolute inset-0 cursor-pointer opacity-0" />
      </label>
      <span className="text-[12px] opacity-70">{t("Khác", "その他")}</span>
    </>
  );
}

export function SubtitleLookPanel({ look, change, onDone }: { look: SubtitleLook; change: (c: Partial<SubtitleLook>) => void; onDone: () => void }) {
  const t = useText();
  const fontLabel = t("Cỡ chữ", "文字サイズ");
  return (
    <div className="mx-2 mb-2 flex flex-col gap-2.5 rounded-md bg-[#202127] px-3 py-2.5 text-[#eef0f3]" data-look-panel>
      <Row label={fontLabel}>
        <input type="range" min={14} max={32} step={2} value={look.font} aria-label={fontLabel} onChange={(e) => change({ font: Number(e.target.value) })} className="flex-1" />
        <span className="w-10 text-right tabular-nums">{look.font}px</span>
      </Row>
      <Row label={t("Số dòng", "行数")}>
        {[2, 3, 4].map((n) => {
          const h = subtitleHeightFor(n, look.font, look.source);
          return (
            <Option key={n} pressed={look.height === h} onClick={() => change({ height: h })}>
              {n}
            </Option>
          );
        })}
      </Row>
      <Row label={t("Độ rộng", "幅")}>
        {WIDTHS.map(([w, vi, ja]) => (
          <Option key={w} pressed={look.width === w} onClick={() => change({ width: w })}>
            {t(vi, ja)}
          </Option>
        ))}
      </Row>
      <p className="-mt-1 pl-[104px] text-[12px] opacity-60">
        {t("Hoặc kéo mép, góc của thanh để chỉnh tuỳ ý.", "バーの端や角をドラッグして自由に調整することもできます。")}
      </p>
      <Row label={t("Màu nền", "背景色")}>
        <Swatches colors={BACKGROUNDS} value={look.background} onPick={(c) => change({ background: c })} other={t("Màu nền khác", "ほかの背景色")} />
      </Row>
      <Row label={t("Màu chữ", "文字色")}>
        <Swatches colors={TEXTS} value={look.text} onPick={(c) => change({ text: c })} other={t("Màu chữ khác", "ほかの文字色")} />
      </Row>
      <div className="mt-0.5 flex justify-end gap-2">
        <Option mark={false} pressed={false} onClick={() => change({ ...defaultSubtitleLook, source: look.source })}>
          {t("Như mặc định", "既定に戻す")}
        </Option>
        <Option mark={false} pressed onClick={onDone}>
          {t("Xong", "完了")}
        </Option>
      </div>
    </div>
  );
}
