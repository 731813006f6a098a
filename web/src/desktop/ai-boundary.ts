// The page's checks of the AI, settings and account commands: each argument is checked before it
// is sent and each reply is rebuilt field by field before other page code sees it. A reply that
// breaks any rule is refused as a whole, never in part.
import {
  GATEWAY_BASE_URL,
  MORVANE_ACCOUNT_CONNECTION,
  PROVIDERS,
  SUPPORT_KINDS,
  AI_TOTAL_INPUT_MAX_CHARS,
  SUPPORT_SOURCE_MAX_CHARS,
  hasControlCharacter,
  hasSupportSourceExcerpt,
  isBlank,
  isModelText,
  isRuntimeVersion,
  trimWhiteSpace,
  type AIMode,
  type AIOperation,
  type AccountView,
  type BillingStatus,
  type ConnectionDraft,
  type ConnectionView,
  type GatewayBilling,
  type GenerationRequest,
  type GenerationResult,
  type LocalRuntime,
  type ModeInfo,
  type ModelCatalog,
  type ModelInfo,
  type ProfileInput,
  type ProviderId,
  type SettingsView,
  type SignInCredentials,
  type SignInPrompt,
  type SignInStatus,
} from "../model/ai-types.ts";
import { withoutControlCharacters } from "../model/control-characters.ts";
import { isLanguageCode, isTextLanguage } from "../model/languages.ts";
import { utf8ByteLength } from "../model/utf8.ts";

export const INVALID = "Penwise beklenmeyen bir AI yanıtı aldı. Lütfen tekrar dene.";
export const INVALID_INPUT = "AI veya bağlantı isteği geçerli değil.";
export const INVALID_CREDENTIALS = "E-posta adresini ve parolanı kontrol et.";

const MODES: readonly AIMode[] = ["router", "connector", "direct"];
const OPERATIONS: readonly AIOperation[] = ["proofread", "rewrite", "summarize", "translate", "custom", "support"];
const RESERVED_MODEL_WORDS: ReadonlySet<string> = new Set(["router", "connector", "brace", "lcm"]);
const BILLING_STATUSES: readonly BillingStatus[] = [
  "reserved",
  "executing",
  "settled",
  "released",
  "pending",
  "insufficient",
  "unknown",
];
const FINAL_BILLING_STATUSES: ReadonlySet<BillingStatus> = new Set(["settled", "released", "insufficient"]);
const PROVIDER_IDS: ReadonlySet<string> = new Set(PROVIDERS.map((provider) => provider.id));
const SUPPORT_KIND_IDS: ReadonlyMap<string, boolean> = new Map(SUPPORT_KINDS.map((kind) => [kind.id, kind.requiresSource]));
const LOCAL_HOSTS: ReadonlySet<string> = new Set(["localhost", "127.0.0.1", "[::1]"]);

