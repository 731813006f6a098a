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

/** True when the text holds a character in U+0000 to U+001F or U+007F. */
export function hasControlCharacter(text: string): boolean {
  return CONTROL.test(text);
}

/** A model name: 1 to `maxLength` UTF-16 units, no control character and no white space. */
export function isModelText(value: unknown, maxLength: number): value is string {
  return typeof value === "string" && value.length >= 1 && value.length <= maxLength && !MODEL_TEXT_FORBIDDEN.test(value);
}
