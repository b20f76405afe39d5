// The texts of the free plan and of the first page of the guide. Each text is
// a row of pieces so a page can set parts in bold or in a softer ink.

import type { CloudPlan } from "../cloud/cloud";
import { formatMinutes } from "../cloud/cloud";
import { pickText } from "../util/text";

export type Piece = { text: string; tone?: "bold" | "soft" } | { combo: string };

/** Digits grouped by thousands: a point in Vietnamese, a comma in Japanese. */
export function groupDigits(n: number, language: string): string {
  const sep = language === "ja" ? "," : ".";
  return String(Math.trunc(n)).replace(/\B(?=(\d{3})+(?!\d))/g, sep);
}

export function chooseTitle(language: string, meetings: boolean): string {
  return meetings
    ? pickText(language, "Dịch Nhật - Việt ngay trong ô chat và cuộc họp", "チャットと会議で、そのまま日越翻訳")
    : pickText(language, "Dịch Nhật - Việt ngay trong ô chat", "チャット欄で、そのまま日越翻訳");
}

/** The line under the title; it names the quick translation keys when the desktop offers no quick bar. */
export function chooseDetail(language: string, quickBar: boolean, meetings: boolean, combo: string): Piece[] {
  const ja = language === "ja";
  const out: Piece[] = [];
  if (quickBar) out.push({ text: ja ? "Teams や Slack でメッセージを選択して「翻訳」をクリックするだけです" : "Bôi đen tin nhắn trong Teams hoặc Slack rồi bấm Dịch" });
  else if (ja) out.push({ text: "Teams や Slack でメッセージを選択して " }, { combo }, { text: " を押すだけです" });
  else out.push({ text: "Bôi đen tin nhắn trong Teams hoặc Slack rồi nhấn " }, { combo });
  if (meetings) out.push({ text: ja ? "。会議中は翻訳字幕をオンにできます" : "; khi họp, bật phụ đề dịch" });
  out.push({ text: ja ? "。AIの使い方を選んで始めましょう。" : ". Chọn cách dùng AI để bắt đầu." });
  return out;
}

/** The items of the plan box: translations, then subtitles when meetings can run. */
export function planItems(plan: CloudPlan, language: string, meetings: boolean): Piece[][] {
  const ja = language === "ja";
  const chars = groupDigits(plan.maxTextChars, language);
  const items: Piece[][] = [
    ja
      ? [{ text: "メッセージの翻訳 " }, { text: `1 日 ${plan.dailyTranslations} 回`, tone: "bold" }, { text: `、1 回 ${chars} 文字まで`, tone: "soft" }]
      : [{ text: String(plan.dailyTranslations), tone: "bold" }, { text: " lượt dịch tin nhắn mỗi ngày" }, { text: `, mỗi lượt tối đa ${chars} ký tự`, tone: "soft" }],
  ];
  if (meetings) {
    const month = plan.monthlyListenMinutes > 0 ? formatMinutes(plan.monthlyListenMinutes, language) : null;
    items.push(
      ja
        ? [{ text: "会議の翻訳字幕 " }, { text: `1 日 ${plan.dailyListenMinutes} 分`, tone: "bold" }, ...(month ? [{ text: `、月 ${month}まで`, tone: "soft" as const }] : [])]
        : [
            { text: `${plan.dailyListenMinutes} phút`, tone: "bold" },
            { text: " phụ đề cuộc họp mỗi ngày" },
            ...(month ? [{ text: `, tối đa ${month} mỗi tháng`, tone: "soft" as const }] : []),
          ],
    );
  }
  return items;
}

export function planFootNote(plan: CloudPlan, language: string): string {
  const month = plan.monthlyListenMinutes > 0;
  return language === "ja"
    ? `利用分は毎日 0 時（このPCの時刻）にリセットされます${month ? "。月の上限は毎月 1 日" : ""}。Google アカウントごと、PCごとに数えます。`
    : `Lượt dùng làm mới lúc 0 giờ mỗi ngày theo giờ máy bạn${month ? ", giới hạn tháng vào ngày 1" : ""}. Mỗi tài khoản Google và mỗi máy tính được một phần.`;
}
