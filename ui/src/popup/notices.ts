// What the popup says about a problem or a condition: the notice when the
// selection was not read, the long-text question, the error row of a failed
// request with its ways out, and the lines under an answer.

import { isAiProvider, providerName, type AiChoice } from "../state/providers";
import type { RateLimit } from "../state/translate";
import { localeTag } from "../state/lang";
import { toolOf } from "../accounts/accounts";

const pick = (language: string, vi: string, ja: string) => (language === "ja" ? ja : vi);

/** Window errors other than "focus" close the popup after this long. */
export const WINDOW_ERROR_CLOSE_MS = 2200;
/** Texts longer than this (UTF-16 code units) ask before they are sent. */
export const LONG_TEXT = 4000;
/** The rate-limit line shows from this utilisation on. */
export const RATE_LIMIT_WARN = 0.8;
/** The cloud's text limit when the native message names none. */
export const CLOUD_TEXT_LIMIT = 2000;

export interface NoticeText {
  title: string;
  body: string;
}

export function windowErrorText(error: string, language: string, selectionTools: boolean): NoticeText {
  if (error === "no_selection") {
    return {
      title: pick(language, "Chưa chọn đoạn văn bản nào", "テキストが選択されていません"),
      body: selectionTools
        ? pick(
            language,
            "Bôi đen tin nhắn cần dịch, hoặc đặt con trỏ trong ô chat có chữ, rồi nhấn phím tắt lại.",
            "翻訳したいメッセージを選択するか、文字のある入力欄にカーソルを置いて、もう一度ショートカットを押してください。",
          )
        : pick(language, "Bôi đen tin nhắn cần dịch rồi nhấn phím tắt lại.", "翻訳したいメッセージを選択して、もう一度ショートカットを押してください。"),
    };
  }
  if (error === "focus") {
    return {
      title: pick(language, "Bấm vào đây để đọc đoạn đã bôi đen", "ここをクリックすると選択した文字を読み取ります"),
      body: pick(
        language,
        "Hệ thống chưa cho Sorvane đọc chữ ở ứng dụng khác khi chưa được bấm vào.",
        "クリックされるまで、システムは Sorvane がほかのアプリの文字を読み取ることを許可していません。",
      ),
    };
  }
  return {
    title: pick(language, "Không đọc được clipboard", "クリップボードを読み取れません"),
    body: pick(language, "Ứng dụng khác đang giữ clipboard. Hãy thử lại.", "別のアプリがクリップボードを使用中です。もう一度お試しください。"),
  };
}

/** A number with the digit grouping of the interface language's locale. */
export function grouped(n: number, language: string): string {
  return n.toLocaleString(localeTag(language));
}

export function longTextTitle(length: number, language: string): string {
  return language === "ja" ? `${grouped(length, "ja")} 文字の長い文章です` : `Văn bản dài ${grouped(length, "vi")} ký tự`;
}

/** The time left until the next local midnight: "1 giờ 30 phút" / "1 時間 30 分". */
export function timeToMidnight(now: Date, language: string): string {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 1);
  const minutes = Math.max(1, Math.ceil((midnight.getTime() - now.getTime()) / 60000));
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  if (h >= 1) return pick(language, `${h} giờ ${m} phút`, `${h} 時間 ${m} 分`);
  return pick(language, `${m} phút`, `${m} 分`);
}

/** The provider the error view names: the failing one when known, else Claude. */
export function errorProvider(provider: string | null | undefined): string {
  return isAiProvider(provider) ? provider : "claude";
}

/** The available choices of other providers: the first of each, at most three. */
export function alternatives(choices: readonly AiChoice[], failing: string): AiChoice[] {
  const seen = new Set<string>();
  const out: AiChoice[] = [];
  for (const c of choices) {
    if (!c.available || c.provider === failing || seen.has(c.provider)) continue;
    seen.add(c.provider);
    out.push(c);
    if (out.length === 3) break;
  }
  return out;
}