const CONNECTION_ID = /^[a-zA-Z0-9-]{1,80}$/;
const REQUEST_ID = /^[a-zA-Z0-9_-]{1,100}$/;
const EMAIL = /^[^\s@]+@[^\s@]+$/;
const SIGN_IN_CODE = /^[BCDFGHJKLMNPQRSTVWXYZ23456789]{4}-[BCDFGHJKLMNPQRSTVWXYZ23456789]{4}$/;
const OPERATION_ID = /^[\da-f]{8}-[\da-f]{4}-[\da-f]{4}-[\da-f]{4}-[\da-f]{12}$/i;
const URL_FORBIDDEN = /[\u0000-\u0020\u007f?#]/;

const MAX_BASE_URL = 2_048;
const MAX_NAME = 80;
const MAX_EMAIL = 254;
const MAX_ACCOUNT_EMAIL = 320;
const MAX_PASSWORD = 1_024;
export const MAX_API_KEY = 16_384;
const MAX_CONNECTIONS = 20;
const MAX_MODELS = 10_000;
const MAX_MODEL_TEXT = 300;
const MAX_MODE_DESCRIPTION = 600;
const MAX_INSTRUCTION = 4_000;
const MAX_TEXT = 40_000;
const MAX_RESULT_TEXT = 64_000;
const MAX_MODEL_ALIAS = 160;
const MAX_CREATED_AT = 64;
const MAX_GENERATION_TIMEOUT_MS = 300_000;
const MAX_CONTEXT_LENGTH = 16_777_216;
const MAX_AMOUNT = 2 ** 31;

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function fail(sentence: string): never {
  throw new Error(sentence);
}

/** A label: a string of at most `max` units without control characters, not blank unless allowed. */
function isLabel(value: unknown, max: number, emptyAllowed = false): value is string {
  return (
    typeof value === "string" &&
    value.length <= max &&
    (emptyAllowed || !isBlank(value)) &&
    !hasControlCharacter(value)
  );
}

function isSafeIntegerIn(value: unknown, min: number, max: number): value is number {
  return typeof value === "number" && Number.isSafeInteger(value) && value >= min && value <= max;
}

export function isModelId(value: unknown): value is string {
  return isModelText(value, MAX_MODEL_TEXT) && !RESERVED_MODEL_WORDS.has(value.toLowerCase());
}

function uniqueIds(rows: readonly { id: string }[]): boolean {
  return new Set(rows.map((row) => row.id)).size === rows.length;
}

function checkedConnectionId(value: unknown, sentence: string): string {
  return typeof value === "string" && CONNECTION_ID.test(value) ? value : fail(sentence);
}

export function connectionId(value: unknown): string {
  return checkedConnectionId(value, INVALID_INPUT);
}

export function requestId(value: unknown): string {
  return typeof value === "string" && REQUEST_ID.test(value) ? value : fail(INVALID_INPUT);
}

/** The address in its normal form, without trailing "/"; https, or http only on this computer. */
function normalBaseUrl(value: unknown): string | undefined {
  if (typeof value !== "string" || value.length > MAX_BASE_URL) return undefined;
  const trimmed = trimWhiteSpace(value);
  if (trimmed === "" || URL_FORBIDDEN.test(trimmed)) return undefined;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return undefined;
  }
  const schemeAllowed = url.protocol === "https:" || (url.protocol === "http:" && LOCAL_HOSTS.has(url.hostname));
  if (!schemeAllowed || url.hostname === "" || url.username !== "" || url.password !== "") return undefined;
  if (url.search !== "" || url.hash !== "") return undefined;
  return url.href.replace(/\/+$/, "");
}

export function baseUrl(value: unknown): string {
  return normalBaseUrl(value) ?? fail(INVALID_INPUT);
}

export function profileInput(value: unknown): ProfileInput {
  if (!isRecord(value) || typeof value["displayName"] !== "string") fail(INVALID_INPUT);
  const displayName = trimWhiteSpace(value["displayName"]);
  return isLabel(displayName, MAX_NAME, true) ? { displayName } : fail(INVALID_INPUT);
}

export function connectionInput(value: unknown): ConnectionDraft {
  if (!isRecord(value)) fail(INVALID_INPUT);
  const { id, name, provider, apiKey } = value;
  if (typeof name !== "string" || !isLabel(trimWhiteSpace(name), MAX_NAME)) fail(INVALID_INPUT);
  if (typeof provider !== "string" || !PROVIDER_IDS.has(provider)) fail(INVALID_INPUT);
  const draft: ConnectionDraft = {
    ...(id === undefined ? {} : { id: connectionId(id) }),
    name: trimWhiteSpace(name),
    provider: provider as ProviderId,
    baseUrl: baseUrl(value["baseUrl"]),
  };
  if (apiKey !== undefined) {
    if (typeof apiKey !== "string" || apiKey.length > MAX_API_KEY || hasControlCharacter(apiKey)) fail(INVALID_INPUT);
    draft.apiKey = trimWhiteSpace(apiKey);
  }
  return draft;
}

