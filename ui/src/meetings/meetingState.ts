// How the subtitles window shows the state of listening: the status dot, the
// settings button, listening problems and the notice that explains the state.

import { meetingAppName, type MeetingState } from "./meeting";

export type Text = (vi: string, ja: string) => string;

export interface Notice {
  text: string;
  hint?: string;
}

/** The host name of the speech service's console, where a balance is topped up. */
export const SONIOX_CONSOLE_HOST = "console.soniox.com";

export function hasListeningProblem(s: MeetingState): boolean {
  return s.running && (s.cloudProblem !== null || s.reconnecting);
}

/**
 * The meeting's error when it tells that listening went wrong: one reported
 * while the meeting runs, or the one its listening ended on. After a stop the
 * user asked for, the record keeps an error the listener reported earlier
 * (until the next start), but nothing went wrong with the stop: null then.
 */
export function listeningError(s: MeetingState): string | null {
  return s.running || s.stoppedByError ? s.error : null;
}

export function statusDotColor(s: MeetingState): { color: string; pulse: boolean } {
  if (listeningError(s)) return { color: "#ff4d4f", pulse: false };
  if (hasListeningProblem(s)) return { color: "#f5b83d", pulse: false };
  if (s.running && s.ready && !s.paused) {
    return s.silent || s.muted ? { color: "#f5b83d", pulse: false } : { color: "#ff4d4f", pulse: true };
  }
  return { color: "#8a8f99", pulse: false };
}

export function showsSettingsButton(s: MeetingState): boolean {
  return s.needsKey || s.minutesUsedUp || s.cloudProblem === "unavailable" || (s.errorCode === 401 && !s.cloud);
}

