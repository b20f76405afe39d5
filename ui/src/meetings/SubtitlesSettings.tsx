// The subtitles section of the settings. Meetings are not part of this build
// yet; the section says so in place of its controls.

import type { SectionParts } from "../settings/frame";
import { useText } from "../state/store";

export function SubtitlesSettings({ group: Group, row: Row }: SectionParts) {
  const t = useText();
  return (
    <Group title={t("Phụ đề cuộc họp", "会議字幕")}>
      <Row
        label={t("Phụ đề cuộc họp", "会議字幕")}
        hint={t("Phần này chưa có trong bản cài này.", "このバージョンではまだ使えません。")}
      />
    </Group>
  );
}