export type SignInState = "idle" | "waiting" | "code" | "failed";
export type ErrorButtons = "retry" | "report" | "settings_retry" | "alternatives" | "alternatives_key" | "cloud_login" | "tool_login";

export interface ErrorRow {
  row: number;
  tone: "warn" | "bad";
  icon: "triangle" | "alert" | "signal";
  title: string;
  body: string;
  buttons: ErrorButtons;
  /** Row 13 shows the message itself under the body. */
  showMessage?: boolean;
}

/** The native message of an answer that grew past its size bound and was stopped (kind "cli"). */
export const ANSWER_STOPPED = "The answer grew past 256 KiB and was stopped";

/** Reads the too-long message of the native side: "{n} characters; Sorvane translates up to {limit} at once". */
export function tooLongNumbers(message: string): { length: number | null; limit: number } {
  const length = /^(\d+) characters/.exec(message);
  const limit = /up to (\d+) at once/.exec(message);
  const n = limit ? Number(limit[1]) : CLOUD_TEXT_LIMIT;
  return { length: length ? Number(length[1]) : null, limit: Number.isSafeInteger(n) && n > 0 ? n : CLOUD_TEXT_LIMIT };
}

export interface ErrorContext {
  kind: string;
  provider: string | null | undefined;
  message: string;
  language: string;
  signIn: SignInState;
  now: Date;
}

