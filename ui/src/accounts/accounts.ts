// The two vendor command-line tools the user can sign in to, and thin
// operations over the native commands that report, install and sign in a
// tool. The texts of a tool check live here too, so every page words them
// the same way.

import { Channel, errorText, invoke } from "../bridge/bridge";
import { isPlainObject } from "../util/values";
import { pickText } from "../util/text";

export type ToolAccount = "claude" | "codex";

export interface CliTool {
  account: ToolAccount;
  /** The tool's own name. */
  tool: string;
  /** The name of the account it signs in with. */
  name: string;
  maker: string;
  provider: ToolAccount;
}

export const cliTools: Readonly<Record<ToolAccount, CliTool>> = Object.freeze({
  claude: { account: "claude", tool: "Claude Code", name: "Claude", maker: "Anthropic", provider: "claude" },
  codex: { account: "codex", tool: "Codex", name: "ChatGPT", maker: "OpenAI", provider: "codex" },
});

/** The tool behind a provider id, or null for the other routes. */
export function toolOf(provider: string | null | undefined): CliTool | null {
  return provider === "claude" || provider === "codex" ? cliTools[provider] : null;
}

export interface AccountStatus {
  installed: boolean;
  version: string | null;
  loggedIn: boolean | null;
}

export const unknownStatus: AccountStatus = Object.freeze({ installed: false, version: null, loggedIn: null });

/** An `account_status` answer; anything not of its shape is a failure. */
export function readAccountStatus(v: unknown): AccountStatus {
  if (!isPlainObject(v) || typeof v.installed !== "boolean") throw "bad account status";
  return {
    installed: v.installed,
    version: typeof v.version === "string" ? v.version : null,
    loggedIn: typeof v.loggedIn === "boolean" ? v.loggedIn : null,
  };
}

export async function accountStatus(account: ToolAccount): Promise<AccountStatus> {
  return readAccountStatus(await invoke<unknown>("account_status", { account }));
}

/** Installs a tool, handing on every progress share (null while unknown). */
export async function installTool(account: ToolAccount, onProgress: (percent: number | null) => void): Promise<void> {
  const channel = new Channel<unknown>((m) => {
    if (!isPlainObject(m)) return;
    const p = m.percent;
    onProgress(typeof p === "number" && Number.isFinite(p) ? Math.min(100, Math.max(0, p)) : null);
  });
  try {
    await invoke("account_install", { account, onProgress: channel });
  } catch (e) {
    throw errorText(e);
  } finally {
    setTimeout(() => channel.close(), 1000);
  }
}

export type LoginEvent = { kind: "code" } | { kind: "said"; message: string };

function readLoginEvent(v: unknown): LoginEvent | null {
  if (!isPlainObject(v)) return null;
  if (v.kind === "code") return { kind: "code" };
  if (v.kind === "said") return { kind: "said", message: typeof v.message === "string" ? v.message : "" };
  return null;
}

/** Runs a tool's sign-in; rejects with the native text, exactly "cancelled" when cancelled. */
export async function signIn(account: string, onEvent: (e: LoginEvent) => void): Promise<void> {
  const channel = new Channel<unknown>((m) => {
    const e = readLoginEvent(m);
    if (e) onEvent(e);
  });
  try {
    await invoke("account_login", { account, onEvent: channel });
  } catch (e) {
    throw errorText(e);
  } finally {
    setTimeout(() => channel.close(), 1000);
  }
}

export const sendLoginCode = (code: string) => invoke<void>("account_login_code", { code });
export const reopenLoginPage = () => invoke<void>("account_login_open");
export const cancelSignIn = () => void invoke("account_login_cancel").catch(() => {});

// ------------------------------------------------------------ route tests

export interface TestResult {
  ok: boolean;
  model: string;
  firstTokenMs: number | null;
  totalMs: number;
  translation: string;
  error: string | null;
  errorKind: string | null;
}

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : null);
const str = (v: unknown) => (typeof v === "string" ? v : "");

