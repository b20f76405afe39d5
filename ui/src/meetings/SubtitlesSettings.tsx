// The subtitles section of the settings: the switch, how the meeting is heard
// (the user's own Soniox key or the signed-in Sorvane account), what happens
// to the audio and the sentences, and the notice for the other participants.

import { CircleCheck, Copy, KeyRound, LoaderCircle } from "lucide-react";
import { useEffect, useState, type FormEvent } from "react";
import { errorText } from "../bridge/bridge";
import { keyStoreName } from "../bridge/desktop";
import { cloudMe, cloudMinutesText, listenMinutesLeft, type CloudAccount } from "../cloud/cloud";
import { Button, Toggle, inputField } from "../kit/kit";
import { classNames } from "../util/classNames";
import type { SectionParts } from "../settings/frame";
import { useLanguage, useStore, useText } from "../state/store";
import { clipboardWrite, meetingKeySet, meetingKeyStatus } from "./meeting";

export const SONIOX_CONSOLE = "console.soniox.com";

export const participantNotice =
  "Mình đang dùng phụ đề dịch tự động (Sorvane) trong cuộc họp này. Lời thoại được dịch vụ nhận dạng giọng nói chép lại, AI dịch, và lưu trên máy của mình.\n" +
  "この会議では自動翻訳字幕（Sorvane）を使っています。発言は音声認識サービスで文字にし、AI で翻訳して、私の PC に記録します。";

/** What the key row says after a failed save. */
export function keyErrorText(error: string, t: (vi: string, ja: string) => string): string {
  if (error === "invalid_key") {
    return t(
      "Soniox không nhận key này. Kiểm tra lại key rồi lưu lần nữa.",
      "Soniox がこのキーを受け付けませんでした。キーを確認して、もう一度保存してください。",
    );
  }
  return t(`Không kiểm tra được key: ${error}`, `キーを確認できませんでした: ${error}`);
}

function ListeningKeyRow() {
  const t = useText();
  const language = useLanguage();
  const { settings, showToast } = useStore();
  const [keyStored, setKeyStored] = useState<boolean | undefined>(undefined);
  const [account, setAccount] = useState<CloudAccount | null | undefined>(undefined);
  const [formOpen, setFormOpen] = useState(false);
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    meetingKeyStatus().then(setKeyStored, () => setKeyStored(false));
    cloudMe().then(
      (a) => setAccount(a),
      () => setAccount(null),
    );
  }, []);

  if (keyStored === undefined || account === undefined) {
    return (
      <div data-row className="flex px-4 py-3">
        <LoaderCircle size={14} className="animate-spin text-ink-3" aria-hidden />
      </div>
    );
  }

  const cloudListening = !keyStored && account !== null;
  const hotkey = settings.hotkeys?.subtitles ?? "";
  const save = async (text: string) => {
    setBusy(true);
    setError(null);
    try {
      await meetingKeySet(text);
      const stored = text.trim() !== "";
      setKeyStored(stored);
      setInput("");
      showToast(
        stored
          ? t(`Đã lưu key Soniox vào ${keyStoreName("vi")}`, `Soniox のキーを${keyStoreName("ja")}に保存しました`)
          : t("Đã xóa key Soniox", "Soniox のキーを削除しました"),
      );
    } catch (e) {
      setError(keyErrorText(errorText(e), t));
    } finally {
      setBusy(false);
    }
  };
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (input.trim() !== "" && !busy) void save(input);
  };

  return (
    <div data-row className="flex flex-col gap-2 px-4 py-3 text-[13px]">
      {cloudListening && account ? (
        <p className="flex items-start gap-2 text-ink">
          <CircleCheck size={15} className={listenMinutesLeft(account) > 0 ? "text-good" : "text-warn"} aria-hidden />
          {t(
            `Phụ đề nghe qua Sorvane (${account.email}), không cần key riêng. ${cloudMinutesText(account, language)}`,
            `字幕は Sorvane（${account.email}）で聞き取ります。キーは不要です。${cloudMinutesText(account, language)}`,
          )}
        </p>
      ) : keyStored ? (
        <p className="flex items-start gap-2 text-ink">
          <CircleCheck size={15} className="text-good" aria-hidden />
          {t(
            `Đã có key Soniox. Khi họp, nhấn ${hotkey} hoặc bật phụ đề từ menu khay.`,
            `Soniox のキーは保存済みです。会議中に ${hotkey} を押すか、トレイメニューから字幕をオンにしてください。`,
          )}
        </p>
      ) : (
        <p className="text-ink-2">
          {t(
            `Phụ đề nghe qua Soniox, bằng key Soniox của bạn. Tạo key tại ${SONIOX_CONSOLE}, hoặc đăng nhập Sorvane trong Cài đặt > AI dịch để không cần key.`,
            `字幕は Soniox で聞き取ります。ご自身の Soniox キーを ${SONIOX_CONSOLE} で作成するか、［設定］>［翻訳AI］で Sorvane にログインすればキーは不要です。`,
          )}
        </p>
      )}
      {cloudListening && !formOpen ? (
        <button type="button" onClick={() => setFormOpen(true)} className="flex items-center gap-1.5 self-start text-[12.5px] text-accent hover:underline">
          <KeyRound size={13} aria-hidden /> {t("Dùng key Soniox riêng", "自分の Soniox キーを使う")}
        </button>
      ) : (
        <form onSubmit={submit} className="flex items-center gap-2">
          <div className="relative flex-1">
            <KeyRound size={14} aria-hidden className="absolute top-1/2 left-2.5 -translate-y-1/2 text-ink-3" />
            <input
              type="password"
              autoComplete="off"
              aria-label={t("Key Soniox", "Soniox のキー")}
              placeholder={keyStored ? t("•••••••• (đã lưu, nhập để thay)", "••••••••（保存済み、入力すると置き換え）") : "soniox-••••••••"}
              value={input}
              onChange={(e) => setInput(e.target.value)}
              className={classNames(inputField, "w-full pl-8")}
            />
          </div>
          {input.trim() !== "" ? (
            <Button type="submit" variant="primary" disabled={busy}>
              {busy && <LoaderCircle size={13} className="animate-spin" aria-hidden />}
              {t("Lưu", "保存")}
            </Button>
          ) : (
            keyStored && (
              <Button type="button" disabled={busy} className="text-bad" onClick={() => void save("")}>
                {t("Xóa", "削除")}
              </Button>
            )
          )}
        </form>
      )}
      {error && <p className="text-[12.5px] text-bad">{error}</p>}
    </div>
  );
}
(ListeningKeyRow as unknown as { settingsRow: boolean }).settingsRow = true;

