// The body of an API provider's card: the key in the desktop's secret store,
// the default model from the vendor's list with starred quick models, and a
// short test translation.

import { CircleAlert, CircleCheck, KeyRound, LoaderCircle, Search } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { errorText, invoke } from "../bridge/bridge";
import { keyStoreName } from "../bridge/desktop";
import { testRoute, testSeconds, type TestResult } from "../accounts/accounts";
import { Button, inputField, pressable } from "../kit/kit";
import { classNames } from "../util/classNames";
import { defaultModels, keyErrorText, keyPages, modelLabel, modelSettingKey, providerShortName, type ApiProvider } from "../state/providers";
import { useStore, useText } from "../state/store";

export function SettingRow({ label, hint, children }: { label: string; hint?: ReactNode; children?: ReactNode }) {
  return (
    // The label stands above its controls when they would get less than their width beside it.
    <div className="flex flex-wrap gap-x-4 gap-y-1">
      <div className="w-36 shrink-0 pt-1.5 text-[13px] text-ink">{label}</div>
      <div className="flex min-w-0 flex-[1_1_15rem] flex-col gap-1">
        {children}
        {hint && <div className="text-[11.5px] text-ink-3">{hint}</div>}
      </div>
    </div>
  );
}

export function TestOutcome({ result }: { result: TestResult }) {
  const t = useText();
  const { settings } = useStore();
  if (!result.ok) {
    return (
      <span data-test-outcome="fail" title={result.error ?? ""} className="inline-flex min-w-0 items-center gap-1.5 text-[12.5px] text-bad">
        <CircleAlert size={14} aria-hidden className="shrink-0" />
        <span className="truncate">{keyErrorText(settings.language, result.errorKind)}</span>
      </span>
    );
  }
  const s = testSeconds(result, false);
  return (
    <span data-test-outcome="ok" title={result.translation} className="inline-flex items-center gap-1.5 text-[12.5px] text-good">
      <CircleCheck size={14} aria-hidden className="shrink-0" />
      {t(`Chữ đầu tiên sau ${s} s`, `最初の文字まで ${s} 秒`)}
    </span>
  );
}

/** The vendor's list with the default first when missing, or the default alone. */
export function offeredModels(list: readonly string[] | null, defaultModel: string): string[] {
  if (!list || list.length === 0) return [defaultModel];
  return list.includes(defaultModel) ? [...list] : [defaultModel, ...list];
}

export function filterModels(provider: string, rows: readonly string[], search: string): string[] {
  const q = search.trim().toLowerCase();
  if (q === "") return [...rows];
  return rows.filter((id) => id.toLowerCase().includes(q) || modelLabel(provider, id).toLowerCase().includes(q));
}

/** A model list answer: its texts, each once. */
function readModels(v: unknown): string[] {
  if (!Array.isArray(v)) return [];
  return [...new Set(v.filter((m): m is string => typeof m === "string" && m !== ""))];
}

type TestState = { phase: "idle" } | { phase: "running" } | { phase: "done"; result: TestResult };

export interface ApiKeySettingsProps {
  provider: ApiProvider;
  hasKey: boolean;
  onKeySaved: (stored: boolean) => void;
}