export function subtitleNotice(s: MeetingState, t: Text): Notice | null {
  const offlineHint = t(
    "App tự thử lại, không cần bật lại phụ đề. Nếu lâu vẫn chưa được, kiểm tra mạng, VPN hoặc proxy của công ty.",
    "自動で再試行します。字幕をオンにし直す必要はありません。しばらく直らない場合は、ネットワーク、VPN、社内のプロキシを確認してください。",
  );
  const app = meetingAppName(s.app);
  if (s.needsKey) {
    return {
      text: t("Chưa có key Soniox để nghe cuộc họp.", "会議を聞き取る Soniox のキーがまだありません。"),
      hint: t("Nhập key trong Cài đặt > Phụ đề cuộc họp.", "［設定］>［会議字幕］でキーを入力してください。"),
    };
  }
  if (s.cloudProblem === "offline") {
    return { text: t("Không kết nối được Sorvane để nghe cuộc họp.", "会議を聞き取るために Sorvane に接続できません。"), hint: offlineHint };
  }
  if (s.cloudProblem === "unavailable") {
    return {
      text: t("Sorvane tạm thời chưa nghe được cuộc họp.", "Sorvane は一時的に会議を聞き取れません。"),
      hint: t(
        "App tự thử lại sau ít phút, không cần bật lại phụ đề. Muốn nghe ngay thì nhập key Soniox riêng trong Cài đặt > Phụ đề cuộc họp.",
        "数分後に自動で再試行します。字幕をオンにし直す必要はありません。今すぐ使うには、［設定］>［会議字幕］でご自身の Soniox キーを入力してください。",
      ),
    };
  }
  if (s.minutesUsedUp && s.monthUsedUp) {
    return {
      text: t("Đã dùng hết phút phụ đề Sorvane của tháng này.", "今月の Sorvane の字幕の時間を使い切りました。"),
      hint: t(
        "Ngày 1 tháng sau lại nghe được. Muốn nghe tiếp ngay thì nhập key Soniox riêng trong Cài đặt > Phụ đề cuộc họp.",
        "来月 1 日からまた使えます。今すぐ続けるには、［設定］>［会議字幕］でご自身の Soniox キーを入力してください。",
      ),
    };
  }
  if (s.minutesUsedUp) {
    return {
      text: t("Đã dùng hết phút phụ đề Sorvane của hôm nay.", "今日の Sorvane の字幕の時間を使い切りました。"),
      hint: t(
        "Ngày mai lại nghe được. Muốn nghe tiếp ngay thì nhập key Soniox riêng trong Cài đặt > Phụ đề cuộc họp.",
        "明日また使えます。今すぐ続けるには、［設定］>［会議字幕］でご自身の Soniox キーを入力してください。",
      ),
    };
  }
  if (s.errorCode === 401) {
    return {
      text: t("Soniox không nhận key Soniox đã lưu.", "保存した Soniox のキーが Soniox に受け付けられませんでした。"),
      hint: t("Nhập lại key trong Cài đặt > Phụ đề cuộc họp.", "［設定］>［会議字幕］でキーを入力し直してください。"),
    };
  }
  if (s.errorCode === 402) {
    return {
      text: t("Tài khoản Soniox đã hết tiền nên không nghe được.", "Soniox アカウントの残高がないため、聞き取れません。"),
      hint: t(
        `Nạp thêm tại ${SONIOX_CONSOLE_HOST} rồi bật lại phụ đề.`,
        `${SONIOX_CONSOLE_HOST} でチャージしてから、字幕をもう一度オンにしてください。`,
      ),
    };
  }
  const error = listeningError(s);
  if (error) return { text: t("Phụ đề đã dừng vì có lỗi.", "エラーのため字幕が止まりました。"), hint: error };
  if (s.running && s.paused) return { text: t("Tạm dừng. App không nghe và không lưu gì.", "一時停止中。音声を聞かず、何も保存しません。") };
  if (s.running && s.reconnecting) {
    return { text: t("Không kết nối được Soniox để nghe cuộc họp.", "会議を聞き取るために Soniox に接続できません。"), hint: offlineHint };
  }
  if (s.running && s.waiting) {
    return {
      text: app
        ? t(`Đang chờ ${app} phát tiếng.`, `${app} の音声を待っています。`)
        : t("Đang chờ cuộc họp hoặc video phát tiếng.", "会議や動画の音声を待っています。"),
      hint: t("Có tiếng là phụ đề tự chạy, không cần bật lại.", "音声が流れると字幕が自動で始まります。オンにし直す必要はありません。"),
    };
  }
  if (s.running && s.ready && s.muted) {
    return {
      text: app
        ? t(`Loa đang tắt tiếng nên không nghe được ${app}.`, `スピーカーがミュートのため、${app} の音声を聞き取れません。`)
        : t("Loa đang tắt tiếng.", "スピーカーがミュートです。"),
      hint: t(
        "Bật lại âm thanh của máy, để nhỏ cũng được, để có phụ đề.",
        "字幕を表示するには PC の音声をオンにしてください（小さい音量でも大丈夫です）。",
      ),
    };
  }
  if (s.running && s.ready && s.silent) {
    return {
      text: app
        ? t(`Không nghe thấy âm thanh từ ${app}.`, `${app} から音声が聞こえません。`)
        : t("Chưa thấy ứng dụng họp nào phát âm thanh.", "音声を再生している会議アプリが見つかりません。"),
      hint: t("Cuộc họp có thể đang chạy trong ứng dụng khác.", "会議が別のアプリで開かれている可能性があります。"),
    };
  }
  if (s.running && s.ready && s.app) return null;
  if (s.running && s.ready) return { text: t("Đang chờ ứng dụng họp phát âm thanh…", "会議アプリの音声を待っています…") };
  if (s.running && s.cloud) return { text: t("Đang kết nối tới Soniox qua Sorvane…", "Sorvane 経由で Soniox に接続しています…") };
  if (s.running) return { text: t("Đang kết nối tới Soniox…", "Soniox に接続しています…") };
  return { text: t("Phụ đề đã tắt.", "字幕はオフです。") };
}
