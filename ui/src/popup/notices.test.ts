import { describe, expect, it } from "vitest";
import type { AiChoice } from "../state/providers";
import { ANSWER_STOPPED, alternatives, errorRow, longTextTitle, rateLimitLine, timeToMidnight, type SignInState } from "./notices";

const at = (h: number, m: number, s = 0) => new Date(2026, 4, 10, h, m, s);
const row = (kind: string, provider: string | null, language = "vi", signIn: SignInState = "idle", message = "") =>
  errorRow({ kind, provider, message, language, signIn, now: at(22, 30) });

describe("error rows", () => {
  it.each([
    ["daily_limit", "cloud", 1, "alternatives_key", "Đã dùng hết lượt dịch của hôm nay"],
    ["too_long", "cloud", 2, "alternatives_key", "Đoạn này quá dài cho gói Free"],
    ["not_logged_in", "cloud", 3, "cloud_login", "Chưa đăng nhập Sorvane"],
    ["rate_limited", "cloud", 4, "alternatives", "Sorvane đang quá tải"],
    ["missing_key", "gemini", 5, "settings_retry", "Chưa có API key Gemini"],
    ["bad_key", "openai", 6, "settings_retry", "API key ChatGPT API không đúng"],
    ["network", "anthropic", 7, "report", "Không kết nối được tới Claude API"],
    ["rate_limited", "openrouter", 8, "retry", "Hết hạn mức OpenRouter"],
    ["blocked", "claude", 9, "alternatives", "Claude từ chối yêu cầu từ Sorvane"],
    ["not_logged_in", "codex", 10, "tool_login", "ChatGPT chưa đăng nhập hoặc đăng nhập đã hết hạn"],
    ["not_installed", "codex", 11, "alternatives", "Máy chưa có Codex"],
    ["rate_limited", "claude", 12, "alternatives", "Đã hết hạn mức gói Claude"],
    ["timeout", "mystery", 13, "report", "Claude không trả lời kịp"],
    ["cli", "claude", 13, "report", "Không dịch được"],
    ["blocked", "gemini", 13, "report", "Không dịch được"],
  ])("%s from %s is row %i", (kind, provider, n, buttons, title) => {
    const r = row(kind, provider);
    expect([r.row, r.buttons, r.title]).toEqual([n, buttons, title]);
  });

  it.each([
    ["ja", "missing_key", "gemini", "Gemini の APIキーがありません"],
    ["ja", "not_installed", "claude", "Claude Code がインストールされていません"],
    ["ja", "cli", "codex", "翻訳できませんでした"],
  ])("%s: %s from %s", (language, kind, provider, title) => {
    expect(row(kind, provider, language).title).toBe(title);
  });

  it("sign-in states change the body of the sign-in rows", () => {
    expect(row("not_logged_in", "claude", "vi", "code").body).toBe("Mời bạn đăng nhập Claude trên trang vừa mở. Xong là Sorvane tự dịch lại.");
    expect(row("not_logged_in", "cloud", "vi", "failed").body).toBe("Chưa đăng nhập được. Thử lại, hoặc dịch bằng cách khác.");
  });

  it.each([
    ["vi", "2345 characters; Sorvane translates up to 3000 at once", "Sorvane dịch tối đa 3.000 ký tự mỗi lần (đoạn này 2.345 ký tự)."],
    ["ja", "2345 characters; Sorvane translates up to 2000 at once", "Sorvane は 1 回 2,000 文字まで翻訳します（この文章は 2,345 文字）。"],
    ["vi", "too long", "Sorvane dịch tối đa 2.000 ký tự mỗi lần."],
  ])("too long (%s) %s", (language, message, start) => {
    expect(row("too_long", "cloud", language, "idle", message).body.startsWith(start)).toBe(true);
  });

  it.each([
    ["vi", "Câu trả lời dài bất thường", "Claude API trả lời dài quá mức nên Sorvane đã dừng lại. Thử lại, hoặc dịch bằng cách khác."],
    ["ja", "回答が異常に長くなりました", "Claude API の回答が長くなりすぎたため、Sorvane が止めました。もう一度試すか、別の方法で翻訳してください。"],
  ])("an answer stopped at its size bound (%s) says so in the page's language", (language, title, body) => {
    const r = row("cli", "anthropic", language, "idle", ANSWER_STOPPED);
    expect([r.row, r.title, r.body, r.showMessage ?? false]).toEqual([13, title, body, false]);
    // Any other failure of the kind still shows the native message.
    expect(row("cli", "anthropic", language, "idle", "something else").showMessage).toBe(true);
  });

  it("the daily limit names the time to midnight", () => {
    expect(row("daily_limit", "cloud").body).toContain("(còn 1 giờ 30 phút)");
  });
});

describe("time to midnight", () => {
  it.each([
    [at(22, 30), "vi", "1 giờ 30 phút"],
    [at(23, 59, 30), "vi", "1 phút"],
    [at(0, 0), "ja", "24 時間 0 分"],
    [at(23, 15, 1), "ja", "45 分"],
  ])("%s", (now, language, text) => {
    expect(timeToMidnight(now, language)).toBe(text);
  });
});

describe("alternatives", () => {
  const c = (provider: string, model: string, available = true): AiChoice => ({ provider, model, available, current: false });
  it("offers the first available choice of each other provider, at most three", () => {
    const list = [c("claude", "sonnet"), c("claude", "haiku"), c("codex", "g", false), c("cloud", "sorvane"), c("openai", "a"), c("openai", "b"), c("gemini", "x"), c("openrouter", "y")];
    expect(alternatives(list, "codex").map((x) => `${x.provider}:${x.model}`)).toEqual(["claude:sonnet", "cloud:sorvane", "openai:a"]);
    expect(alternatives(list, "claude").map((x) => x.provider)).toEqual(["cloud", "openai", "gemini"]);
    expect(alternatives([c("claude", "sonnet")], "claude")).toEqual([]);
  });
});

describe("rate-limit line", () => {
  const rl = (status: string, utilization: number | null, limitType: string | null = null, resetsAt: number | null = null) => ({ status, utilization, limitType, resetsAt });
  it.each([
    [rl("allowed", 0.5), "vi", null],
    [rl("allowed", 0.85, "five_hour"), "vi", "Đã dùng 85% hạn mức 5 giờ của gói Claude"],
    [rl("allowed_warning", 0), "vi", "Gói Claude sắp hết hạn mức"],
    [rl("rejected", NaN), "ja", "Claude プランの利用枠がまもなく上限です"],
    [rl("allowed", 0.9, "seven_day"), "ja", "Claude プランの週間の利用枠を 90% 使用しました"],
  ])("%j (%s)", (limit, language, text) => {
    expect(rateLimitLine(limit, language)).toBe(text);
  });

  it("adds the reset time when given", () => {
    expect(rateLimitLine(rl("allowed", 0.85, "five_hour", 1_800_000_000), "vi")).toMatch(/^Đã dùng 85% hạn mức 5 giờ của gói Claude, làm mới .+/);
  });
});

it.each([
  [4001, "vi", "Văn bản dài 4.001 ký tự"],
  [4001, "ja", "4,001 文字の長い文章です"],
])("long text title %i %s", (n, language, text) => {
  expect(longTextTitle(n, language)).toBe(text);
});
