import { describe, expect, it } from "vitest";
import { readAccountStatus, readTestResult, signInErrorText, testErrorText, testReadyText, testSeconds } from "./accounts";

describe("testErrorText", () => {
  it.each([
    ["rate_limited", "vi", "Đã hết hạn mức gói Claude. Thử lại sau khi hạn mức được làm mới."],
    ["timeout", "ja", "Claude から応答がありません。ネットワークを確認してから、もう一度お試しください。"],
    ["not_logged_in", "vi", "Tài khoản Claude chưa dùng được. Gói miễn phí có thể không dùng được ở đây; cần gói trả phí."],
    ["network", "ja", "接続できません。ネットワーク、VPN、社内プロキシを確認してください。"],
    ["not_installed", "vi", "Không chạy được công cụ của hãng."],
    ["cli", "vi", "exit 3"],
    [null, "ja", "exit 3"],
  ] as const)("%s in %s", (kind, language, text) => {
    expect(testErrorText(language, "Claude", kind, "exit 3")).toBe(text);
  });

  it("falls back to the generic text without an error text", () => {
    expect(testErrorText("vi", "ChatGPT", "weird", null)).toBe("Không dịch được");
    expect(testErrorText("ja", "ChatGPT", null, "")).toBe("翻訳できませんでした");
  });
});

describe("signInErrorText", () => {
  it.each([
    [
      "vi",
      "The sign-in ended without signing in (exit status: 1): Couldn't log in: getaddrinfo ENOTFOUND console.anthropic.com",
      "Chưa đăng nhập được: Không kết nối được. Kiểm tra mạng, VPN hoặc proxy của công ty.",
    ],
    [
      "ja",
      "The sign-in ended without signing in (exit status: 1): Error: connect ECONNREFUSED 127.0.0.1:443",
      "ログインできませんでした: 接続できません。ネットワーク、VPN、社内プロキシを確認してください。",
    ],
    ["vi", "The sign-in was not finished in 10 minutes", "Chưa đăng nhập được: The sign-in was not finished in 10 minutes"],
    ["ja", "Codex is not installed", "ログインできませんでした: Codex is not installed"],
  ] as const)("in %s: %s", (language, error, text) => {
    expect(signInErrorText(language, error)).toBe(text);
  });
});

describe("test seconds", () => {
  it.each([
    [1234, 5000, true, "1,2"],
    [1234, 5000, false, "1.2"],
    [640, 900, false, "0.6"],
    [null, 2050, true, "2,1"],
    [null, 0, false, "0.0"],
  ])("first %s total %s comma %s → %s", (first, total, comma, text) => {
    expect(testSeconds({ firstTokenMs: first, totalMs: total }, comma)).toBe(text);
  });

  it("writes the ready text with the language's decimal mark", () => {
    const r = readTestResult({ ok: true, model: "m", firstTokenMs: 1234, totalMs: 2000, translation: "x", error: null, errorKind: null });
    expect(testReadyText("vi", r)).toBe("Dịch thử thành công, chữ đầu tiên sau 1,2 giây. Bạn đã sẵn sàng.");
    expect(testReadyText("ja", r)).toBe("テスト翻訳に成功しました（最初の文字まで 1.2 秒）。準備完了です。");
  });
});

describe("native answers", () => {
  it("reads a wrong-shaped status as a failure and a wrong-shaped test as a failed test", () => {
    expect(() => readAccountStatus({ installed: "yes" })).toThrow();
    expect(() => readAccountStatus(null)).toThrow();
    expect(readAccountStatus({ installed: true, version: 3, loggedIn: "no" })).toEqual({ installed: true, version: null, loggedIn: null });
    expect(readTestResult("garbage", "m")).toMatchObject({ ok: false, model: "m", error: "no answer" });
  });
});