export function SubtitlesSettings({ group: Group, row: Row }: SectionParts) {
  const t = useText();
  const { settings, updateSettings, showToast } = useStore();
  const on = settings.meetingSubtitles === true;
  const copyNotice = () =>
    clipboardWrite(participantNotice).then(
      () => showToast(t("Đã sao chép câu báo", "お知らせをコピーしました")),
      (e) => showToast(`${t("Không sao chép được", "コピーできませんでした")}: ${errorText(e)}`),
    );
  return (
    <>
      <Group
        title={t("Phụ đề cuộc họp", "会議字幕")}
        hint={t(
          "Phụ đề dịch tiếng Nhật và tiếng Việt cho cuộc họp trên Teams, Zoom, Slack, hiện ngay trên màn hình của bạn.",
          "Teams・Zoom・Slack の会議で、日本語とベトナム語の翻訳字幕を画面に表示します。",
        )}
      >
        <Row
          label={t("Bật phụ đề cuộc họp (thử nghiệm)", "会議字幕を使う（試験中）")}
          hint={t(
            'Thêm mục "Phụ đề cuộc họp" vào menu khay và tab Cuộc họp. App chỉ nghe khi bạn bật phụ đề từ menu khay.',
            "トレイメニューに「会議字幕」、メイン画面に［会議］タブを追加します。字幕はトレイメニューからオンにしたときだけ聞き取ります。",
          )}
        >
          <Toggle checked={on} label={t("Bật phụ đề cuộc họp", "会議字幕を使う")} onChange={(v) => void updateSettings({ meetingSubtitles: v })} />
        </Row>
      </Group>
      {on && (
        <>
          <Group
            title={t("Nghe qua Soniox", "Soniox で聞き取り")}
            hint={t(
              "Âm thanh của ứng dụng họp được gửi thẳng từ máy này tới Soniox để chép lời, rồi mỗi câu được dịch bằng AI dịch bạn đang dùng.",
              "会議アプリの音声は、このPCから直接 Soniox に送られて文字になり、一文ずつ、お使いの翻訳AIで翻訳されます。",
            )}
          >
            <ListeningKeyRow />
          </Group>
          <Group title={t("Quyền riêng tư", "プライバシー")}>
            <Row
              label={t("Câu nghe được", "聞き取った発言")}
              hint={t(
                "Âm thanh chỉ gửi tới Soniox khi phụ đề đang bật; app không lưu âm thanh. Mỗi câu chép được gửi tới AI dịch bạn đang dùng để dịch, rồi lưu trên máy này trong tab Cuộc họp. Xóa được bất cứ lúc nào. Khi nghe qua Sorvane, máy chủ Sorvane chỉ cấp key và đếm số phút; âm thanh vẫn đi thẳng tới Soniox.",
                "音声は字幕がオンのときだけ Soniox に送られ、アプリは音声を保存しません。文字になった発言は一文ずつ、お使いの翻訳AIに送られて翻訳され、このPCの［会議］タブに保存されます。いつでも削除できます。Sorvane 経由のときも、Sorvane のサーバーはキーを渡して時間を数えるだけで、音声は直接 Soniox に送られます。",
              )}
            />
            <Row
              label={t("Chia sẻ màn hình", "画面共有")}
              hint={t(
                "Trên Linux, người xem màn hình bạn chia sẻ cũng thấy thanh phụ đề. Muốn giấu phụ đề thì chia sẻ một cửa sổ thay vì cả màn hình.",
                "Linux では、画面を共有すると相手にも字幕バーが見えます。字幕を見せたくないときは、画面全体ではなくウィンドウを共有してください。",
              )}
            />
            <Row
              label={t("Báo cho người dự họp", "参加者へのお知らせ")}
              hint={t(
                "Nhiều hợp đồng NDA và quy định công ty yêu cầu báo cho người dự họp khi lời thoại được ghi lại hoặc gửi ra ngoài. Bạn tự chịu trách nhiệm xin phép. Câu báo có cả tiếng Việt và tiếng Nhật, để dán vào chat cuộc họp.",
                "多くの NDA や社内規程では、発言を記録したり外部に送ったりするときに参加者へ知らせることが求められます。許可を得るのはご自身の責任です。お知らせはベトナム語と日本語の両方で、会議のチャットに貼り付けられます。",
              )}
            >
              <Button size="sm" onClick={() => void copyNotice()}>
                <Copy size={13} aria-hidden /> {t("Sao chép câu báo", "お知らせをコピー")}
              </Button>
            </Row>
          </Group>
        </>
      )}
    </>
  );
}