/** The row of the error view that a failure shows. */
export function errorRow({ kind, provider: failing, message, language, signIn, now }: ErrorContext): ErrorRow {
  const t = (vi: string, ja: string) => pick(language, vi, ja);
  const provider = providerName(errorProvider(failing));
  const tool = toolOf(failing);
  if (kind === "daily_limit") {
    const left = timeToMidnight(now, language);
    return {
      row: 1,
      tone: "warn",
      icon: "triangle",
      title: t("Đã dùng hết lượt dịch của hôm nay", "今日の翻訳回数を使い切りました"),
      body: t(
        `Lượt mới có lúc 0 giờ (còn ${left}). Muốn dịch tiếp ngay, dùng API key của bạn (không giới hạn lượt) hoặc tài khoản Claude, ChatGPT:`,
        `新しい回数は 0 時に使えるようになります（あと ${left}）。今すぐ続けるには、ご自身の APIキー（回数の制限なし）か Claude、ChatGPT のアカウントをお使いください:`,
      ),
      buttons: "alternatives_key",
    };
  }
  if (kind === "too_long") {
    const { length, limit } = tooLongNumbers(message);
    const lim = grouped(limit, language);
    const part = length === null ? "" : t(` (đoạn này ${grouped(length, "vi")} ký tự)`, `（この文章は ${grouped(length, "ja")} 文字）`);
    return {
      row: 2,
      tone: "warn",
      icon: "triangle",
      title: t("Đoạn này quá dài cho gói Free", "Free プランには長すぎます"),
      body: t(
        `Sorvane dịch tối đa ${lim} ký tự mỗi lần${part}. Bôi đen một phần ngắn hơn, hoặc dùng API key của bạn (không giới hạn):`,
        `Sorvane は 1 回 ${lim} 文字まで翻訳します${part}。短く選び直すか、ご自身の APIキー（制限なし）をお使いください:`,
      ),
      buttons: "alternatives_key",
    };
  }
  const failed = t("Chưa đăng nhập được. Thử lại, hoặc dịch bằng cách khác.", "ログインできませんでした。もう一度試すか、別の方法で翻訳してください。");
  if (kind === "not_logged_in" && failing === "cloud") {
    return {
      row: 3,
      tone: "bad",
      icon: "alert",
      title: t("Chưa đăng nhập Sorvane", "Sorvane にログインしていません"),
      body:
        signIn === "waiting"
          ? t("Mời bạn đăng nhập trên trang Sorvane vừa mở. Xong là Sorvane tự dịch lại.", "開いた Sorvane のページでログインしてください。完了すると自動で翻訳し直します。")
          : signIn === "failed"
            ? failed
            : t("Đăng nhập lại tài khoản Sorvane của bạn; trang đăng nhập sẽ mở ra.", "Sorvane アカウントにもう一度ログインしてください。ログインページが開きます。"),
      buttons: "cloud_login",
    };
  }
  if (kind === "rate_limited" && failing === "cloud") {
    return {
      row: 4,
      tone: "warn",
      icon: "triangle",
      title: t("Sorvane đang quá tải", "Sorvane が混み合っています"),
      body: t("Thử lại sau ít phút, hoặc dịch đoạn này bằng cách khác:", "少し時間をおいてもう一度試すか、別の方法で翻訳してください:"),
      buttons: "alternatives",
    };
  }
  if (kind === "missing_key") {
    return {
      row: 5,
      tone: "bad",
      icon: "alert",
      title: t(`Chưa có API key ${provider}`, `${provider} の APIキーがありません`),
      body: t("Nhập API key ở Cài đặt > Kết nối AI, hoặc chọn AI khác.", "設定 > AI接続 で APIキーを入力するか、別のAIを選んでください。"),
      buttons: "settings_retry",
    };
  }
  if (kind === "bad_key") {
    return {
      row: 6,
      tone: "bad",
      icon: "alert",
      title: t(`API key ${provider} không đúng`, `${provider} の APIキーが正しくありません`),
      body: t("Key sai hoặc đã bị thu hồi. Nhập lại key ở Cài đặt > Kết nối AI.", "キーが誤っているか無効になっています。設定 > AI接続 で入力し直してください。"),
      buttons: "settings_retry",
    };
  }
  if (kind === "network") {
    return {
      row: 7,
      tone: "bad",
      icon: "signal",
      title: t(`Không kết nối được tới ${provider}`, `${provider} に接続できません`),
      body: t("Kiểm tra mạng (hoặc proxy của công ty) rồi thử lại.", "ネットワーク（または社内プロキシ）を確認して、もう一度お試しください。"),
      buttons: "report",
    };
  }
  if (kind === "rate_limited" && !tool) {
    return {
      row: 8,
      tone: "warn",
      icon: "triangle",
      title: t(`Hết hạn mức ${provider}`, `${provider} の利用枠を使い切りました`),
      body: t(
        'Tài khoản API đã hết hạn mức hoặc chưa nạp tiền. Thử lại sau, hoặc bật "Tự chuyển sang AI khác khi lỗi" trong Cài đặt.',
        "APIアカウントの利用枠の上限に達したか、残高がありません。時間をおいて再試行するか、設定で「エラー時に別のAIに切り替える」をオンにしてください。",
      ),
      buttons: "retry",
    };
  }
  if (kind === "blocked" && tool) {
    return {
      row: 9,
      tone: "bad",
      icon: "alert",
      title: t(`${provider} từ chối yêu cầu từ Sorvane`, `${provider} が Sorvane からの要求を拒否しました`),
      body: t(
        `Tài khoản ${provider} của bạn vẫn bình thường, nhưng ${tool.maker} hiện không cho app khác dùng ${tool.tool} để dịch. Dịch đoạn này bằng cách khác:`,
        `${provider} アカウントは問題ありませんが、${tool.maker} は現在、他のアプリが ${tool.tool} で翻訳することを許可していません。別の方法で翻訳してください:`,
      ),
      buttons: "alternatives",
    };
  }
  if (kind === "not_logged_in" && tool) {
    return {
      row: 10,
      tone: "bad",
      icon: "alert",
      title: t(`${provider} chưa đăng nhập hoặc đăng nhập đã hết hạn`, `${provider} にログインしていないか、ログインの期限が切れています`),
      body:
        signIn === "waiting" || signIn === "code"
          ? t(`Mời bạn đăng nhập ${provider} trên trang vừa mở. Xong là Sorvane tự dịch lại.`, `開いたページで ${provider} にログインしてください。完了すると自動で翻訳し直します。`)
          : signIn === "failed"
            ? failed
            : t(`Đăng nhập lại tài khoản ${provider} của bạn; trang đăng nhập sẽ mở ra.`, `ご自身の ${provider} アカウントにもう一度ログインしてください。ログインページが開きます。`),
      buttons: "tool_login",
    };
  }
  if (kind === "not_installed" && tool) {
    return {
      row: 11,
      tone: "bad",
      icon: "alert",
      title: t(`Máy chưa có ${tool.tool}`, `${tool.tool} がインストールされていません`),
      body: t(
        `Mở Cài đặt > Kết nối AI để Sorvane tự cài ${tool.tool}, hoặc dịch đoạn này bằng cách khác:`,
        `設定 > AI接続 を開くと Sorvane が ${tool.tool} をインストールします。または別の方法で翻訳してください:`,
      ),
      buttons: "alternatives",
    };
  }
  if (kind === "rate_limited") {
    return {
      row: 12,
      tone: "warn",
      icon: "triangle",
      title: t(`Đã hết hạn mức gói ${provider}`, `${provider} プランの利用枠を使い切りました`),
      body: t("Thử lại sau khi hạn mức được làm mới, hoặc dịch đoạn này bằng cách khác:", "利用枠のリセット後にもう一度試すか、別の方法で翻訳してください:"),
      buttons: "alternatives",
    };
  }
  if (kind === "cli" && message === ANSWER_STOPPED) {
    return {
      row: 13,
      tone: "bad",
      icon: "signal",
      title: t("Câu trả lời dài bất thường", "回答が異常に長くなりました"),
      body: t(
        `${provider} trả lời dài quá mức nên Sorvane đã dừng lại. Thử lại, hoặc dịch bằng cách khác.`,
        `${provider} の回答が長くなりすぎたため、Sorvane が止めました。もう一度試すか、別の方法で翻訳してください。`,
      ),
      buttons: "report",
    };
  }
  return {
    row: 13,
    tone: "bad",
    icon: "signal",
    title: kind === "timeout" ? t(`${provider} không trả lời kịp`, `${provider} から時間内に応答がありません`) : t("Không dịch được", "翻訳できませんでした"),
    body: "",
    buttons: "report",
    showMessage: true,
  };
}

