// The writing tab: what the reviews of the user's own sentences taught, over
// a period, with an AI analysis of the recorded mistakes on request.

import { ArrowRight, LoaderCircle, PenLine, RefreshCw, Sparkles } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { errorText, invoke, listen } from "../bridge/bridge";
import { Button, KeyCombo, Segmented } from "../kit/kit";
import { issueKindLabel, type IssueKind } from "../review/issues";
import { localeTag } from "../state/lang";
import { useStore, useText } from "../state/store";
import {
  cleanShare,
  periodDays,
  readAdvice,
  readOverview,
  relativeTime,
  shownLanguage,
  statsOf,
  type Advice,
  type Period,
  type WritingLang,
  type WritingOverview,
} from "./writing";

interface Analysis {
  lang: WritingLang | null;
  phase: "idle" | "loading" | "error";
  advice: Advice | null;
  error?: string;
}

function Section({ title, hint, action, children }: { title: string; hint?: string; action?: ReactNode; children: ReactNode }) {
  return (
    <section>
      <div className="flex items-end gap-3">
        <div className="min-w-0 flex-1">
          <h3 className="text-[14px] font-semibold text-ink">{title}</h3>
          {hint && <p className="mt-0.5 text-[12.5px] text-ink-3">{hint}</p>}
        </div>
        {action}
      </div>
      <div className="mt-2.5 rounded-lg border border-line bg-surface">{children}</div>
    </section>
  );
}

function KindBadge({ kind, lang, ui }: { kind: IssueKind; lang: string; ui: string }) {
  return (
    <span className="w-[72px] shrink-0">
      <span className="rounded bg-subtle px-1.5 py-px text-[11.5px] font-semibold whitespace-nowrap text-ink-2">{issueKindLabel(kind, lang, ui)}</span>
    </span>
  );
}

function Correction({ wrong, fix, lang, t }: { wrong: string; fix: string; lang: string; t: (vi: string, ja: string) => string }) {
  return (
    <span className="inline-flex flex-wrap items-center gap-1.5">
      {wrong !== "" && (
        <span lang={lang} className="text-bad line-through decoration-bad/70">
          {wrong}
        </span>
      )}
      {wrong !== "" && fix !== "" && <ArrowRight size={12} role="img" aria-label={t("sửa thành", "修正後")} className="text-ink-3" />}
      {fix !== "" && (
        <span lang={lang} className="rounded-sm bg-good-soft px-0.5 text-good">
          {fix}
        </span>
      )}
    </span>
  );
}

