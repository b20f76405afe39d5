// The guide's own-key step: pick a vendor, paste its key, and let the program
// store it and prove it with a test translation.

import { Check, CircleAlert, ExternalLink, KeyRound, LoaderCircle, ShieldAlert } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { ProviderBadge } from "../ai/ProviderBadge";
import { testRoute, testSeconds, type TestResult } from "../accounts/accounts";
import { errorText, invoke } from "../bridge/bridge";
import { Button, inputField } from "../kit/kit";
import { classNames } from "../util/classNames";
import { apiProviders, defaultModels, keyErrorText, keyPages, providerShortName, readKeyStatus, type ApiProvider } from "../state/providers";
import { useStore, useText } from "../state/store";
import { GuideHeader } from "./GuideHeader";

type TestState = { phase: "idle" } | { phase: "running" } | { phase: "done"; result: TestResult };

const link = "inline-flex items-center gap-1 text-accent hover:underline";

export function KeyPanel({ vendor, onReady }: { vendor: ApiProvider; onReady: (ok: boolean) => void }) {
  const t = useText();
  const { settings, updateSettings, showToast } = useStore();
  const language = settings.language;
  const name = providerShortName(vendor);
  const [saved, setSaved] = useState(false);
  const [input, setInput] = useState("");
  const [test, setTest] = useState<TestState>({ phase: "idle" });
  const alive = useRef(true);
  const run = useRef(0);
  const told = useRef(onReady);
  told.current = onReady;
  const save = useRef(updateSettings);
  save.current = updateSettings;

  const runTest = useCallback(() => {
    const seq = ++run.current;
    setTest({ phase: "running" });
    void testRoute(vendor, defaultModels[vendor]).then((result) => {
      if (!alive.current || seq !== run.current) return;
      setTest({ phase: "done", result });
      if (result.ok) void save.current({ aiProvider: vendor });
      told.current(result.ok);
    });
  }, [vendor]);

  useEffect(() => {
    alive.current = true;
    invoke<unknown>("ai_keys_status").then(
      (v) => {
        if (!alive.current || readKeyStatus(v)?.[vendor] !== true) return;
        setSaved(true);
        runTest();
      },
      () => {},
    );
    return () => {
      alive.current = false;
    };
  }, [vendor, runTest]);

  const key = input.trim();
  const running = test.phase === "running";

  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (key === "" || running) return;
    // The key goes to the native side only; the page forgets it once stored.
    invoke("ai_key_set", { provider: vendor, key }).then(
      () => {
        if (!alive.current) return;
        setSaved(true);
        setInput("");
        runTest();
      },
      (err) => alive.current && showToast(`${t("Không lưu được key", "キーを保存できません")}: ${errorText(err)}`),
    );
  };

  const openKeys = () =>
    void invoke("open_help_page", { page: `${vendor}_keys` }).catch((err) =>
      showToast(`${t("Không mở được trình duyệt", "ブラウザを開けません")}: ${errorText(err)}`),
    );

  const hint = keyPages[vendor].placeholder;
  const placeholder = saved
    ? t("•••••••• (đã lưu, nhập để thay)", "••••••••（保存済み、入力すると置き換え）")
    : t(`Dán API key ${name} (${hint})`, `${name} の APIキーを貼り付け（${hint}）`);

  return (
    <div className="flex flex-col gap-2.5 px-4 py-3">
      <form className="flex gap-2" onSubmit={submit}>
        <label className="relative flex-1">
          <KeyRound size={14} aria-hidden className="pointer-events-none absolute top-1/2 left-2.5 -translate-y-1/2 text-ink-3" />
          <input
            type="password"
            autoComplete="off"
            spellCheck={false}
            aria-label={t(`API key ${name}`, `${name} の APIキー`)}
            placeholder={placeholder}
            value={input}
            onChange={(e) => setInput(e.target.value)}
            className={classNames(inputField, "w-full pl-8")}
          />
        </label>
        <Button type="submit" variant="primary" disabled={key === "" || running}>
          {t("Lưu và dịch thử", "保存してテスト翻訳")}
        </Button>
      </form>
      <div className="flex min-h-6 flex-wrap items-center gap-x-4 gap-y-1.5 text-[12.5px]">
        <button type="button" className={link} onClick={openKeys}>
          <ExternalLink size={13} aria-hidden /> {t(`Tạo API key ${name}`, `${name} の APIキーを作成`)}
        </button>
        {test.phase === "running" && (
          <span role="status" className="inline-flex items-center gap-1 text-ink-2">
            <LoaderCircle size={14} aria-hidden className="animate-spin motion-reduce:animate-none" /> {t("Đang dịch thử…", "テスト翻訳中…")}
          </span>
        )}
        {test.phase === "done" && test.result.ok && (
          <span data-test="ok" className="inline-flex items-center gap-1 text-good">
            <Check size={14} aria-hidden />{" "}
            {t(
              `Dịch thử thành công, chữ đầu tiên sau ${testSeconds(test.result, true)} giây`,
              `テスト翻訳に成功しました（最初の文字まで ${testSeconds(test.result, false)} 秒）`,
            )}
          </span>
        )}
        {test.phase === "done" && !test.result.ok && (
          <span data-test="failed" title={test.result.error ?? ""} className="inline-flex items-center gap-1 text-bad">
            <CircleAlert size={14} aria-hidden /> {keyErrorText(language, test.result.errorKind)}
            <button type="button" className={classNames(link, "ml-1")} onClick={runTest}>
              {t("Thử lại", "再試行")}
            </button>
          </span>
        )}
      </div>
      {vendor === "gemini" && (
        <p className="flex items-start gap-2 text-[12px] leading-relaxed text-ink-3">
          <ShieldAlert size={14} aria-hidden className="mt-0.5 shrink-0 text-warn" />
          {t(
            "Gói miễn phí có thể dùng nội dung để huấn luyện AI, không dùng cho tin nhắn của khách.",
            "無料枠では内容がAIの学習に使われる場合があります。業務のメッセージには使わないでください。",
          )}
        </p>
      )}
    </div>
  );
}

