// The tab's footer: the shared project glossary in use (its name, size or
// error, and path) or how to choose one.

import { CircleAlert, FileText, Users } from "lucide-react";
import { Button } from "../kit/kit";
import { localeTag, type UiLanguage } from "../state/lang";
import { teamErrorText, type GlossaryRow, type TeamGlossary } from "./glossary";
import type { T } from "./fields";

interface SharedFileFooterProps {
  team: TeamGlossary | null;
  sharedInUse: boolean;
  project: string;
  shared: readonly GlossaryRow[];
  language: UiLanguage;
  t: T;
  chooseFile: () => void;
  stopShared: () => void;
}

export function SharedFileFooter({ team, sharedInUse, project, shared, language, t, chooseFile, stopShared }: SharedFileFooterProps) {
  return (
    <footer className="flex shrink-0 items-center gap-3 border-t border-line px-5 py-2.5 text-[12.5px]">
      {sharedInUse && team ? (
        <>
          {team.error ? <CircleAlert size={15} aria-hidden className="shrink-0 text-bad" /> : <FileText size={15} aria-hidden className="shrink-0 text-ink-3" />}
          <div className="flex min-w-0 flex-1 flex-col">
            {team.error ? (
              <p data-team-error className="text-bad">
                {t("Không đọc được glossary chung", "共有用語集を読み取れません")}: {teamErrorText(team.error, language)}
              </p>
            ) : (
              <p className="text-ink-2">
                {t("Glossary chung", "共有用語集")} <b className="font-semibold text-ink">{project}</b>
                {t(
                  `, ${shared.length.toLocaleString(localeTag(language))} thuật ngữ. App chỉ đọc file này; thuật ngữ cá nhân được ưu tiên khi trùng.`,
                  `、${shared.length.toLocaleString(localeTag(language))} 語。アプリはこのファイルを読むだけです。重複する場合は個人の用語が優先されます。`,
                )}
              </p>
            )}
            <p title={team.path} className="truncate text-[12px] text-ink-3">
              {team.path}
            </p>
          </div>
          <Button size="sm" onClick={chooseFile}>
            {t("Đổi file...", "ファイルを変更…")}
          </Button>
          <Button size="sm" variant="ghost" onClick={stopShared}>
            {t("Bỏ dùng", "使用をやめる")}
          </Button>
        </>
      ) : (
        <>
          <Users size={15} aria-hidden className="shrink-0 text-ink-3" />
          <p className="min-w-0 flex-1 text-ink-2">
            {t("Dùng chung thuật ngữ với team: chọn file", "チームで用語を共有: プロジェクトの")}{" "}
            <code className="rounded bg-subtle px-1">glossary.yaml</code>{" "}
            {t("của dự án, trong repo hoặc thư mục OneDrive / SharePoint.", "ファイル（リポジトリや OneDrive / SharePoint のフォルダ内）を選びます。")}
          </p>
          <Button size="sm" onClick={chooseFile}>
            {t("Chọn file...", "ファイルを選択…")}
          </Button>
        </>
      )}
    </footer>
  );
}
