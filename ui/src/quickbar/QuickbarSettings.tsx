// The quick bar group of the section "quick". The quick bar is not part of
// this build yet; the group says so in place of its controls.

import type { SectionParts } from "../settings/frame";
import { useText } from "../state/store";

export function QuickbarSettings({ group: Group, row: Row }: SectionParts) {
  const t = useText();
  return (
    <Group title={t("Thanh thao tác khi bôi đen", "選択時のツールバー")}>
      <Row
        label={t("Thanh thao tác khi bôi đen", "選択時のツールバー")}
        hint={t("Phần này chưa có trong bản cài này.", "このバージョンではまだ使えません。")}
      />
    </Group>
  );
}
