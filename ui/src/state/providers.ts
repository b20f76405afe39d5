// The AI providers the settings can name, in the order the pages list them.

export const aiProviders = ["claude", "codex", "cloud", "anthropic", "openai", "gemini", "openrouter"] as const;
export type AiProvider = (typeof aiProviders)[number];

/** The providers that work with the user's own API key. */
export const apiProviders = ["anthropic", "openai", "gemini", "openrouter"] as const;
export type ApiProvider = (typeof apiProviders)[number];

export function isAiProvider(value: unknown): value is AiProvider {
  return typeof value === "string" && (aiProviders as readonly string[]).includes(value);
}
