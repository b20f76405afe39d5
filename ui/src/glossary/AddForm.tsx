// The form that adds a term or a person to the personal glossary.

import { Plus } from "lucide-react";
import { memo, useState } from "react";
import { errorText, invoke } from "../bridge/bridge";
import { Button, inputField, Segmented } from "../kit/kit";
import { classNames } from "../util/classNames";
import { useStore } from "../state/store";
import { fieldNames, type T } from "./fields";
import type { GlossaryKind } from "./glossary";

// Drawn again only when its own state changes, not on each keystroke of the search.
export const AddForm = memo(function AddForm({ t, onAdded }: { t: T; onAdded: () => void }) {
  const { showToast } = useStore();
  const [kind, setKind] = useState<GlossaryKind>("term");
  const [ja, setJa] = useState("");
  const [vi, setVi] = useState("");
  const [note, setNote] = useState("");
  const names = fieldNames(kind, t);
  const blank = ja.trim() === "" || vi.trim() === "";
  const submit = () => {
    if (blank) return;
    invoke("glossary_add", { ja, vi, note, kind }).then(
      () => {
        setJa("");
        setVi("");
        setNote("");
        onAdded();
        showToast(kind === "person" ? t("Đã thêm người", "人物を追加しました") : t("Đã thêm thuật ngữ", "用語を追加しました"));
      },
      (e) => showToast(`${t("Không thêm được", "追加できません")}: ${errorText(e)}`),
    );
  };
  return (
    <form
      aria-label={t("Thêm vào glossary", "用語集に追加")}
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
      className="flex shrink-0 flex-col gap-2 border-b border-line bg-subtle px-5 py-3"
    >
      {/* The note wraps to a row of its own, with the button, before its placeholder would be cut. */}
      <div className="flex flex-wrap items-center gap-2">
        <Segmented
          label={t("Loại", "種類")}
          value={kind}
          options={[
            { value: "term", label: t("Thuật ngữ", "用語") },
            { value: "person", label: t("Người", "人物") },
          ]}
          onChange={(v) => setKind(v as GlossaryKind)}
        />
        <input value={ja} onChange={(e) => setJa(e.target.value)} aria-label={names.ja} placeholder={names.ja} lang="ja" className={classNames(inputField, "w-36")} />
        <input value={vi} onChange={(e) => setVi(e.target.value)} aria-label={names.vi} placeholder={names.vi} lang="vi" className={classNames(inputField, "w-40")} />
        <input
          value={note}
          onChange={(e) => setNote(e.target.value)}
          aria-label={names.note}
          placeholder={
            kind === "person"
              ? t("Vai trò, cách xưng hô, kính ngữ. VD: PM khách, gọi Tanaka-sama", "役割、呼び方、丁寧さ。例: 開発リーダー、「anh」と呼ぶ")
              : t("Ghi chú (không bắt buộc)", "メモ（任意）")
          }
          className={classNames(inputField, "min-w-0 flex-[1_1_27rem]")}
        />
        <Button type="submit" variant="primary" disabled={blank}>
          <Plus size={14} aria-hidden />
          {t("Thêm", "追加")}
        </Button>
      </div>
      <p className="text-[12px] text-ink-3">
        {kind === "person"
          ? t(
              "Mô tả được gửi kèm cho AI khi tên người này có trong tin nhắn, các tin gần đây của cuộc chat hoặc tên cuộc chat.",
              "この説明は、名前がメッセージ、会話の最近のやり取り、または会話名に含まれるときに AI に送られます。",
            )
          : t(
              "Thuật ngữ có trong câu đang dịch được gửi kèm cho AI, để dịch đúng như bạn muốn.",
              "翻訳する文に含まれる用語は AI に送られ、指定どおりに訳されます。",
            )}
      </p>
    </form>
  );
});
