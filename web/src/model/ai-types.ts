// Shared vocabulary of the AI feature: the provider table, the generation request as the page
// sends it (and as every AI contribution keeps it), and the model-text rule that the bridge and
// the attribution record share.

export const PROVIDERS = [
  { id: "gateway", name: "Morvane Gateway" },
  { id: "openai", name: "OpenAI" },
  { id: "openrouter", name: "OpenRouter" },
  { id: "anthropic", name: "Anthropic" },
  { id: "xai", name: "xAI" },
  { id: "custom", name: "Diğer (OpenAI uyumlu)" },
] as const;

export type ProviderId = (typeof PROVIDERS)[number]["id"];

export type AIOperation = "proofread" | "rewrite" | "summarize" | "translate" | "custom" | "support";

export type AIMode = "router" | "connector" | "direct";

export const SUPPORT_SOURCE_MAX_CHARS = 16_000;
export const SUPPORT_SOURCE_MIN_TEXT_CHARS = 40;
export const AI_TOTAL_INPUT_MAX_CHARS = 56_000;

/** The kinds of a "support" request; the first three write from a source text the user supplies. */
export const SUPPORT_KINDS = [
  { id: "news", name: "Haber", requiresSource: true },
  { id: "article", name: "Makale", requiresSource: true },
  { id: "history", name: "Tarihsel olay", requiresSource: true },
  { id: "anecdote", name: "Fıkra", requiresSource: false },
  { id: "joke", name: "Espri", requiresSource: false },
  { id: "social", name: "Sosyal medya gönderisi", requiresSource: false },
] as const;

export interface GenerationRequest {
  requestId: string;
  connectionId: string;
  mode: AIMode;
  operation: AIOperation;
  instruction: string;
  text: string;
  modelId?: string;
  textLanguage?: string;
  targetLanguage?: string;
  support?: { kind: string; sourceText: string };
}

const CONTROL = /[\u0000-\u001f\u007f]/;
const MODEL_TEXT_FORBIDDEN = /[\u0000-\u001f\u007f\p{White_Space}]/u;

// Addresses and bare domain names do not count as source text.
const LINK_LIKE = /\b(?:[a-z][a-z\d+.-]*:\/\/|www\.)[^\s<>]+|\b(?:[\p{L}\p{N}-]+\.)+[\p{L}]{2,}(?:[/?#][^\s<>]*)?/giu;
const TEXT_CHARACTER = /[\p{L}\p{N}]/gu;

/** True when enough letters and digits remain once links and domain names are taken out. */
export function hasSupportSourceExcerpt(sourceText: string): boolean {
  const remaining = sourceText.replace(LINK_LIKE, "").match(TEXT_CHARACTER);
  return (remaining?.length ?? 0) >= SUPPORT_SOURCE_MIN_TEXT_CHARS;
}

/** True when the text holds a character in U+0000 to U+001F or U+007F. */
export function hasControlCharacter(text: string): boolean {
  return CONTROL.test(text);
}

/** A model name: 1 to `maxLength` UTF-16 units, no control character and no white space. */
export function isModelText(value: unknown, maxLength: number): value is string {
  return typeof value === "string" && value.length >= 1 && value.length <= maxLength && !MODEL_TEXT_FORBIDDEN.test(value);
}
