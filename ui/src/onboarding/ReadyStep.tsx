// The guide's last page: which AI translates, today's free usage on the cloud
// way, and how to use the program every day.

import { Check } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { useSelectionTools } from "../bridge/desktop";
import { cloudMe, type CloudAccount } from "../cloud/cloud";
import { KeyCombo, Toggle } from "../kit/kit";
import { classNames } from "../util/classNames";
import { choiceLabel, currentRoute } from "../state/providers";
import { useStore, useText } from "../state/store";
import { messagesMeter, subtitlesMeter, type Meter } from "./ready";

export function UsageMeter({ meter }: { meter: Meter }) {
  return (
    <div data-meter className="rounded-lg border border-line bg-surface px-3.5 py-3 text-left">
      <div className="flex items-baseline gap-2 text-[13px]">
        <span className="font-semibold text-ink">{meter.title}</span>
        <span className="ml-auto text-[12.5px] text-ink-2">{meter.value}</span>
      </div>
      <div className="mt-2 h-1.5 overflow-hidden rounded-full bg-hover">
        <div data-percent={meter.percent} className="h-full rounded-full bg-accent" style={{ width: `${meter.percent}%` }} />
      </div>
      <p className="mt-1.5 text-[12px] text-ink-3">{meter.note}</p>
    </div>
  );
}

export function StepCard({ n, title, control, children }: { n: number; title: string; control?: ReactNode; children: ReactNode }) {
  return (
    <div className="rounded-lg border border-line bg-surface px-3.5 py-3 text-left">
      <div className="flex items-center gap-2">
        <span className="inline-flex size-5 shrink-0 items-center justify-center rounded-full bg-accent-soft text-[11.5px] font-bold text-accent">{n}</span>
        <span className="flex-1 text-[13.5px] font-semibold text-ink">{title}</span>
        {control}
      </div>
      <p className="mt-1.5 text-[12.5px] leading-relaxed text-ink-2">{children}</p>
    </div>
  );
}

export function ReadyStep({ meetings }: { meetings: boolean }) {
  const t = useText();
  const { settings, updateSettings } = useStore();
  const language = settings.language;
  const cloud = settings.aiProvider === "cloud";
  const quickBar = useSelectionTools();
  const [account, setAccount] = useState<CloudAccount | null>(null);

  useEffect(() => {
    if (!cloud) return;
    let live = true;
    cloudMe().then(
      (a) => live && setAccount(a),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [cloud]);

  const known = cloud ? account : null;
  const label = choiceLabel(currentRoute(settings));
  const line = known
    ? t(`${known.email} · Gói Free`, `${known.email}・Free プラン`)
    : cloud
      ? t("Dịch bằng AI của Sorvane", "Sorvane のAIで翻訳します")
      : t(`Dịch bằng ${label}`, `${label} で翻訳します`);
  const columns = meetings ? "grid-cols-2" : "grid-cols-1";
  const auto = <KeyCombo combo={settings.hotkeys.auto} />;
  const subtitles = <KeyCombo combo={settings.hotkeys.subtitles} />;
  const on = settings.meetingSubtitles === true;
  const ja = language === "ja";

  return (
    <div className="flex w-full flex-col">
      <div className="flex flex-col items-center text-center">
        <span className="inline-flex size-11 items-center justify-center rounded-full bg-good-soft">
          <Check size={22} strokeWidth={3} aria-hidden className="text-good" />
        </span>
        <h1 className="mt-2.5 text-[19px] font-semibold text-ink">{t("Đã sẵn sàng", "準備ができました")}</h1>
        <p data-line className="text-[13px] text-ink-2">
          {line}
        </p>
      </div>
      {known && (
        <div className={classNames("mt-4 grid gap-2.5", columns)}>
          <UsageMeter meter={messagesMeter(known, language)} />
          {meetings && <UsageMeter meter={subtitlesMeter(known, language)} />}
        </div>
      )}
      <div className={classNames("mt-4 grid gap-2.5", columns)}>
        <StepCard n={1} title={t("Dịch tin nhắn", "メッセージを翻訳")}>
          {quickBar ? (
            ja ? (
              <>Teams や Slack でメッセージを選択し、表示される小さなツールバーの「翻訳」をクリックするか {auto} を押します。</>
            ) : (
              <>Bôi đen tin nhắn trong Teams, Slack… rồi bấm Dịch trên thanh nhỏ hiện ra, hoặc nhấn {auto}.</>
            )
          ) : ja ? (
            <>Teams や Slack でメッセージを選択して {auto} を押します。</>
          ) : (
            <>Bôi đen tin nhắn trong Teams, Slack… rồi nhấn {auto}.</>
          )}
        </StepCard>
        {meetings && (
          <StepCard
            n={2}
            title={t("Phụ đề cuộc họp", "会議字幕")}
            control={<Toggle checked={on} label={t("Dùng phụ đề cuộc họp", "会議字幕を使う")} onChange={(v) => void updateSettings({ meetingSubtitles: v })} />}
          >
            {!on ? (
              t(
                "Bật để dùng khi họp. Sau này vẫn bật, tắt được trong Cài đặt > Phụ đề cuộc họp.",
                "オンにすると会議で使えます。あとから［設定］>［会議字幕］で変更できます。",
              )
            ) : ja ? (
              <>
                会議中に {subtitles} を押すと翻訳字幕がオンになり、もう一度押すとオフになります。
                {!cloud && " Soniox のキーを［設定］>［会議字幕］で入力してください。"}
              </>
            ) : (
              <>
                Khi đang họp, nhấn {subtitles} để bật phụ đề dịch, nhấn lần nữa để tắt.
                {!cloud && " Cần key Soniox, nhập trong Cài đặt > Phụ đề cuộc họp."}
              </>
            )}
          </StepCard>
        )}
      </div>
    </div>
  );
}
