// The quick bar group of the section "quick". The quick bar is not part of
// this build yet; the group says so in place of its controls.

import { NotInThisBuild, type SectionParts } from "../settings/frame";
import { useText } from "../state/store";

export function QuickbarSettings(parts: SectionParts) {
  const t = useText();
  return <NotInThisBuild {...parts} title={t("Thanh thao tác khi bôi đen", "選択時のツールバー")} />;
}