export function signInCredentials(value: unknown): SignInCredentials {
  if (!isRecord(value)) fail(INVALID_CREDENTIALS);
  const { email, password } = value;
  if (typeof email !== "string" || typeof password !== "string") fail(INVALID_CREDENTIALS);
  const trimmed = trimWhiteSpace(email);
  if (!isLabel(trimmed, MAX_EMAIL) || !EMAIL.test(trimmed) || utf8ByteLength(trimmed) > MAX_EMAIL) {
    fail(INVALID_CREDENTIALS);
  }
  if (password.length < 1 || password.length > MAX_PASSWORD || utf8ByteLength(password) > MAX_PASSWORD) {
    fail(INVALID_CREDENTIALS);
  }
  return { email: trimmed, password };
}

function connectionView(value: unknown): ConnectionView {
  if (!isRecord(value)) fail(INVALID);
  const { name, provider, hasKey } = value;
  if (!isLabel(name, MAX_NAME) || typeof provider !== "string" || !PROVIDER_IDS.has(provider)) fail(INVALID);
  if (typeof hasKey !== "boolean") fail(INVALID);
  return {
    id: checkedConnectionId(value["id"], INVALID),
    name,
    provider: provider as ProviderId,
    baseUrl: normalBaseUrl(value["baseUrl"]) ?? fail(INVALID),
    hasKey,
  };
}

function accountView(value: unknown): AccountView {
  if (!isRecord(value)) fail(INVALID);
  const { email, expiresAt } = value;
  if (!isLabel(email, MAX_ACCOUNT_EMAIL) || !EMAIL.test(email)) fail(INVALID);
  if (!isSafeIntegerIn(expiresAt, 1, Number.MAX_SAFE_INTEGER)) fail(INVALID);
  return { email, expiresAt };
}

export function publicSettings(value: unknown): SettingsView {
  if (!isRecord(value) || value["version"] !== 1) fail(INVALID);
  const { profile, connections } = value;
  if (!isRecord(profile) || !isLabel(profile["displayName"], MAX_NAME, true)) fail(INVALID);
  const account = value["account"] === undefined ? undefined : accountView(value["account"]);
  const limit = account === undefined ? MAX_CONNECTIONS : MAX_CONNECTIONS + 1;
  if (!Array.isArray(connections) || connections.length > limit) fail(INVALID);
  const rows = connections.map(connectionView);
  if (!uniqueIds(rows)) fail(INVALID);
  const managed = rows.find((row) => row.id === MORVANE_ACCOUNT_CONNECTION);
  if (
    managed !== undefined &&
    (account === undefined ||
      managed.provider !== "gateway" ||
      managed.baseUrl !== normalBaseUrl(GATEWAY_BASE_URL) ||
      !managed.hasKey)
  ) {
    fail(INVALID);
  }
  return {
    version: 1,
    profile: { displayName: profile["displayName"] },
    connections: rows,
    ...(account === undefined ? {} : { account }),
  };
}

export function connectedSettings(value: unknown): SettingsView {
  const settings = publicSettings(value);
  if (settings.account === undefined || !settings.connections.some((row) => row.id === MORVANE_ACCOUNT_CONNECTION)) {
    fail(INVALID);
  }
  return settings;
}

export function signInPrompt(value: unknown): SignInPrompt {
  if (!isRecord(value)) fail(INVALID);
  const { code, expiresIn, intervalSeconds } = value;
  if (typeof code !== "string" || !SIGN_IN_CODE.test(code)) fail(INVALID);
  if (!isSafeIntegerIn(expiresIn, 30, 600) || !isSafeIntegerIn(intervalSeconds, 5, 30)) fail(INVALID);
  return { code, expiresIn, intervalSeconds };
}

export function signInStatus(value: unknown): SignInStatus {
  if (!isRecord(value)) fail(INVALID);
  const { status } = value;
  if (status === "pending" || status === "expired") return { status };
  if (status === "connected") return { status, settings: connectedSettings(value["settings"]) };
  fail(INVALID);
}

