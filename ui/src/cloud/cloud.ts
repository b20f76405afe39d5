// The cloud account on the pages: thin operations over the native commands,
// the built-in free plan used until the service answers, and the texts that
// describe what is left for today.

import { errorText, invoke } from "../bridge/bridge";
import { isPlainObject } from "../util/values";
import { pickText } from "../util/text";

export interface CloudUsage {
  used: number;
  limit: number;
  remaining: number;
}

export interface CloudListen {
  usedSeconds: number;
  limitSeconds: number;
  remainingSeconds: number;
  month: { usedSeconds: number; limitSeconds: number; remainingSeconds: number } | null;
}

export interface CloudAccount {
  email: string;
  text: CloudUsage;
  listen: CloudListen;
  [key: string]: unknown;
}

export interface CloudPlan {
  dailyTranslations: number;
  maxTextChars: number;
  dailyListenMinutes: number;
  monthlyListenMinutes: number;
  googleOnly: boolean;
}

export const cloudPlanDefaults: Readonly<CloudPlan> = Object.freeze({
  dailyTranslations: 100,
  maxTextChars: 2000,
  dailyListenMinutes: 15,
  monthlyListenMinutes: 360,
  googleOnly: true,
});

const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/** A `cloud_me` answer: null when signed out; anything not an account is a failure. */
export function readCloudAccount(v: unknown): CloudAccount | null {
  if (v === null) return null;
  if (!isPlainObject(v) || typeof v.email !== "string") throw "bad account answer";
  const text = isPlainObject(v.text) ? v.text : {};
  const listen = isPlainObject(v.listen) ? v.listen : {};
  const month = isPlainObject(listen.month) ? listen.month : null;
  return {
    ...v,
    email: v.email,
    text: { used: n(text.used), limit: n(text.limit), remaining: n(text.remaining) },
    listen: {
      usedSeconds: n(listen.usedSeconds),
      limitSeconds: n(listen.limitSeconds),
      remainingSeconds: n(listen.remainingSeconds),
      month: month && { usedSeconds: n(month.usedSeconds), limitSeconds: n(month.limitSeconds), remainingSeconds: n(month.remainingSeconds) },
    },
  };
}

/** Signs in to the cloud account; rejects with the native text, exactly "cancelled" when cancelled. */
export async function cloudLogin(via?: string | null): Promise<void> {
  try {
    await invoke("cloud_login", { via: via ?? null });
  } catch (e) {
    throw errorText(e);
  }
}

export const cloudLoginCancel = () => void invoke("cloud_login_cancel").catch(() => {});

export async function cloudMe(): Promise<CloudAccount | null> {
  return readCloudAccount(await invoke<unknown>("cloud_me"));
}

export const cloudLogout = () => invoke<void>("cloud_logout");

/** The published free plan laid over the built-in one; the built-in one on any failure. */
export async function cloudPlan(): Promise<CloudPlan> {
  try {
    return mergePlan(await invoke<unknown>("cloud_plan"));
  } catch {
    return { ...cloudPlanDefaults };
  }
}

export function mergePlan(answer: unknown): CloudPlan {
  const out: CloudPlan = { ...cloudPlanDefaults };
  const free = isPlainObject(answer) && isPlainObject(answer.free) ? answer.free : {};
  for (const key of Object.keys(out) as (keyof CloudPlan)[]) {
    const v = free[key];
    // A count that is not a non-negative number reads as the built-in one.
    if (typeof v === typeof out[key] && (typeof v !== "number" || (Number.isFinite(v) && v >= 0))) (out as unknown as Record<string, unknown>)[key] = v;
  }
  return out;
}

/** Today's whole subtitle minutes left, never below 0. */
export function listenMinutesLeft(account: CloudAccount): number {
  return Math.max(0, Math.floor(account.listen.remainingSeconds / 60));
}

export function translationsUsedUp(account: CloudAccount): boolean {
  return account.text.remaining <= 0;
}

export function cloudUsageText(account: CloudAccount, language: string): string {
  const count = Math.max(0, account.text.remaining);
  const minutes = listenMinutesLeft(account);
  if (count === 0 && minutes === 0) return pickText(language, "Đã dùng hết lượt của hôm nay.", "今日の利用分を使い切りました。");
  return pickText(
    language,
    `Hôm nay còn ${count} lượt dịch, ${minutes} phút phụ đề.`,
    `今日はあと翻訳 ${count} 回、字幕 ${minutes} 分使えます。`,
  );
}

export function cloudMinutesText(account: CloudAccount, language: string): string {
  const minutes = listenMinutesLeft(account);
  if (minutes === 0) return pickText(language, "Đã dùng hết phút phụ đề của hôm nay.", "今日の字幕の時間を使い切りました。");
  return pickText(language, `Hôm nay còn ${minutes} phút phụ đề.`, `今日は字幕をあと ${minutes} 分使えます。`);
}

export function formatMinutes(minutes: number, language: string): string {
  if (minutes % 60 === 0) return pickText(language, `${minutes / 60} giờ`, `${minutes / 60} 時間`);
  return pickText(language, `${minutes} phút`, `${minutes} 分`);
}