export default function WritingTab() {
  const t = useText();
  const { settings, showToast } = useStore();
  const ui = settings.language;
  const locale = localeTag(ui);
  const [period, setPeriod] = useState<Period>("90");
  const [overview, setOverview] = useState<WritingOverview | null>(null);
  const [chosen, setChosen] = useState<WritingLang | null>(null);
  const [analysis, setAnalysis] = useState<Analysis>({ lang: null, phase: "idle", advice: null });
  const alive = useRef(true);
  const toast = useRef(showToast);
  toast.current = showToast;
  const failText = useRef("");
  failText.current = t("Không đọc được thống kê", "統計を読み込めません");

  const days = periodDays(period);
  useEffect(() => {
    alive.current = true;
    const load = () =>
      invoke<unknown>("writing_stats", { days }).then(
        (v) => {
          const o = readOverview(v);
          if (alive.current && o) setOverview(o);
        },
        (e) => alive.current && toast.current(`${failText.current}: ${errorText(e)}`),
      );
    void load();
    let unlisten: (() => void) | null = null;
    let live = true;
    listen("history:changed", () => void load()).then(
      (un) => (live ? (unlisten = un) : un()),
      () => {},
    );
    return () => {
      live = false;
      unlisten?.();
    };
  }, [days, ui]);
  useEffect(
    () => () => {
      alive.current = false;
    },
    [],
  );

  const lang = shownLanguage(chosen, ui, overview);
  const stats = statsOf(overview, lang);

  useEffect(() => {
    let live = true;
    invoke<unknown>("writing_advice_get", { lang }).then(
      (v) => {
        if (!live || !alive.current) return;
        const advice = readAdvice(v);
        setAnalysis((a) => (a.lang === lang && a.phase === "loading" ? a : { lang, phase: "idle", advice }));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [lang, overview]);

  const shownAnalysis: Analysis = analysis.lang === lang ? analysis : { lang, phase: "idle", advice: null };
  const advice = shownAnalysis.advice;
  const loading = shownAnalysis.phase === "loading";

  const analyse = () => {
    const l = lang;
    setAnalysis((a) => ({ lang: l, phase: "loading", advice: a.lang === l ? a.advice : null }));
    invoke<unknown>("writing_advice_make", { lang: l }).then(
      (v) => alive.current && setAnalysis({ lang: l, phase: "idle", advice: readAdvice(v) }),
      (e) => alive.current && setAnalysis((a) => ({ lang: l, phase: "error", advice: a.lang === l ? a.advice : null, error: errorText(e) })),
    );
  };

  const fmt = (x: number) => x.toLocaleString(locale);
  const kindsTotal = stats ? stats.kinds.reduce((sum, k) => sum + k.count, 0) : 0;
  const maxKind = stats ? Math.max(1, ...stats.kinds.map((k) => k.count)) : 1;
  const noKinds = !stats || stats.kinds.length === 0;

  let body: ReactNode = null;
  if (stats && stats.reviews === 0) {
    body = (
      <div data-empty className="flex h-full flex-col items-center justify-center gap-2 px-8 py-10 text-center">
        <PenLine size={28} aria-hidden className="text-ink-3" />
        <p className="text-[14px] font-semibold text-ink">
          {lang === "ja"
            ? t("Chưa kiểm tra câu tiếng Nhật nào", "日本語の文はまだチェックしていません")
            : t("Chưa kiểm tra câu tiếng Việt nào", "ベトナム語の文はまだチェックしていません")}
        </p>
        <p className="max-w-[420px] text-[13px] leading-relaxed text-ink-2">
          {t("Bôi đen câu bạn vừa viết rồi nhấn", "書いた文を選択して")} <KeyCombo combo={settings.hotkeys.review} />{" "}
          {t(
            "để kiểm tra. App ghi lại các lỗi để tổng hợp ở đây, và giữ chúng như lịch sử dịch (Cài đặt > Giữ lịch sử).",
            "を押すとチェックできます。誤りはここに集計され、翻訳履歴と同じ期間保存されます（設定 > 履歴の保存期間）。",
          )}
        </p>
      </div>
    );
  } else if (stats) {
    const figures: [string, ReactNode, ReactNode?][] = [
      [t("Câu đã kiểm tra", "チェックした文"), fmt(stats.reviews)],
      [
        t("Không cần sửa", "修正不要"),
        `${cleanShare(stats.clean, stats.reviews)}%`,
        t(`${fmt(stats.clean)} / ${fmt(stats.reviews)} câu`, `${fmt(stats.reviews)} 文中 ${fmt(stats.clean)} 文`),
      ],
      [t("Lỗi đã ghi nhận", "記録された誤り"), fmt(kindsTotal)],
    ];
    body = (
      <div className="flex max-w-[960px] flex-col gap-5 px-8 py-5">
        <div className="grid grid-cols-3 gap-3">
          {figures.map(([label, value, detail], i) => (
            <div key={i} data-figure={i} className="rounded-lg border border-line bg-surface px-4 py-3">
              <div className="text-[12px] font-medium text-ink-3">{label}</div>
              <div className="mt-1 flex items-baseline gap-2">
                <span className="text-[22px] leading-none font-semibold text-ink tabular-nums">{value}</span>
                {detail && <span className="text-[12px] text-ink-3 tabular-nums">{detail}</span>}
              </div>
            </div>
          ))}
        </div>
        <Section title={t("Lỗi theo loại", "誤りの種類")}>
          {stats.kinds.length === 0 ? (
            <p className="px-4 py-3 text-[13px] text-ink-3">{t("Chưa có lỗi nào trong khoảng thời gian này.", "この期間に誤りはありません。")}</p>
          ) : (
            <ul aria-label={t("Lỗi theo loại", "誤りの種類")} className="flex flex-col gap-2 px-4 py-3">
              {stats.kinds.map((k) => (
                <li key={k.kind} className="flex items-center gap-3 text-[13px]">
                  <span className="w-20 shrink-0 text-ink-2">{issueKindLabel(k.kind, lang, ui)}</span>
                  <span className="h-2 flex-1 overflow-hidden rounded-full bg-subtle">
                    <span className="block h-full rounded-full bg-accent" style={{ width: `${(k.count / maxKind) * 100}%` }} />
                  </span>
                  <span className="w-8 text-right font-medium text-ink tabular-nums">{fmt(k.count)}</span>
                </li>
              ))}
            </ul>
          )}
        </Section>
        <Section
          title={t("Lời khuyên từ AI", "AIからのアドバイス")}
          hint={
            advice?.stale
              ? t("Có lỗi mới từ lần phân tích trước, bấm Làm mới để cập nhật.", "前回の分析の後に新しい誤りがあります。「更新」で反映できます。")
              : advice
                ? t(
                    `Phân tích ${relativeTime(advice.createdAt, ui)}. Mỗi lần phân tích dùng một lượt AI.`,
                    `分析: ${relativeTime(advice.createdAt, ui)}。分析ごとに AI を1回使います。`,
                  )
                : t(
                    "AI đọc các lỗi đã ghi nhận và chỉ ra điều nên lưu ý. Mỗi lần phân tích dùng một lượt AI.",
                    "記録された誤りを AI が読み、気をつける点をまとめます。分析ごとに AI を1回使います。",
                  )
          }
          action={
            <Button size="sm" variant={advice && !advice.stale ? "secondary" : "primary"} disabled={loading || noKinds} onClick={analyse}>
              {loading ? (
                <LoaderCircle size={13} aria-hidden className="animate-spin motion-reduce:animate-none" />
              ) : advice ? (
                <RefreshCw size={13} aria-hidden />
              ) : (
                <Sparkles size={13} aria-hidden />
              )}
              {advice ? t("Làm mới", "更新") : t("Phân tích lỗi của tôi", "自分の誤りを分析")}
            </Button>
          }
        >
          {loading && !advice ? (
            <p role="status" className="flex items-center gap-2 px-4 py-3 text-[13px] text-ink-2">
              <LoaderCircle size={15} aria-hidden className="animate-spin text-accent motion-reduce:animate-none" />
              {t("Đang phân tích…", "分析中…")}
            </p>
          ) : advice && advice.items.length > 0 ? (
            <ol className={loading ? "divide-y divide-line opacity-60" : "divide-y divide-line"}>
              {advice.items.map((item, i) => (
                <li key={i} className="flex gap-3 px-4 py-3">
                  <span className="inline-flex size-[22px] shrink-0 items-center justify-center rounded-full bg-accent-soft text-[12px] font-bold text-accent">{i + 1}</span>
                  <div className="min-w-0 flex-1 text-[13px] leading-relaxed">
                    <p className="font-semibold text-ink">{item.title}</p>
                    <p className="mt-0.5 text-ink-2">{item.advice}</p>
                    {item.example !== "" && <p className="mt-1.5 rounded-md bg-subtle px-2.5 py-1.5 text-[12.5px] text-ink">{item.example}</p>}
                  </div>
                </li>
              ))}
            </ol>
          ) : (
            <p className="px-4 py-3 text-[13px] text-ink-3">
              {noKinds
                ? t("Cần có lỗi được ghi nhận để AI phân tích.", "分析には記録された誤りが必要です。")
                : t("Chưa có phân tích nào cho ngôn ngữ này.", "この言語の分析はまだありません。")}
            </p>
          )}
          {shownAnalysis.phase === "error" && (
            <p role="alert" title={shownAnalysis.error} className="border-t border-line px-4 py-2 text-[12.5px] text-bad">
              {t("Không phân tích được", "分析できませんでした")}: {shownAnalysis.error}
            </p>
          )}
        </Section>
        {stats.repeated.length > 0 && (
          <Section title={t("Lỗi lặp lại", "繰り返している誤り")} hint={t("Cùng một chỗ sai gặp từ hai lần trở lên.", "同じ誤りが2回以上ありました。")}>
            <ul className="divide-y divide-line">
              {stats.repeated.map((r) => {
                const times = t(`${fmt(r.count)} lần`, `${fmt(r.count)} 回`);
                return (
                  <li key={`${r.kind}:${r.wrong}`} className="flex items-center gap-3 px-4 py-2.5 text-[13px]">
                    <KindBadge kind={r.kind} lang={lang} ui={ui} />
                    <Correction wrong={r.wrong} fix={r.fix} lang={lang} t={t} />
                    <span className="flex-1" />
                    <span title={times} className="rounded-full bg-warn-soft px-2 py-0.5 text-[12px] font-semibold text-warn tabular-nums">
                      {times}
                    </span>
                  </li>
                );
              })}
            </ul>
          </Section>
        )}
        {stats.recent.length > 0 && (
          <Section title={t("Gần đây", "最近の指摘")}>
            <ul className="divide-y divide-line">
              {stats.recent.map((r, i) => (
                <li key={i} className="flex items-start gap-3 px-4 py-2.5 text-[13px]">
                  <KindBadge kind={r.kind} lang={lang} ui={ui} />
                  <div className="min-w-0 flex-1">
                    {(r.wrong !== "" || r.fix !== "") && <Correction wrong={r.wrong} fix={r.fix} lang={lang} t={t} />}
                    {r.explanation !== "" && <p className={(r.wrong !== "" || r.fix !== "" ? "mt-0.5 " : "") + "leading-snug text-ink-2"}>{r.explanation}</p>}
                  </div>
                  <span title={new Date(r.createdAt).toLocaleString(locale)} className="shrink-0 text-[12px] whitespace-nowrap text-ink-3">
                    {relativeTime(r.createdAt, ui)}
                  </span>
                </li>
              ))}
            </ul>
          </Section>
        )}
      </div>
    );
  }

  return (
    <div data-tab="writing" className="flex h-full min-h-0 flex-col">
      <div className="shrink-0 border-b border-line">
        <div className="flex max-w-[960px] items-center gap-3 px-8 py-3">
          <h2 className="text-[15px] font-semibold text-ink">{t("Kỹ năng viết", "文章力")}</h2>
          <Segmented
            label={t("Ngôn ngữ của câu", "文の言語")}
            value={lang}
            options={[
              { value: "ja", label: t("Tiếng Nhật", "日本語") },
              { value: "vi", label: t("Tiếng Việt", "ベトナム語") },
            ]}
            onChange={(v) => setChosen(v as WritingLang)}
          />
          <div className="flex-1" />
          <Segmented
            label={t("Khoảng thời gian", "期間")}
            value={period}
            options={[
              { value: "30", label: t("30 ngày", "30日") },
              { value: "90", label: t("90 ngày", "90日") },
              { value: "all", label: t("Tất cả", "すべて") },
            ]}
            onChange={(v) => setPeriod(v as Period)}
          />
        </div>
      </div>
      <div className="scroll-thin min-h-0 flex-1 overflow-y-auto">{body}</div>
    </div>
  );
}