export function ApiKeySettings({ provider, hasKey, onKeySaved }: ApiKeySettingsProps) {
  const t = useText();
  const { settings, updateSettings, showToast } = useStore();
  const vendor = providerShortName(provider);
  const store = keyStoreName(settings.language);
  const settingKey = modelSettingKey(provider);
  const stored = settings[settingKey];
  const model = typeof stored === "string" && stored !== "" ? stored : defaultModels[provider];
  const quick = settings.aiQuickModels[provider] ?? [];
  const [typed, setTyped] = useState("");
  const [list, setList] = useState<string[] | null>(null);
  const [search, setSearch] = useState("");
  const [test, setTest] = useState<TestState>({ phase: "idle" });
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (!hasKey) return;
    let live = true;
    setList(null);
    invoke<unknown>("ai_models", { provider }).then(
      (v) => live && setList(readModels(v)),
      () => live && setList([]),
    );
    return () => {
      live = false;
    };
  }, [provider, hasKey]);

  const saveKey = (text: string) => {
    invoke("ai_key_set", { provider, key: text }).then(
      () => {
        if (!alive.current) return;
        const kept = text.trim() !== "";
        onKeySaved(kept);
        setTyped("");
        setTest({ phase: "idle" });
        showToast(
          kept
            ? t(`Đã lưu API key ${vendor} vào ${store}`, `${vendor} の APIキーを${store}に保存しました`)
            : t(`Đã xóa API key ${vendor}`, `${vendor} の APIキーを削除しました`),
        );
      },
      (e) => alive.current && showToast(`${t("Không lưu được key", "キーを保存できません")}: ${errorText(e)}`),
    );
  };

  const rows = useMemo(() => offeredModels(list, model), [list, model]);
  const kept = useMemo(() => filterModels(provider, rows, search), [provider, rows, search]);

  const toggleStar = (id: string) => {
    const next = quick.includes(id) ? quick.filter((m) => m !== id) : [...quick, id];
    void updateSettings({ aiQuickModels: { ...settings.aiQuickModels, [provider]: next } });
  };

  const runTest = () => {
    setTest({ phase: "running" });
    void testRoute(provider, model).then((result) => alive.current && setTest({ phase: "done", result }));
  };

  return (
    <div className="flex flex-col gap-4">
      <SettingRow
        label={t("API key", "APIキー")}
        hint={hasKey ? t(`Lưu trong ${store}.`, `${store}に保存されています。`) : `${t("Tạo key tại", "キーの作成:")} ${keyPages[provider].url}`}
      >
        <form
          className="flex flex-wrap gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (typed.trim() !== "") saveKey(typed);
          }}
        >
          <label className={classNames(inputField, "flex min-w-0 flex-[1_1_16rem] items-center gap-2 focus-within:border-accent")}>
            <KeyRound size={14} aria-hidden className="shrink-0 text-ink-3" />
            <input
              type="password"
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
              autoComplete="off"
              spellCheck={false}
              aria-label={t(`API key ${vendor}`, `${vendor} の APIキー`)}
              placeholder={hasKey ? t("•••••••• (đã lưu, nhập để thay)", "••••••••（保存済み、入力すると置き換え）") : keyPages[provider].placeholder}
              className="min-w-0 flex-1 bg-transparent outline-none placeholder:text-ink-3"
            />
          </label>
          {typed.trim() !== "" ? (
            <Button type="submit" variant="primary">
              {t("Lưu", "保存")}
            </Button>
          ) : (
            hasKey && (
              <Button className="text-bad" onClick={() => saveKey("")}>
                {t("Xóa", "削除")}
              </Button>
            )
          )}
        </form>
      </SettingRow>
      {hasKey && (
        <SettingRow
          label={t("Model", "モデル")}
          hint={t(
            "Chọn model mặc định. Đánh dấu ☆ để model hiện trong menu chọn nhanh trên popup và khay.",
            "既定のモデルを選びます。☆ を付けたモデルはポップアップとトレイのクイック切り替えに表示されます。",
          )}
        >
          <div className="overflow-hidden rounded-md border border-line bg-surface">
            {rows.length > 8 && (
              <label className="flex h-8 items-center gap-2 border-b border-line px-2.5 text-ink-3">
                <Search size={13} aria-hidden />
                <input
                  value={search}
                  onChange={(e) => setSearch(e.target.value)}
                  aria-label={t(`Tìm model ${vendor}`, `${vendor} のモデルを検索`)}
                  placeholder={t("Tìm model", "モデルを検索")}
                  className="min-w-0 flex-1 bg-transparent text-[13px] text-ink outline-none placeholder:text-ink-3"
                />
              </label>
            )}
            <div role="radiogroup" aria-label={t(`Model ${vendor}`, `${vendor} のモデル`)} className="scroll-thin max-h-48 overflow-y-auto">
              {list === null && (
                <p role="status" className="flex items-center gap-2 px-3 py-2 text-[12.5px] text-ink-2">
                  <LoaderCircle size={13} aria-hidden className="animate-spin text-accent motion-reduce:animate-none" />
                  {t("Đang lấy danh sách model…", "モデル一覧を取得中…")}
                </p>
              )}
              {kept.map((id) => {
                const isDefault = id === model;
                const starred = isDefault || quick.includes(id);
                return (
                  <div key={id} className="flex items-center gap-2 px-2 hover:bg-hover">
                    <button
                      type="button"
                      role="radio"
                      aria-checked={isDefault}
                      onClick={() => void updateSettings({ [settingKey]: id })}
                      className="flex min-w-0 flex-1 items-center gap-2 py-1.5 text-left text-[13px] text-ink"
                    >
                      <span aria-hidden className={classNames("size-3 shrink-0 rounded-full border", isDefault ? "border-[4px] border-accent" : "border-line-strong")} />
                      <span className="truncate">{modelLabel(provider, id)}</span>
                      {/* The id takes only the room the name leaves. */}
                      <span className="max-w-max min-w-0 flex-1 truncate font-mono text-[11px] text-ink-3">{id}</span>
                      {id === defaultModels[provider] && <span className="shrink-0 text-[11.5px] text-accent">{t("khuyên dùng", "おすすめ")}</span>}
                    </button>
                    <button
                      type="button"
                      aria-pressed={starred}
                      disabled={isDefault}
                      aria-label={starred ? t(`Bỏ ${id} khỏi menu chọn nhanh`, `${id} をクイック切り替えから外す`) : t(`Thêm ${id} vào menu chọn nhanh`, `${id} をクイック切り替えに追加`)}
                      title={
                        isDefault
                          ? t("Model mặc định luôn có trong menu chọn nhanh", "既定のモデルは常にクイック切り替えに表示されます")
                          : starred
                            ? t("Bỏ khỏi menu chọn nhanh", "クイック切り替えから外す")
                            : t("Thêm vào menu chọn nhanh", "クイック切り替えに追加")
                      }
                      onClick={() => toggleStar(id)}
                      className={classNames("size-6 shrink-0 rounded text-[14px]", pressable, starred ? "text-warn" : "text-ink-3", isDefault && "opacity-50")}
                    >
                      {starred ? "★" : "☆"}
                    </button>
                  </div>
                );
              })}
              {list !== null && kept.length === 0 && <p className="px-3 py-2 text-[12.5px] text-ink-3">{t("Không có model nào khớp", "一致するモデルはありません")}</p>}
            </div>
          </div>
        </SettingRow>
      )}
      <SettingRow label={t("Kiểm tra", "テスト")} hint={t("Dịch thử một câu ngắn bằng key và model mặc định.", "キーと既定のモデルで短い文を試しに翻訳します。")}>
        <div className="flex min-w-0 items-center gap-3">
          <Button disabled={!hasKey || test.phase === "running"} onClick={runTest}>
            {test.phase === "running" && <LoaderCircle size={14} aria-hidden className="animate-spin motion-reduce:animate-none" />}
            {test.phase === "running" ? t("Đang dịch thử…", "テスト翻訳中…") : t("Dịch thử", "テスト翻訳")}
          </Button>
          {test.phase === "done" && <TestOutcome result={test.result} />}
        </div>
      </SettingRow>
    </div>
  );
}
