// The AI providers the settings can name, their display names and default
// models, how the route in use follows from the settings, short model names,
// and the provisional list of quick choices shown before the native list.

import type { AiRoute } from "./translate";

export type { AiRoute };

export const aiProviders = ["claude", "codex", "cloud", "anthropic", "openai", "gemini", "openrouter"] as const;
export type AiProvider = (typeof aiProviders)[number];

/** The providers that work with the user's own API key. */
export const apiProviders = ["anthropic", "openai", "gemini", "openrouter"] as const;
export type ApiProvider = (typeof apiProviders)[number];

export function isAiProvider(value: unknown): value is AiProvider {
  return typeof value === "string" && (aiProviders as readonly string[]).includes(value);
}

export function isApiProvider(value: unknown): value is ApiProvider {
  return typeof value === "string" && (apiProviders as readonly string[]).includes(value);
}

/** One row of the quick choices. */
export interface AiChoice extends AiRoute {
  available: boolean;
  current: boolean;
}

export const providerNames: Readonly<Record<AiProvider, { name: string; short: string }>> = Object.freeze({
  claude: { name: "Claude", short: "Claude" },
  codex: { name: "ChatGPT", short: "ChatGPT" },
  cloud: { name: "Sorvane", short: "Sorvane" },
  anthropic: { name: "Claude API", short: "Claude" },
  openai: { name: "ChatGPT API", short: "ChatGPT" },
  gemini: { name: "Gemini", short: "Gemini" },
  openrouter: { name: "OpenRouter", short: "OpenRouter" },
});

/** The display name of a provider; unknown ids have none (""). */
export function providerName(provider: string): string {
  return isAiProvider(provider) ? providerNames[provider].name : "";
}

export function providerShortName(provider: string): string {
  return isAiProvider(provider) ? providerNames[provider].short : "";
}

export const cloudModelId = "sorvane";
export const codexDefaultModel = "gpt-5.6-luna";

export const defaultModels: Readonly<Record<ApiProvider, string>> = Object.freeze({
  anthropic: "claude-sonnet-5-5",
  openai: "gpt-5.6-luna",
  gemini: "gemini-3.6-flash",
  openrouter: "anthropic/claude-haiku-5.5",
});

/** Where a user creates a key of each vendor, and how such a key starts. */
export const keyPages: Readonly<Record<ApiProvider, { url: string; placeholder: string }>> = Object.freeze({
  anthropic: { url: "https://console.anthropic.com/settings/keys", placeholder: "sk-ant-..." },
  openai: { url: "https://platform.openai.com/api-keys", placeholder: "sk-proj-..." },
  gemini: { url: "https://aistudio.google.com/app/apikey", placeholder: "AIza..." },
  openrouter: { url: "https://openrouter.ai/settings/keys", placeholder: "sk-or-v1-..." },
});

/** The settings key holding a provider's model. */
export function modelSettingKey(provider: string): string {
  return provider === "claude" ? "model" : `${provider}Model`;
}

type SettingsLike = Record<string, unknown>;

function stringKey(settings: SettingsLike, key: string): string {
  const v = settings[key];
  return typeof v === "string" ? v : "";
}

/** The model an API provider uses by the settings: its key, else the default. */
function apiModel(settings: SettingsLike, provider: ApiProvider): string {
  return stringKey(settings, modelSettingKey(provider)) || defaultModels[provider];
}

function codexModel(settings: SettingsLike): string {
  return stringKey(settings, "codexModel") || codexDefaultModel;
}

/** The route the settings name. */
export function currentRoute(settings: SettingsLike): AiRoute {
  const provider = isAiProvider(settings.aiProvider) ? settings.aiProvider : "claude";
  switch (provider) {
    case "claude":
      return { provider, model: stringKey(settings, "model") };
    case "codex":
      return { provider, model: codexModel(settings) };
    case "cloud":
      return { provider, model: cloudModelId };
    default:
      return { provider, model: apiModel(settings, provider) };
  }
}

const upperFirst = (s: string) => (s === "" ? s : s[0].toUpperCase() + s.slice(1));
const pieces = (id: string) => id.split("-").filter((p) => p !== "");

