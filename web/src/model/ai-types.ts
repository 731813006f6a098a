// Shared vocabulary of the AI feature: the provider table, the generation request as the page
// sends it (and as every AI contribution keeps it), and the model-text rule that the bridge and
// the attribution record share.

// The maker's service root, fixed when the page is built (web/build.mjs sets it from the same
// build setting the back end is compiled with). Page code run from source, as the tests do,
// finds it on the global object instead, or not at all.
declare const PENWISE_SERVICE_BASE_ADDRESS: string | undefined;

/** The maker's gateway: this build's service root followed by "/v1". */
export const GATEWAY_BASE_URL = `${typeof PENWISE_SERVICE_BASE_ADDRESS === "string" ? PENWISE_SERVICE_BASE_ADDRESS : ""}/v1`;

/** The id of the connection that the Morvane account manages. */
export const MORVANE_ACCOUNT_CONNECTION = "penwise-account";

/** The providers in the order the page offers them; `baseUrl` is proposed for a new connection. */
export const PROVIDERS = [
  { id: "gateway", name: "Morvane Gateway", baseUrl: GATEWAY_BASE_URL },
  { id: "openai", name: "OpenAI", baseUrl: "https://api.openai.com/v1" },
  { id: "openrouter", name: "OpenRouter", baseUrl: "https://openrouter.ai/api/v1" },
  { id: "anthropic", name: "Anthropic", baseUrl: "https://api.anthropic.com/v1" },
  { id: "xai", name: "xAI", baseUrl: "https://api.x.ai/v1" },
  { id: "custom", name: "Diğer (OpenAI uyumlu)", baseUrl: "" },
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

export interface ConnectionView {
  id: string;
  name: string;
  provider: ProviderId;
  baseUrl: string;
  hasKey: boolean;
}

/** The signed-in Morvane account; `expiresAt` in seconds since 1970. */
export interface AccountView {
  email: string;
  expiresAt: number;
}

/** The settings as the back end shows them to the page: never a key or a token. */
export interface SettingsView {
  version: 1;
  profile: { displayName: string };
  connections: ConnectionView[];
  account?: AccountView;
}

export interface ProfileInput {
  displayName: string;
}

/** A connection to add or change; without `apiKey` a stored key is kept. */
export interface ConnectionDraft {
  id?: string;
  name: string;
  provider: ProviderId;
  baseUrl: string;
  apiKey?: string;
}

export interface SignInCredentials {
  email: string;
  password: string;
}

/** The code the user confirms in the browser, and how often to ask whether that happened. */
export interface SignInPrompt {
  code: string;
  expiresIn: number;
  intervalSeconds: number;
}

export type SignInStatus = { status: "pending" } | { status: "expired" } | { status: "connected"; settings: SettingsView };

export interface ModelInfo {
  id: string;
  name: string;
  available: boolean;
  description?: string;
}

export interface ModeInfo {
  id: AIMode;
  name: string;
  description: string;
}

export interface LocalRuntime {
  kind: "ollama";
  version: string;
  generationTimeoutMs: number;
  loadedModels: { id: string; contextLength: number }[];
}

export interface ModelCatalog {
  connectionId: string;
  models: ModelInfo[];
  modes: ModeInfo[];
  localRuntime?: LocalRuntime;
}

export type BillingStatus = "reserved" | "executing" | "settled" | "released" | "pending" | "insufficient" | "unknown";

/** What the gateway reserved and charged for one generation, in Plinks. */
export interface GatewayBilling {
  operationId: string;
  status: BillingStatus;
  reservedAttach?: number;
  chargedAttach?: number;
  outputTokenLimit?: number;
}

export interface GenerationResult {
  requestId: string;
  connectionId: string;
  mode: AIMode;
  text: string;
  model: string;
  createdAt: string;
  modelAlias?: string;
  billing?: GatewayBilling;
}

const CONTROL = /[\u0000-\u001f\u007f]/;
const MODEL_TEXT_FORBIDDEN = /[\u0000-\u001f\u007f\p{White_Space}]/u;

// Addresses and bare domain names do not count as source text. The back end checks the same
// rule with PCRE2, where \d, \b and \s mean Unicode digits, word edges and spaces: [0-9], a
// look-behind and \p{White_Space} say here what they say there.
const LINK_LIKE =
  /(?<![\p{L}\p{N}_])(?:[a-z][a-z0-9+.-]*:\/\/|www\.)[^\p{White_Space}<>]+|(?<![\p{L}\p{N}_])(?:[\p{L}\p{N}-]+\.)+\p{L}{2,}(?:[/?#][^\p{White_Space}<>]*)?/giu;
const TEXT_CHARACTER = /[\p{L}\p{N}]/gu;
const WHITE_SPACE = /^\p{White_Space}$/u;
const RUNTIME_VERSION = /^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}(?:[-+][a-zA-Z0-9.-]{1,40})?$/u;

/** True when enough letters and digits remain once links and domain names are taken out. */
export function hasSupportSourceExcerpt(sourceText: string): boolean {
  const remaining = sourceText.replace(LINK_LIKE, "").match(TEXT_CHARACTER);
  return (remaining?.length ?? 0) >= SUPPORT_SOURCE_MIN_TEXT_CHARS;
}

/**
 * The text without Unicode White_Space at either end, the set the back end trims. Unlike
 * `String.prototype.trim` it keeps U+FEFF and takes U+0085.
 */
export function trimWhiteSpace(text: string): string {
  let start = 0;
  while (start < text.length && isWhiteSpaceAt(text, start)) start += 1;
  let end = text.length;
  while (end > start && isWhiteSpaceAt(text, end - 1)) end -= 1;
  return text.slice(start, end);
}

/** True when nothing but Unicode White_Space is left of the text. */
export function isBlank(text: string): boolean {
  for (let i = 0; i < text.length; i += 1) if (!isWhiteSpaceAt(text, i)) return false;
  return true;
}

// Every White_Space character lies in the Basic Multilingual Plane, so the text is read a code
// unit at a time: the AI panel checks a whole document of two million units after every pause
// in typing, and a copy of it in characters would hold the page for half a second.
function isWhiteSpaceAt(text: string, index: number): boolean {
  return WHITE_SPACE.test(text.charAt(index));
}

/** A local runtime's version: three numbers of up to three ASCII digits and an optional suffix. */
export function isRuntimeVersion(value: string): boolean {
  return RUNTIME_VERSION.test(value);
}

/** True when the text holds a character in U+0000 to U+001F or U+007F. */
export function hasControlCharacter(text: string): boolean {
  return CONTROL.test(text);
}

/** A model name: 1 to `maxLength` UTF-16 units, no control character and no white space. */
export function isModelText(value: unknown, maxLength: number): value is string {
  return typeof value === "string" && value.length >= 1 && value.length <= maxLength && !MODEL_TEXT_FORBIDDEN.test(value);
}
