// The main window once the guide is done: the update banner, the tab column
// on the left and the current tab's page inside an error boundary.

import { BookOpen, Captions, CircleAlert, PenLine, Settings as SettingsIcon, type LucideIcon } from "lucide-react";
import { Component, type ReactNode } from "react";
import { Button, pressable } from "../kit/kit";
import { classNames } from "../util/classNames";
import GlossaryTab from "../glossary/GlossaryTab";
import MeetingsTab from "../meetings/MeetingsTab";
import SettingsPage from "../settings/SettingsPage";
import type { MainPageProps } from "../state/pages";
import { pickText } from "../util/text";
import { useStore, useText, type MainTab } from "../state/store";
import { UpdateBanner } from "../updates/UpdateBanner";
import { useUpdater, type Updater } from "../updates/useUpdater";
import WritingTab from "../writing/WritingTab";

interface TabInfo {
  id: MainTab;
  label: [string, string];
  icon: LucideIcon;
}

const tabs: readonly TabInfo[] = [
  { id: "glossary", label: ["Glossary", "用語集"], icon: BookOpen },
  { id: "writing", label: ["Kỹ năng viết", "文章力"], icon: PenLine },
  { id: "meetings", label: ["Cuộc họp", "会議"], icon: Captions },
  { id: "settings", label: ["Cài đặt", "設定"], icon: SettingsIcon },
];

function TabButton({ tab, active, onClick, language }: { tab: TabInfo; active: boolean; onClick: () => void; language: string }) {
  const Icon = tab.icon;
  return (
    <button
      type="button"
      aria-current={active ? "page" : undefined}
      onClick={onClick}
      className={classNames(
        "relative flex h-9 items-center gap-2.5 rounded-md px-2.5 text-left text-[13.5px]",
        pressable,
        active ? "bg-selected font-semibold text-accent" : "text-ink-2 hover:bg-hover hover:text-ink",
      )}
    >
      {active && <span aria-hidden className="absolute inset-y-2.5 left-0 w-[3px] rounded-full bg-accent" />}
      <Icon size={18} aria-hidden />
      {pickText(language, ...tab.label)}
    </button>
  );
}

interface BoundaryProps {
  language: string;
  children: ReactNode;
}

/** Draws an error screen in place of a tab whose page threw while drawing. */
export class ScreenErrorBoundary extends Component<BoundaryProps, { error: unknown; failed: boolean }> {
  state = { error: null as unknown, failed: false };

  static getDerivedStateFromError(error: unknown) {
    return { error, failed: true };
  }

  componentDidCatch(error: unknown): void {
    console.warn("screen failed:", error);
  }

  render() {
    if (!this.state.failed) return this.props.children;
    const t = (vi: string, ja: string) => pickText(this.props.language, vi, ja);
    const e = this.state.error;
    const message = e instanceof Error ? e.message : e && typeof e === "object" && typeof (e as { message?: unknown }).message === "string" ? (e as { message: string }).message : "";
    return (
      <div role="alert" className="flex h-full flex-col items-center justify-center gap-2 px-8 text-center">
        <CircleAlert size={28} aria-hidden className="text-bad" />
        <p className="text-[14px] font-semibold text-ink">{t("Màn hình này gặp lỗi", "この画面でエラーが発生しました")}</p>
        <p className="max-w-[420px] font-mono text-[12px] break-all text-ink-2">{message}</p>
        <Button size="sm" onClick={() => this.setState({ error: null, failed: false })}>
          {t("Thử lại", "再試行")}
        </Button>
      </div>
    );
  }
}

function TabContent({ tab, meetings, updater }: { tab: MainTab; meetings: boolean; updater: Updater }) {
  switch (tab) {
    case "glossary":
      return <GlossaryTab />;
    case "writing":
      return <WritingTab />;
    case "meetings":
      return meetings ? <MeetingsTab /> : <GlossaryTab />;
    case "settings":
      return <SettingsPage updater={updater} />;
    default:
      return null;
  }
}

export function MainFrame({ frame = false }: { frame?: boolean }) {
  const t = useText();
  const { mainTab, setMainTab, settings } = useStore();
  const updater = useUpdater();
  const meetings = settings.meetingSubtitles === true;
  const shown = tabs.filter((tab) => tab.id !== "meetings" || meetings);
  return (
    <div className="flex h-full min-h-0 flex-col">
      {!frame && mainTab !== "settings" && <UpdateBanner status={updater.status} install={updater.install} onInstall={updater.installNow} />}
      <div className="flex min-h-0 flex-1">
        <nav aria-label={t("Điều hướng", "ナビゲーション")} className="flex w-[168px] shrink-0 flex-col gap-0.5 border-r border-line p-2">
          {shown.map((tab) => (
            <TabButton key={tab.id} tab={tab} language={settings.language} active={tab.id === mainTab} onClick={() => setMainTab(tab.id)} />
          ))}
        </nav>
        <main className="min-w-0 flex-1">
          {!frame && (
            <ScreenErrorBoundary key={mainTab} language={settings.language}>
              <TabContent tab={mainTab} meetings={meetings} updater={updater} />
            </ScreenErrorBoundary>
          )}
        </main>
      </div>
    </div>
  );
}

export default function MainWindow({ chromeless, frame }: MainPageProps) {
  return (
    <div data-page="MainWindow" data-chromeless={chromeless ? "" : undefined} className="flex h-full flex-col bg-window">
      <MainFrame frame={frame} />
    </div>
  );
}