/** The short display name of a model id. */
export function modelLabel(provider: string, model: string): string {
  if (provider === "claude") return model === "haiku" ? "Haiku" : "Sonnet";
  if (provider === "cloud") return "Sorvane";
  if (provider === "openrouter") {
    const slash = model.indexOf("/");
    let name = slash >= 0 ? model.slice(slash + 1) : model;
    const colon = name.indexOf(":");
    if (colon >= 0) name = name.slice(0, colon);
    return pieces(name)
      .map((p) => (p === "gpt" ? "GPT" : upperFirst(p)))
      .join(" ");
  }
  const parts = pieces(model);
  if (provider === "anthropic" && parts[0] === "claude") {
    const family = upperFirst(parts[1] ?? "");
    const version = parts
      .slice(2)
      .filter((p) => /^\d{1,2}$/.test(p))
      .join(".");
    return [family, version].filter((p) => p !== "").join(" ");
  }
  if ((provider === "openai" || provider === "codex") && parts[0]?.toLowerCase() === "gpt") {
    const head = parts.length > 1 ? `GPT-${parts[1]}` : "GPT";
    return [head, ...parts.slice(2).map(upperFirst)].join(" ");
  }
  return parts.map((p) => (/^\d/.test(p) ? p : upperFirst(p))).join(" ");
}

/** The display name of a whole route. */
export function choiceLabel(route: AiRoute): string {
  if (route.provider === "cloud") return "Sorvane";
  if (route.provider === "claude") return `Claude ${modelLabel("claude", route.model)}`;
  return `${providerName(route.provider)} · ${modelLabel(route.provider, route.model)}`;
}

export function sameChoice(a: AiRoute | null | undefined, b: AiRoute | null | undefined): boolean {
  return !!a && !!b && a.provider === b.provider && a.model === b.model;
}

const keyErrorTexts: Record<string, [string, string]> = {
  bad_key: ["Key không đúng hoặc đã bị thu hồi", "キーが誤っているか無効です"],
  rate_limited: ["Hết hạn mức hoặc chưa nạp tiền", "利用枠の上限、または残高がありません"],
  network: ["Không kết nối được", "接続できません"],
  not_logged_in: ["Chưa đăng nhập hoặc đăng nhập đã hết hạn", "未ログイン、またはログインの期限切れです"],
  daily_limit: ["Đã dùng hết lượt dịch của hôm nay", "今日の翻訳回数を使い切りました"],
  too_long: ["Đoạn quá dài: Sorvane dịch tối đa 2.000 ký tự mỗi lần", "長すぎます: Sorvane は 1 回 2,000 文字まで翻訳します"],
  not_installed: ["Chưa cài công cụ của hãng", "提供元のツールが未インストールです"],
};

/** The text for the error kind of a test, in the interface language. */
export function keyErrorText(language: string, kind?: string | null): string {
  const pair = kind && Object.hasOwn(keyErrorTexts, kind) ? keyErrorTexts[kind] : ["Không dịch được", "翻訳できませんでした"];
  return language === "ja" ? pair[1] : pair[0];
}

/** The quick choices built from the settings alone, until the native list arrives. */
export function localChoices(settings: SettingsLike): AiChoice[] {
  const current = currentRoute(settings);
  const quick = settings.aiQuickModels && typeof settings.aiQuickModels === "object" ? (settings.aiQuickModels as Record<string, unknown>) : {};
  const out: AiChoice[] = [];
  for (const provider of aiProviders) {
    let models: string[];
    if (provider === "claude") models = ["sonnet", "haiku"];
    else if (provider === "codex") models = [codexModel(settings)];
    else if (provider === "cloud") models = [cloudModelId];
    else {
      const starred = Array.isArray(quick[provider]) ? (quick[provider] as unknown[]).filter((m): m is string => typeof m === "string") : [];
      models = [apiModel(settings, provider), ...starred];
    }
    for (const model of new Set(models)) {
      const route = { provider, model };
      out.push({ ...route, available: provider === "claude", current: sameChoice(route, current) });
    }
  }
  return out;
}

/** A quick-choice list as the native side sends it; null when it is not one. */
export function readChoices(value: unknown): AiChoice[] | null {
  if (!Array.isArray(value)) return null;
  const out: AiChoice[] = [];
  for (const row of value) {
    if (!row || typeof row !== "object") continue;
    const r = row as Record<string, unknown>;
    if (!isAiProvider(r.provider) || typeof r.model !== "string") continue;
    out.push({ provider: r.provider, model: r.model, available: r.available === true, current: r.current === true });
  }
  return out;
}

export type KeyStatus = Record<"codex" | "cloud" | "anthropic" | "openai" | "gemini" | "openrouter", boolean>;

export const noKeys: KeyStatus = { codex: false, cloud: false, anthropic: false, openai: false, gemini: false, openrouter: false };

/** An `ai_keys_status` answer; wrong-typed flags read as false. */
export function readKeyStatus(v: unknown): KeyStatus | null {
  if (typeof v !== "object" || v === null || Array.isArray(v)) return null;
  const flags = v as Record<string, unknown>;
  const out = { ...noKeys };
  for (const k of Object.keys(out) as (keyof KeyStatus)[]) out[k] = flags[k] === true;
  return out;
}