function modelInfo(value: unknown): ModelInfo {
  if (!isRecord(value)) fail(INVALID);
  const { id, name, available, description } = value;
  if (!isModelId(id) || !isLabel(name, MAX_MODEL_TEXT) || typeof available !== "boolean") fail(INVALID);
  if (description !== undefined && !isLabel(description, MAX_MODEL_TEXT, true)) fail(INVALID);
  return { id, name, available, ...(typeof description === "string" ? { description } : {}) };
}

function modeInfo(value: unknown): ModeInfo {
  if (!isRecord(value)) fail(INVALID);
  const { id, name, description } = value;
  if (!MODES.includes(id as AIMode) || !isLabel(name, MAX_MODEL_TEXT)) fail(INVALID);
  if (!isLabel(description, MAX_MODE_DESCRIPTION, true)) fail(INVALID);
  return { id: id as AIMode, name, description };
}

function localRuntime(value: unknown): LocalRuntime {
  if (!isRecord(value) || value["kind"] !== "ollama") fail(INVALID);
  const { version, generationTimeoutMs, loadedModels } = value;
  if (typeof version !== "string" || !isRuntimeVersion(version)) fail(INVALID);
  if (!isSafeIntegerIn(generationTimeoutMs, 1, MAX_GENERATION_TIMEOUT_MS)) fail(INVALID);
  if (!Array.isArray(loadedModels) || loadedModels.length > MAX_MODELS) fail(INVALID);
  const loaded = loadedModels.map((row: unknown) => {
    if (!isRecord(row)) fail(INVALID);
    const { id, contextLength } = row;
    if (!isModelId(id) || !isSafeIntegerIn(contextLength, 1, MAX_CONTEXT_LENGTH)) fail(INVALID);
    return { id, contextLength };
  });
  if (!uniqueIds(loaded)) fail(INVALID);
  return { kind: "ollama", version, generationTimeoutMs, loadedModels: loaded };
}

export function modelCatalog(value: unknown, expectedId: string): ModelCatalog {
  if (!isRecord(value) || value["connectionId"] !== expectedId) fail(INVALID);
  const { models, modes } = value;
  if (!Array.isArray(models) || models.length > MAX_MODELS) fail(INVALID);
  if (!Array.isArray(modes) || modes.length < 1 || modes.length > MODES.length) fail(INVALID);
  const modelRows = models.map(modelInfo);
  const modeRows = modes.map(modeInfo);
  if (!uniqueIds(modelRows) || !uniqueIds(modeRows)) fail(INVALID);
  return {
    connectionId: expectedId,
    models: modelRows,
    modes: modeRows,
    ...(value["localRuntime"] === undefined ? {} : { localRuntime: localRuntime(value["localRuntime"]) }),
  };
}

export function generationInput(value: unknown): GenerationRequest {
  if (!isRecord(value)) fail(INVALID_INPUT);
  const { mode, operation, instruction, text, modelId, textLanguage, targetLanguage, support } = value;
  if (!MODES.includes(mode as AIMode) || !OPERATIONS.includes(operation as AIOperation)) fail(INVALID_INPUT);
  if (typeof instruction !== "string" || instruction.length > MAX_INSTRUCTION) fail(INVALID_INPUT);
  if (typeof text !== "string" || text.length > MAX_TEXT) fail(INVALID_INPUT);
  if (operation === "custom" ? isBlank(instruction) : isBlank(text)) fail(INVALID_INPUT);
  const request: GenerationRequest = {
    requestId: requestId(value["requestId"]),
    connectionId: connectionId(value["connectionId"]),
    mode: mode as AIMode,
    operation: operation as AIOperation,
    instruction,
    text,
  };
  if (modelId !== undefined && !isModelId(modelId)) fail(INVALID_INPUT);
  if ((mode === "router") !== (modelId === undefined)) fail(INVALID_INPUT);
  if (textLanguage !== undefined && !isTextLanguage(textLanguage)) fail(INVALID_INPUT);
  if (targetLanguage !== undefined && (!isLanguageCode(targetLanguage) || operation !== "translate")) fail(INVALID_INPUT);
  if (typeof modelId === "string") request.modelId = modelId;
  if (typeof textLanguage === "string") request.textLanguage = textLanguage;
  if (typeof targetLanguage === "string") request.targetLanguage = targetLanguage;
  if (operation !== "support") {
    if (support !== undefined) fail(INVALID_INPUT);
    return request;
  }
  if (!isRecord(support)) fail(INVALID_INPUT);
  const { kind, sourceText } = support;
  const requiresSource = typeof kind === "string" ? SUPPORT_KIND_IDS.get(kind) : undefined;
  if (requiresSource === undefined || typeof sourceText !== "string" || sourceText.length > SUPPORT_SOURCE_MAX_CHARS) {
    fail(INVALID_INPUT);
  }
  if (text.length + instruction.length + sourceText.length > AI_TOTAL_INPUT_MAX_CHARS) fail(INVALID_INPUT);
  if (requiresSource && !hasSupportSourceExcerpt(sourceText)) fail(INVALID_INPUT);
  request.support = { kind: kind as string, sourceText };
  return request;
}

