// The first-run guide: leads a new user to one working AI way, then to the
// ready page, and ends by marking the program as set up.

import { ChevronLeft } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "../bridge/bridge";
import { pageStart } from "../bridge/start";
import { Button } from "../kit/kit";
import { onboardingStep } from "../report/report";
import type { MainPageProps } from "../state/pages";
import { useStore, useText } from "../state/store";
import { AccountChoice, AccountStep } from "./AccountSteps";
import { ApiKeyStep } from "./ApiKeyStep";
import { ChooseStep } from "./ChooseStep";
import { cloudReadyChange, footerOf, nextStep, readMeetingAvailable, type GuideAction, type GuideStep } from "./flow";
import { ReadyStep } from "./ReadyStep";

interface GuideState {
  step: GuideStep;
  canContinue: boolean;
}

export default function Onboarding({ chromeless }: MainPageProps) {
  const t = useText();
  const { settings, updateSettings } = useStore();
  const [state, setState] = useState<GuideState>({ step: "choose", canContinue: false });
  const [meetings, setMeetings] = useState(() => readMeetingAvailable(pageStart()?.meetingAvailable));
  const latest = useRef({ state, settings, meetings, updateSettings });
  latest.current = { state, settings, meetings, updateSettings };

  useEffect(() => {
    let live = true;
    onboardingStep("connect", null);
    if (pageStart()?.meetingAvailable === undefined) {
      invoke<unknown>("meeting_available").then(
        (v) => live && setMeetings(readMeetingAvailable(v)),
        () => {},
      );
    }
    return () => {
      live = false;
    };
  }, []);

  // `choice` is the AI way just written, when the caller knows it before the settings show it.
  const go = useCallback((action: GuideAction, choice?: string) => {
    const { state: now, settings: s, updateSettings: write } = latest.current;
    const to = nextStep(now.step, action, now.canContinue);
    if (to === null) return;
    if (to === "done") {
      onboardingStep("done", s.aiProvider);
      void write({ onboarded: true });
      return;
    }
    if (to === "ready") onboardingStep("ready", choice ?? s.aiProvider);
    setState({ step: to, canContinue: false });
  }, []);

  const report = useCallback((ok: boolean) => setState((s) => (s.canContinue === ok ? s : { ...s, canContinue: ok })), []);

  const cloudReady = useCallback(() => {
    const { meetings: available, updateSettings: write } = latest.current;
    const change = cloudReadyChange(available);
    if (change) void write(change);
    go("cloudReady", "cloud");
  }, [go]);

  const { step, canContinue } = state;
  const footer = footerOf(step);
  const ready = step === "ready";

  return (
    <div data-page="Onboarding" data-step={step} data-chromeless={chromeless ? "" : undefined} className="flex h-full flex-col bg-window text-ink">
      <main className="flex min-h-0 flex-1 flex-col overflow-y-auto px-8 py-5">
        <div className={ready ? "mx-auto flex w-full max-w-[720px] flex-1 flex-col justify-center" : "mx-auto w-full max-w-[720px]"}>
          {step === "choose" && <ChooseStep meetings={meetings} onPick={go} onCloudReady={cloudReady} />}
          {step === "apikey" && <ApiKeyStep onReady={report} />}
          {step === "account" && <AccountChoice onPick={go} />}
          {(step === "claude" || step === "codex") && <AccountStep key={step} account={step} onReady={report} />}
          {ready && <ReadyStep meetings={meetings} />}
        </div>
      </main>
      <footer className="border-t border-line px-8 py-3.5">
        <div className="mx-auto flex min-h-8 w-full max-w-[720px] items-center gap-2">
          {footer.left === "back" ? (
            <Button variant="secondary" onClick={() => go("back")}>
              <ChevronLeft size={15} aria-hidden /> {t("Quay lại", "戻る")}
            </Button>
          ) : (
            <p className="text-[12.5px] text-ink-3">
              {footer.left === "chooseNote"
                ? t("Đổi cách dùng AI bất cứ lúc nào trong Cài đặt.", "AIの使い方はあとから設定でいつでも変更できます。")
                : t("Sorvane chạy dưới khay hệ thống.", "Sorvane はタスクトレイで動いています。")}
            </p>
          )}
          <span className="flex-1" />
          {footer.right === "continue" && (
            <Button variant="primary" disabled={!canContinue} onClick={() => go("continue")}>
              {t("Tiếp tục", "次へ")}
            </Button>
          )}
          {footer.right === "finish" && (
            <Button variant="accent" className="h-9 px-4" onClick={() => go("finish")}>
              {t("Bắt đầu dùng", "使い始める")}
            </Button>
          )}
        </div>
      </footer>
    </div>
  );
}