export function ApiKeyStep({ onReady }: { onReady: (ok: boolean) => void }) {
  const t = useText();
  const [vendor, setVendor] = useState<ApiProvider>("anthropic");
  return (
    <div className="flex flex-col gap-4">
      <GuideHeader
        title={t("Dùng API key của bạn", "ご自身の APIキーを使う")}
        detail={t(
          "Không giới hạn lượt. Tiền tính theo lượng dùng, trả trực tiếp cho hãng AI. Key được lưu an toàn trên máy này.",
          "回数の制限はありません。利用量に応じて、AIの提供元に直接お支払いいただきます。キーはこのPCに安全に保存されます。",
        )}
      />
      <div>
        <div role="tablist" aria-label={t("AI dùng API key", "APIキーで使うAI")} className="inline-flex gap-1 rounded-lg bg-subtle p-[3px]">
          {apiProviders.map((p) => {
            const selected = p === vendor;
            return (
              <button
                key={p}
                type="button"
                role="tab"
                aria-selected={selected}
                onClick={() => {
                  onReady(false);
                  setVendor(p);
                }}
                className={classNames(
                  "inline-flex items-center gap-1.5 rounded-md px-3.5 py-1.5 text-[13px] transition-colors",
                  selected ? "bg-surface font-semibold text-ink shadow-segment" : "text-ink-2 hover:text-ink",
                )}
              >
                <ProviderBadge provider={p} /> {providerShortName(p)}
              </button>
            );
          })}
        </div>
        <div role="tabpanel" className="mt-3 rounded-lg border border-line bg-surface">
          <KeyPanel key={vendor} vendor={vendor} onReady={onReady} />
        </div>
      </div>
      <p className="text-[12.5px] leading-relaxed text-ink-3">
        {t(
          "Phụ đề cuộc họp với API key cần thêm key Soniox, nhập trong Cài đặt > Phụ đề cuộc họp.",
          "APIキーで会議字幕を使うには Soniox のキーも必要です。［設定］>［会議字幕］で入力してください。",
        )}
      </p>
    </div>
  );
}
