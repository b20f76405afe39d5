// The meetings tab. Meetings are not part of this build yet; the tab says so.

import { Captions } from "lucide-react";
import { useText } from "../state/store";

export default function MeetingsTab() {
  const t = useText();
  return (
    <div data-tab="meetings" className="flex h-full flex-col items-center justify-center gap-2 px-8 text-center">
      <Captions size={28} aria-hidden className="text-ink-3" />
      <p className="text-[14px] font-semibold text-ink">{t("Cuộc họp", "会議")}</p>
      <p className="max-w-[420px] text-[13px] text-ink-2">{t("Phần này chưa có trong bản cài này.", "このバージョンではまだ使えません。")}</p>
    </div>
  );
}