/** The line that names the provider which stepped in after a failure. */
export function fallbackLine(fallbackFrom: string, provider: string, model: string, language: string): string {
  const from = providerName(errorProvider(fallbackFrom));
  const used = providerName(errorProvider(provider));
  return language === "ja"
    ? `${from} で翻訳できなかったため、${used}（${model}）で翻訳しました`
    : `${from} không dịch được, đã dịch bằng ${used} (${model})`;
}

const finite = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

/** The vendor's rate-limit warning under an answer, or null when there is none to show. */
export function rateLimitLine(rateLimit: RateLimit | null | undefined, language: string): string | null {
  if (!rateLimit || typeof rateLimit !== "object") return null;
  const u = finite(rateLimit.utilization) ?? 0;
  if (rateLimit.status === "allowed" && u < RATE_LIMIT_WARN) return null;
  const window =
    rateLimit.limitType === "seven_day" ? pick(language, "tuần", "週間") : rateLimit.limitType === "five_hour" ? pick(language, "5 giờ", "5時間") : pick(language, "hiện tại", "現在");
  const percent = Math.round(u * 100);
  let line =
    u > 0
      ? pick(language, `Đã dùng ${percent}% hạn mức ${window} của gói Claude`, `Claude プランの${window}の利用枠を ${percent}% 使用しました`)
      : pick(language, "Gói Claude sắp hết hạn mức", "Claude プランの利用枠がまもなく上限です");
  const resets = finite(rateLimit.resetsAt);
  if (resets !== null) {
    const when = new Date(resets * 1000);
    if (!Number.isNaN(when.getTime())) {
      const time = when.toLocaleString(localeTag(language), { weekday: "short", hour: "2-digit", minute: "2-digit" });
      line += pick(language, `, làm mới ${time}`, `（${time} にリセット）`);
    }
  }
  return line;
}

/** The provider name the error view shows for a failing provider. */
export function providerNameOf(provider: string | null | undefined): string {
  return providerName(errorProvider(provider));
}