function isAmount(value: unknown, min: number): value is number {
  return isSafeIntegerIn(value, min, MAX_AMOUNT - 1);
}

export function billing(value: unknown, forRequest: string): GatewayBilling {
  if (!isRecord(value)) fail(INVALID);
  const { operationId, status, reservedAttach, chargedAttach, outputTokenLimit } = value;
  if (typeof operationId !== "string" || !OPERATION_ID.test(operationId)) fail(INVALID);
  if (!BILLING_STATUSES.includes(status as BillingStatus)) fail(INVALID);
  if (OPERATION_ID.test(forRequest) && operationId.toLowerCase() !== forRequest.toLowerCase()) fail(INVALID);
  if (reservedAttach !== undefined && !isAmount(reservedAttach, 1)) fail(INVALID);
  if (outputTokenLimit !== undefined && !isAmount(outputTokenLimit, 1)) fail(INVALID);
  if (chargedAttach !== undefined && !isAmount(chargedAttach, 0)) fail(INVALID);
  if (FINAL_BILLING_STATUSES.has(status as BillingStatus)) {
    if (chargedAttach === undefined) fail(INVALID);
    if (reservedAttach !== undefined && chargedAttach > reservedAttach) fail(INVALID);
    if (status !== "settled" && chargedAttach !== 0) fail(INVALID);
  } else if (chargedAttach !== undefined) {
    fail(INVALID);
  }
  return {
    operationId,
    status: status as BillingStatus,
    ...(reservedAttach === undefined ? {} : { reservedAttach }),
    ...(chargedAttach === undefined ? {} : { chargedAttach }),
    ...(outputTokenLimit === undefined ? {} : { outputTokenLimit }),
  };
}

export function generationResult(value: unknown, request: GenerationRequest): GenerationResult {
  if (!isRecord(value)) fail(INVALID);
  const { text, model, createdAt, modelAlias } = value;
  if (
    value["requestId"] !== request.requestId ||
    value["connectionId"] !== request.connectionId ||
    value["mode"] !== request.mode
  ) {
    fail(INVALID);
  }
  if (typeof text !== "string" || isBlank(text) || text.length > MAX_RESULT_TEXT) fail(INVALID);
  if (!isModelId(model) || (request.mode === "connector" && model !== request.modelId)) fail(INVALID);
  if (modelAlias !== undefined && !isLabel(modelAlias, MAX_MODEL_ALIAS)) fail(INVALID);
  if (!isLabel(createdAt, MAX_CREATED_AT) || !Number.isFinite(Date.parse(createdAt))) fail(INVALID);
  return {
    requestId: request.requestId,
    connectionId: request.connectionId,
    mode: request.mode,
    // Every insertion of the reply goes into a document, which must not take a control character.
    text: withoutControlCharacters(text),
    model,
    createdAt,
    ...(typeof modelAlias === "string" ? { modelAlias } : {}),
    ...(value["billing"] === undefined ? {} : { billing: billing(value["billing"], request.requestId) }),
  };
}

export function canceled(value: unknown): void {
  if (value !== null && value !== undefined) fail(INVALID);
}
