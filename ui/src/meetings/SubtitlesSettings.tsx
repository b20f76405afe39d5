// The subtitles section of the settings. Meetings are not part of this build
// yet; the section says so in place of its controls.

import { NotInThisBuild, type SectionParts } from "../settings/frame";
import { useText } from "../state/store";

export function SubtitlesSettings(parts: SectionParts) {
  const t = useText();
  return <NotInThisBuild {...parts} title={t("Phụ đề cuộc họp", "会議字幕")} />;
}
