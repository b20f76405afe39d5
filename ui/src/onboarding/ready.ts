// The figures of the ready page: durations and the usage meters of the cloud
// account.

import { listenMinutesLeft, type CloudAccount } from "../cloud/cloud";
import { pickText } from "../util/text";

/** A number of seconds as hours and minutes, in whole minutes, never below 0. */
export function durationText(seconds: number, language: string): string {
  const total = Math.max(0, Math.floor((Number.isFinite(seconds) ? seconds : 0) / 60));
  const hours = Math.floor(total / 60);
  const minutes = total % 60;
  if (hours > 0 && minutes > 0) return pickText(language, `${hours} giờ ${minutes} phút`, `${hours} 時間 ${minutes} 分`);
  if (hours > 0) return pickText(language, `${hours} giờ`, `${hours} 時間`);
  return pickText(language, `${minutes} phút`, `${minutes} 分`);
}

/** The filled share of a meter as a whole percent; an empty bar when the limit is 0. */
export function meterPercent(remaining: number, limit: number): number {
  if (!(limit > 0)) return 0;
  return Math.round(Math.min(1, Math.max(0, remaining / limit)) * 100);
}

export interface Meter {
  title: string;
  value: string;
  percent: number;
  note: string;
}

const resetNote = (language: string) => pickText(language, "Làm mới lúc 0 giờ", "毎日 0 時にリセット");

export function messagesMeter(account: CloudAccount, language: string): Meter {
  const { remaining, limit } = account.text;
  return {
    title: pickText(language, "Dịch tin nhắn", "メッセージ翻訳"),
    value: pickText(language, `còn ${remaining} / ${limit} lượt hôm nay`, `今日はあと ${remaining} / ${limit} 回`),
    percent: meterPercent(remaining, limit),
    note: resetNote(language),
  };
}

export function subtitlesMeter(account: CloudAccount, language: string): Meter {
  const { remainingSeconds, limitSeconds, month } = account.listen;
  const left = listenMinutesLeft(account);
  const limit = Math.round(limitSeconds / 60);
  const note = month
    ? pickText(language, "Tháng này còn ", "今月はあと ") + `${durationText(month.remainingSeconds, language)} / ${durationText(month.limitSeconds, language)}`
    : resetNote(language);
  return {
    title: pickText(language, "Phụ đề cuộc họp", "会議字幕"),
    value: pickText(language, `còn ${left} / ${limit} phút hôm nay`, `今日はあと ${left} / ${limit} 分`),
    percent: meterPercent(remainingSeconds, limitSeconds),
    note,
  };
}
