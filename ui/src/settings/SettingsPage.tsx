// The settings tab: the six sections, built here and placed by the frame.

import { useState } from "react";
import { AiConnections } from "../ai/AiConnections";
import { SubtitlesSettings } from "../meetings/SubtitlesSettings";
import { QuickbarSettings } from "../quickbar/QuickbarSettings";
import type { Updater } from "../updates/useUpdater";
import { DataSection, type PendingConfirm } from "./Data";
import { SettingsFrame, SettingsGroup, SettingsRow } from "./frame";
import { DefaultPolitenessGroup, GeneralSection } from "./General";
import { ShortcutsGroup } from "./Shortcuts";
import { UpdatesSection } from "./Updates";

const parts = { group: SettingsGroup, row: SettingsRow };

export default function SettingsPage({ updater }: { updater: Updater }) {
  const [pending, setPending] = useState<PendingConfirm>(null);
  return (
    <div data-tab="settings" className="h-full">
      <SettingsFrame
        sections={{
          ai: (
            <>
              <AiConnections group={SettingsGroup} />
              <DefaultPolitenessGroup />
            </>
          ),
          general: <GeneralSection />,
          quick: (
            <>
              <ShortcutsGroup />
              <QuickbarSettings {...parts} />
            </>
          ),
          subtitles: <SubtitlesSettings {...parts} />,
          updates: <UpdatesSection updater={updater} />,
          data: <DataSection pending={pending} setPending={setPending} />,
        }}
      />
    </div>
  );
}