/** An `ai_test` answer; a wrong-shaped one reads as a failed test. */
export function readTestResult(v: unknown, model = ""): TestResult {
  if (!isPlainObject(v) || typeof v.ok !== "boolean") return failedTest("no answer", model);
  return {
    ok: v.ok,
    model: str(v.model) || model,
    firstTokenMs: num(v.firstTokenMs),
    totalMs: num(v.totalMs) ?? 0,
    translation: str(v.translation),
    error: typeof v.error === "string" ? v.error : null,
    errorKind: typeof v.errorKind === "string" ? v.errorKind : null,
  };
}

export function failedTest(error: string, model = ""): TestResult {
  return { ok: false, model, firstTokenMs: null, totalMs: 0, translation: "", error, errorKind: null };
}

/** One test translation through exactly that route; a failed command is a failed test. */
export async function testRoute(provider: string, model: string | null): Promise<TestResult> {
  try {
    return readTestResult(await invoke<unknown>("ai_test", { provider, model }), model ?? "");
  } catch (e) {
    return failedTest(errorText(e), model ?? "");
  }
}

/** The first-token time (else the total) in seconds with one decimal. */
export function testSeconds(result: Pick<TestResult, "firstTokenMs" | "totalMs">, decimalComma: boolean): string {
  const ms = result.firstTokenMs ?? result.totalMs;
  const text = (Math.round(ms / 100) / 10).toFixed(1);
  return decimalComma ? text.replace(".", ",") : text;
}

/** The success line of a check, with the time written the language's way. */
export function testReadyText(language: string, result: TestResult): string {
  const s = testSeconds(result, language !== "ja");
  return pickText(
    language,
    `Dịch thử thành công, chữ đầu tiên sau ${s} giây. Bạn đã sẵn sàng.`,
    `テスト翻訳に成功しました（最初の文字まで ${s} 秒）。準備完了です。`,
  );
}

/** The text for a failed test of a tool, by its error kind. */
export function testErrorText(language: string, account: string, kind: string | null, error: string | null): string {
  const t = (vi: string, ja: string) => pickText(language, vi, ja);
  switch (kind) {
    case "rate_limited":
      return t(
        `Đã hết hạn mức gói ${account}. Thử lại sau khi hạn mức được làm mới.`,
        `${account} プランの利用枠を使い切りました。リセット後にもう一度お試しください。`,
      );
    case "network":
      return t(
        "Không kết nối được. Kiểm tra mạng, VPN hoặc proxy của công ty.",
        "接続できません。ネットワーク、VPN、社内プロキシを確認してください。",
      );
    case "timeout":
      return t(
        `${account} không trả lời. Kiểm tra mạng rồi thử lại.`,
        `${account} から応答がありません。ネットワークを確認してから、もう一度お試しください。`,
      );
    case "not_logged_in":
      return t(
        `Tài khoản ${account} chưa dùng được. Gói miễn phí có thể không dùng được ở đây; cần gói trả phí.`,
        `${account} アカウントが使えません。無料プランでは使えない場合があり、有料プランが必要です。`,
      );
    case "not_installed":
      return t("Không chạy được công cụ của hãng.", "提供元のツールを起動できません。");
    default:
      return error || t("Không dịch được", "翻訳できませんでした");
  }
}

// What a sign-in tool prints when it cannot reach its vendor: resolver and
// socket errors, and the tools' own words for them.
const unreachable = /\b(getaddrinfo|ENOTFOUND|EAI_AGAIN|ECONNREFUSED|ECONNRESET|ETIMEDOUT|ENETUNREACH|EHOSTUNREACH)\b|network|connection error|fetch failed|unable to connect/i;

/** The row text of a failed sign-in: a sign-in that could not reach the vendor
 * asks to check the connection (the tool's words stay in the failure's
 * details); any other failure shows its text. */
export function signInErrorText(language: string, error: string): string {
  const reason = unreachable.test(error) ? testErrorText(language, "", "network", null) : error;
  return pickText(language, `Chưa đăng nhập được: ${reason}`, `ログインできませんでした: ${reason}`);
}
