// The page's rules for the records that hold the user's writing: the document, its page layout
// and AI provenance, the native document file and the local workspace. Every record that crosses
// a boundary is checked field by field and rebuilt from the accepted fields only; the input is
// never changed and the first failing check throws the sentence shown to the user.
import { atOnce, pacer, type Pause, type Steps } from "./steps.ts";
import {
  AI_TOTAL_INPUT_MAX_CHARS,
  PROVIDERS,
  SUPPORT_KINDS,
  SUPPORT_SOURCE_MAX_CHARS,
  hasSupportSourceExcerpt,
  isModelText,
} from "./ai-types.ts";
import {
  MAX_ATTRIBUTION_BYTES,
  MAX_CONTRIBUTIONS,
  MAX_CONTRIBUTION_TEXT,
  MAX_MODEL_CHARS,
  MAX_TOKENS,
  blockTokens,
  declaredCredit,
  emptyAttribution,
  movedFrom,
  placeDigits,
  placesWithin,
  tokenBlockTexts,
  tokenCount,
  validateContributionCredits,
  type Attribution,
  type AttributionToken,
  type Contribution,
  type DeclaredContribution,
  type GeneratedContribution,
  type Presentation,
  type StoredGenerationRequest,
} from "./attribution/index.ts";
import { withoutControlCharacters } from "./control-characters.ts";
import { exportAttributedText } from "./disclosure.ts";
import { storedFormatValueError, type FormatValue } from "./document-formats.ts";
import { validateExportPreset } from "./export-presets.ts";
import { instagramCaption } from "./instagram-caption.ts";
import { isLanguageCode, isTextLanguage } from "./languages.ts";
import { newsCitationText, validateNewsSources, visibleNewsSources, type NewsSource } from "./news-provenance.ts";
import { utf8ByteLength } from "./utf8.ts";

export { utf8ByteLength };

export interface DocumentOperation {
  insert: string;
  attributes?: Record<string, FormatValue>;
}

export interface PageLayout {
  width: number;
  height: number;
  top: number;
  right: number;
  bottom: number;
  left: number;
}

export type DocumentOrigin = "imported" | "created";

export interface Document {
  id: string;
  title: string;
  delta: { ops: DocumentOperation[] };
  createdAt: string;
  updatedAt: string;
  origin?: DocumentOrigin;
  pageLayout?: PageLayout;
  language?: string;
  attribution?: Attribution;
  newsSources?: NewsSource[];
}

export interface Workspace {
  version: 1;
  activeId: string;
  documents: Document[];
}

/** What an import needs from its host: fresh document ids and the current time. */
export interface DocumentEnvironment {
  newId(): string;
  now(): string;
}

export type TextExportFormat = "penwise" | "txt";

export const MAX_TEXT = 2_000_000;
export const MAX_OPERATIONS = 50_000;
export const MAX_TITLE = 200;
export const MAX_FILE_BYTES = 8_000_000;
export const MAX_WORKSPACE_BYTES = 32_000_000;
export const MAX_WORKSPACE_DOCUMENTS = 100;
// The back end refuses a stored JSON text of more values than this (the root, every array and
// object, every element and member value), so the page never builds one.
export const MAX_WORKSPACE_VALUES = 1_000_000;
export const MAX_PAGE_DIMENSION = 31_680;
export const MIN_TEXT_AREA = 1_440;
export const NATIVE_DOCUMENT_EXTENSIONS = Object.freeze(["penw", "penwise"] as const);

const DOCUMENT_ID = /^[A-Za-z0-9-]{1,80}$/;
const IDENTIFIER = /^[A-Za-z0-9_-]{1,80}$/;
const REQUEST_IDENTIFIER = /^[A-Za-z0-9_-]{1,100}$/;
const HEX_COLOUR = /^#[0-9a-f]{6}$/i;
const MAX_DATE_CHARS = 64;
const MAX_INSTRUCTION = 4_000;
const MAX_REQUEST_TEXT = 40_000;
const MAX_MODEL_COLORS = 2_000;

const BAD_ID = "Belge kimliği geçersiz.";
const BAD_TITLE = "Belge adı en fazla 200 karakter olabilir.";
const BAD_DATE = "Belge tarihi geçersiz.";
const BAD_LANGUAGE = "Belgenin metin dili geçersiz.";
const BAD_ORIGIN = "Belge kaynağı geçersiz.";
const BAD_CONTENT = "Belge içeriği geçersiz veya çok büyük.";
const NOT_TEXT = "Bu sürüm yalnız metin belgelerini açabilir.";
export const OVER_TEXT_LIMIT = "Belge iki milyon karakter sınırını aşıyor.";
const BAD_FORMAT = "Metin biçimi geçersiz.";
const UNSUPPORTED_FORMAT = "Desteklenmeyen metin biçimi.";
const FORMAT_TOO_LONG = "Metin biçimi çok uzun.";
const BAD_LINK = "Bağlantı adresi geçersiz.";
const BAD_LAYOUT = "Sayfa düzeni geçersiz.";
const BAD_WORKSPACE = "Belge alanı geçersiz.";
const INCONSISTENT_LIST = "Belge listesi tutarsız.";
const WORKSPACE_FULL = "Yerel belge alanı doldu. Belgelerini dosyaya kaydet.";
const BAD_ATTRIBUTION = "AI katkı geçmişi geçersiz veya çok büyük.";
const BAD_CONTRIBUTION = "AI katkı kaydı geçersiz.";
const BAD_DECLARATION = "Kullanıcı beyanı geçersiz.";
const BAD_CORRECTION = "AI düzeltmesinin türü geçersiz.";
const BAD_TOKEN = "AI katkısının metin aralığı geçersiz.";
const BAD_MODEL_COLOURS = "Model renkleri geçersiz.";
const BAD_MODEL_COLOUR = "Model rengi geçersiz.";
const ATTRIBUTION_TOO_LARGE = "AI katkı geçmişi sekiz MB sınırını aşıyor.";
const BAD_REQUEST = "AI katkısının istek kaydı geçersiz.";
const BAD_SUPPORT = "AI katkısının kaynak kaydı geçersiz.";
const REQUEST_TOO_LONG = "AI katkısının istek kaydı çok uzun.";
const FILE_TOO_LARGE = "Dosya bu sürüm için çok büyük.";
const UNREADABLE_FILE = "Penwise dosyası okunamadı.";
const UNSUPPORTED_FILE = "Desteklenmeyen Penwise dosyası.";
const EXPORT_TOO_LARGE = "Belge dosyası sekiz MB sınırını aşıyor. İçeriği birkaç belgeye ayır.";

const FORMAT_ERRORS = {
  "unsupported-format": UNSUPPORTED_FORMAT,
  "unsupported-value": UNSUPPORTED_FORMAT,
  "string-too-long": FORMAT_TOO_LONG,
  "non-finite-number": BAD_FORMAT,
  "unsafe-link": BAD_LINK,
} as const;

const LAYOUT_KEYS = ["width", "height", "top", "right", "bottom", "left"] as const;
const ATTRIBUTION_KEYS = new Set(["version", "contributions", "tokens", "presentation", "disclosure", "modelColors"]);
const CONTRIBUTION_KEYS = new Set([
  "id",
  "model",
  "provider",
  "createdAt",
  "request",
  "text",
  "kind",
  "modelAlias",
  "sourceModels",
  "translationModels",
]);
const TOKEN_KEYS = new Set(["id", "contributionId", "original", "start", "end"]);
const REQUEST_KEYS = new Set([
  "requestId",
  "connectionId",
  "mode",
  "modelId",
  "operation",
  "instruction",
  "text",
  "support",
  "textLanguage",
  "targetLanguage",
]);
const SUPPORT_KEYS = new Set(["kind", "sourceText"]);
const PRESENTATIONS: ReadonlySet<unknown> = new Set<Presentation>(["gray", "color", "footnote"]);
const PROVIDER_IDS: ReadonlySet<unknown> = new Set(PROVIDERS.map((provider) => provider.id));
const STORED_MODES: ReadonlySet<unknown> = new Set(["router", "connector", "brace", "lcm", "direct"]);
const OPERATIONS: ReadonlySet<unknown> = new Set(["proofread", "rewrite", "summarize", "translate", "custom", "support"]);
const NATIVE_EXTENSIONS: ReadonlySet<string> = new Set(NATIVE_DOCUMENT_EXTENSIONS);
const JSON_NAME = /\.json$/i;
const TEXT_NAME_ENDING = /\.(?:txt|md|markdown)$/i;

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function hasOnlyKeys(value: Fields, allowed: ReadonlySet<string>): boolean {
  return Object.keys(value).every((key) => allowed.has(key));
}

function isDateText(value: unknown): value is string {
  return typeof value === "string" && Number.isFinite(Date.parse(value));
}

function isBlank(value: string): boolean {
  return value.trim() === "";
}

function textOf(ops: readonly DocumentOperation[]): string {
  return ops.map((op) => op.insert).join("");
}

export function isNativeDocumentName(name: string): boolean {
  const dot = name.lastIndexOf(".");
  return dot > 0 && NATIVE_EXTENSIONS.has(name.slice(dot + 1).toLowerCase());
}

export function validatePageLayout(value: unknown): PageLayout {
  if (!isRecord(value) || Object.keys(value).length !== LAYOUT_KEYS.length) throw new Error(BAD_LAYOUT);
  for (const key of LAYOUT_KEYS) {
    const side = value[key];
    if (typeof side !== "number" || !Number.isSafeInteger(side) || side < 0 || side > MAX_PAGE_DIMENSION) {
      throw new Error(BAD_LAYOUT);
    }
  }
  const { width, height, top, right, bottom, left } = value as unknown as PageLayout;
  if (width - left - right < MIN_TEXT_AREA || height - top - bottom < MIN_TEXT_AREA) throw new Error(BAD_LAYOUT);
  return { width, height, top, right, bottom, left };
}

export function validateStoredRequest(value: unknown): StoredGenerationRequest {
  if (!isRecord(value) || !hasOnlyKeys(value, REQUEST_KEYS)) throw new Error(BAD_REQUEST);
  const { requestId, connectionId, mode, modelId, operation, instruction, text, support, textLanguage, targetLanguage } =
    value;
  if (
    typeof requestId !== "string" ||
    !REQUEST_IDENTIFIER.test(requestId) ||
    typeof connectionId !== "string" ||
    !REQUEST_IDENTIFIER.test(connectionId) ||
    !STORED_MODES.has(mode) ||
    !OPERATIONS.has(operation) ||
    typeof text !== "string" ||
    text.length > MAX_REQUEST_TEXT ||
    typeof instruction !== "string" ||
    instruction.length > MAX_INSTRUCTION ||
    (operation !== "custom" && isBlank(text)) ||
    (operation === "custom" && isBlank(instruction)) ||
    (modelId !== undefined && !isModelText(modelId, MAX_MODEL_CHARS)) ||
    (mode === "router" ? modelId !== undefined : modelId === undefined) ||
    (textLanguage !== undefined && !isTextLanguage(textLanguage)) ||
    (targetLanguage !== undefined && (!isLanguageCode(targetLanguage) || operation !== "translate"))
  ) {
    throw new Error(BAD_REQUEST);
  }
  let checkedSupport: { kind: string; sourceText: string } | undefined;
  if (operation === "support") {
    if (!isRecord(support) || !hasOnlyKeys(support, SUPPORT_KEYS)) throw new Error(BAD_SUPPORT);
    const { kind, sourceText } = support;
    const supportKind = SUPPORT_KINDS.find((entry) => entry.id === kind);
    if (
      supportKind === undefined ||
      typeof sourceText !== "string" ||
      sourceText.length > SUPPORT_SOURCE_MAX_CHARS ||
      (supportKind.requiresSource && !hasSupportSourceExcerpt(sourceText))
    ) {
      throw new Error(BAD_SUPPORT);
    }
    checkedSupport = { kind: supportKind.id, sourceText };
  } else if (support !== undefined) {
    throw new Error(BAD_SUPPORT);
  }
  if (text.length + instruction.length + (checkedSupport?.sourceText.length ?? 0) > AI_TOTAL_INPUT_MAX_CHARS) {
    throw new Error(REQUEST_TOO_LONG);
  }
  const request = {
    requestId,
    connectionId,
    mode,
    operation,
    instruction,
    text,
  } as StoredGenerationRequest;
  if (modelId !== undefined) request.modelId = modelId as string;
  if (checkedSupport !== undefined) request.support = checkedSupport;
  if (textLanguage !== undefined) request.textLanguage = textLanguage as string;
  if (targetLanguage !== undefined) request.targetLanguage = targetLanguage as string;
  return request;
}

function checkedContribution(value: unknown, seen: ReadonlySet<string>): Contribution {
  if (
    !isRecord(value) ||
    !hasOnlyKeys(value, CONTRIBUTION_KEYS) ||
    typeof value["id"] !== "string" ||
    !IDENTIFIER.test(value["id"]) ||
    seen.has(value["id"]) ||
    typeof value["createdAt"] !== "string" ||
    value["createdAt"].length > MAX_DATE_CHARS ||
    !isDateText(value["createdAt"]) ||
    typeof value["text"] !== "string" ||
    value["text"].length < 1 ||
    value["text"].length > MAX_CONTRIBUTION_TEXT
  ) {
    throw new Error(BAD_CONTRIBUTION);
  }
  const { id, createdAt, text, kind, model, provider, modelAlias } = value;
  if (kind === "declared") {
    const credit = declaredCredit(typeof modelAlias === "string" ? modelAlias : "");
    if (
      value["provider"] !== undefined ||
      value["request"] !== undefined ||
      value["sourceModels"] !== undefined ||
      value["translationModels"] !== undefined ||
      model !== credit.model ||
      modelAlias !== credit.alias
    ) {
      throw new Error(BAD_DECLARATION);
    }
    const declared: DeclaredContribution = { id, kind: "declared", model: credit.model, createdAt, text };
    if (credit.alias !== undefined) declared.modelAlias = credit.alias;
    return declared;
  }
  if (!isModelText(model, MAX_MODEL_CHARS) || !PROVIDER_IDS.has(provider)) throw new Error(BAD_CONTRIBUTION);
  const request = validateStoredRequest(value["request"]);
  const credits = validateContributionCredits(value);
  if (kind !== undefined && (kind !== "correction" || request.operation !== "proofread")) {
    throw new Error(BAD_CORRECTION);
  }
  const generated: GeneratedContribution = {
    id,
    model,
    provider: provider as GeneratedContribution["provider"],
    createdAt,
    text,
    request,
  };
  if (kind === "correction") generated.kind = "correction";
  return { ...generated, ...credits };
}

function checkedToken(
  value: unknown,
  seen: ReadonlySet<string>,
  contributions: ReadonlySet<string>,
  textLength: number,
): AttributionToken {
  if (!isRecord(value) || !hasOnlyKeys(value, TOKEN_KEYS)) throw new Error(BAD_TOKEN);
  const { id, contributionId, original, start, end } = value;
  if (
    typeof id !== "string" ||
    !IDENTIFIER.test(id) ||
    seen.has(id) ||
    typeof contributionId !== "string" ||
    !contributions.has(contributionId) ||
    typeof original !== "string" ||
    original.length < 1 ||
    original.length > MAX_CONTRIBUTION_TEXT ||
    typeof start !== "number" ||
    typeof end !== "number" ||
    !Number.isSafeInteger(start) ||
    !Number.isSafeInteger(end) ||
    start < 0 ||
    start > end ||
    end > textLength
  ) {
    throw new Error(BAD_TOKEN);
  }
  return { id, contributionId, original, start, end };
}

function checkedModelColors(value: unknown, credited: ReadonlySet<string>): Record<string, string> {
  if (!isRecord(value) || Object.keys(value).length > MAX_MODEL_COLORS) throw new Error(BAD_MODEL_COLOURS);
  // Without a prototype a model named like an inherited member ("__proto__") stays a plain entry.
  const colours: Record<string, string> = Object.create(null) as Record<string, string>;
  for (const [model, colour] of Object.entries(value)) {
    if (!credited.has(model) || typeof colour !== "string" || !HEX_COLOUR.test(colour)) {
      throw new Error(BAD_MODEL_COLOUR);
    }
    colours[model] = colour;
  }
  return colours;
}

export function validateAttribution(value: unknown, textLength: number): Attribution {
  return atOnce(attributionRecordChecks(value, textLength)).record;
}

/**
 * Checks that stop between their steps (a `yield`) so that a store can let the page's other
 * tasks, keys among them, run meanwhile; they throw the same sentence at the same check either way.
 */
type Checks<T> = Steps<T>;

// How many tokens or operations are checked in one step.
const CHECKS_PER_STEP = 1_024;

/**
 * A record's tokens and their number; undefined when they are not a list. A record the attribution
 * engine made hands them out from its blocks, without building its plain list at once.
 */
function listedTokens(value: Fields): { count: number; tokens: Iterable<unknown> } | undefined {
  const blocks = blockTokens(value);
  if (blocks !== undefined) return blocks;
  const tokens = value["tokens"];
  return Array.isArray(tokens) ? { count: tokens.length, tokens } : undefined;
}

/** The checked record and the byte length of its JSON. */
function* attributionRecordChecks(value: unknown, textLength: number): Checks<{ record: Attribution; bytes: number }> {
  const listed = isRecord(value) ? listedTokens(value) : undefined;
  if (
    !isRecord(value) ||
    !hasOnlyKeys(value, ATTRIBUTION_KEYS) ||
    value["version"] !== 1 ||
    !Array.isArray(value["contributions"]) ||
    value["contributions"].length > MAX_CONTRIBUTIONS ||
    listed === undefined ||
    listed.count > MAX_TOKENS ||
    !PRESENTATIONS.has(value["presentation"]) ||
    typeof value["disclosure"] !== "boolean"
  ) {
    throw new Error(BAD_ATTRIBUTION);
  }
  const contributionIds = new Set<string>();
  const credited = new Set<string>();
  const contributions = (value["contributions"] as unknown[]).map((entry) => {
    const contribution = checkedContribution(entry, contributionIds);
    contributionIds.add(contribution.id);
    credited.add(contribution.model);
    if (contribution.kind !== "declared") {
      for (const credit of contribution.sourceModels ?? []) credited.add(credit.model);
      for (const credit of contribution.translationModels ?? []) credited.add(credit.model);
    }
    return contribution;
  });
  const tokenIds = new Set<string>();
  const tokens: AttributionToken[] = [];
  // The record's JSON is that of its other members around each token's JSON and the commas
  // between them: it is counted a token at a time, within the steps.
  let tokenBytes = 0;
  for (const entry of listed.tokens) {
    const token = checkedToken(entry, tokenIds, contributionIds, textLength);
    tokenIds.add(token.id);
    tokens.push(token);
    tokenBytes += utf8ByteLength(JSON.stringify(token)) + 1;
    if (tokens.length % CHECKS_PER_STEP === 0) yield;
  }
  const record: Attribution = {
    version: 1,
    contributions,
    tokens,
    presentation: value["presentation"] as Presentation,
    disclosure: value["disclosure"],
  };
  if (value["modelColors"] !== undefined) record.modelColors = checkedModelColors(value["modelColors"], credited);
  const bytes = utf8ByteLength(JSON.stringify({ ...record, tokens: [] })) + Math.max(0, tokenBytes - 1);
  if (bytes > MAX_ATTRIBUTION_BYTES) throw new Error(ATTRIBUTION_TOO_LARGE);
  return { record, bytes };
}

function checkedOperation(value: unknown): DocumentOperation {
  if (!isRecord(value) || typeof value["insert"] !== "string") throw new Error(NOT_TEXT);
  const operation: DocumentOperation = { insert: value["insert"] };
  const attributes = value["attributes"];
  if (attributes === undefined) return operation;
  if (!isRecord(attributes)) throw new Error(BAD_FORMAT);
  const checked: Record<string, FormatValue> = {};
  for (const [name, format] of Object.entries(attributes)) {
    const error = storedFormatValueError(name, format);
    if (error !== undefined) throw new Error(FORMAT_ERRORS[error]);
    checked[name] = format as FormatValue;
  }
  operation.attributes = checked;
  return operation;
}

/**
 * Checked copies of the deltas and attribution records one caller has had accepted before. The
 * page stores the whole workspace after every pause in typing while only the document being
 * edited has changed; its deltas and records are never changed in place, only replaced, so one
 * accepted before is accepted again as long as it is the same object (and, for a record, lies in
 * a text of the same length). Only a caller that keeps to that may pass one.
 *
 * A keystroke replaces the record of the document being edited with one whose tokens only moved
 * (`movedFrom`): once one record moved from the same plain record has been accepted, the ids,
 * contributions and originals of the next are accepted with it, and only its places and its
 * size, which the places' digits change, are checked again.
 */
export interface CheckedRecords {
  contents: WeakMap<object, { ops: DocumentOperation[]; textLength: number }>;
  attributions: WeakMap<object, { textLength: number; record: Attribution }>;
  /** For a plain record: the bytes of an accepted record moved from it, apart from its places. */
  moved: WeakMap<object, number>;
  /** Each document's stored text as the last store wrote it, by id (see `storedWorkspacePieces`). */
  documents: Map<string, StoredDocument>;
}

interface StoredDocument {
  /** The fields of the document the text was made of. */
  source: Fields;
  /** The text in pieces (see `PieceWriter`). */
  pieces: readonly string[];
  bytes: number;
  /** The values within the document, as the back end counts them, the document not included. */
  values: number;
}

export function checkedRecords(): CheckedRecords {
  return { contents: new WeakMap(), attributions: new WeakMap(), moved: new WeakMap(), documents: new Map() };
}

function* contentChecks(delta: unknown, reuse: CheckedRecords | undefined): Checks<{ ops: DocumentOperation[]; textLength: number }> {
  if (!isRecord(delta) || !Array.isArray(delta["ops"]) || delta["ops"].length > MAX_OPERATIONS) {
    throw new Error(BAD_CONTENT);
  }
  const known = reuse?.contents.get(delta);
  if (known !== undefined) return known;
  let textLength = 0;
  const ops: DocumentOperation[] = [];
  for (const entry of delta["ops"] as unknown[]) {
    const operation = checkedOperation(entry);
    textLength += operation.insert.length;
    if (textLength > MAX_TEXT) throw new Error(OVER_TEXT_LIMIT);
    ops.push(operation);
    if (ops.length % CHECKS_PER_STEP === 0) yield;
  }
  const checked = { ops, textLength };
  reuse?.contents.set(delta, checked);
  return checked;
}

function* attributionChecks(value: unknown, textLength: number, reuse: CheckedRecords | undefined): Checks<Attribution> {
  if (reuse === undefined || !isRecord(value)) return (yield* attributionRecordChecks(value, textLength)).record;
  const known = reuse.attributions.get(value);
  if (known !== undefined && known.textLength === textLength) return known.record;
  const moved = value as unknown as Attribution;
  const origin = movedFrom(moved) ?? value;
  const rest = reuse.moved.get(origin);
  if (rest !== undefined && placesWithin(moved, textLength) && rest + placeDigits(moved) <= MAX_ATTRIBUTION_BYTES) {
    reuse.attributions.set(value, { textLength, record: moved });
    return moved;
  }
  const { record, bytes } = yield* attributionRecordChecks(value, textLength);
  const placeless = bytes - placeDigits(record);
  // The checked record too: a caller that keeps it (the workspace as it is read) edits it next.
  for (const accepted of [value, record]) reuse.attributions.set(accepted, { textLength, record });
  reuse.moved.set(origin, placeless);
  reuse.moved.set(record, placeless);
  return record;
}

export function validateDocument(value: unknown, reuse?: CheckedRecords): Document {
  return atOnce(documentChecks(value, reuse));
}

function* documentChecks(value: unknown, reuse: CheckedRecords | undefined): Checks<Document> {
  if (!isRecord(value) || typeof value["id"] !== "string" || !DOCUMENT_ID.test(value["id"])) throw new Error(BAD_ID);
  const { id, title, createdAt, updatedAt, language, origin, delta } = value;
  if (typeof title !== "string" || title.length > MAX_TITLE) throw new Error(BAD_TITLE);
  if (!isDateText(createdAt) || !isDateText(updatedAt)) throw new Error(BAD_DATE);
  if (language !== undefined && !isTextLanguage(language)) throw new Error(BAD_LANGUAGE);
  if (origin !== undefined && origin !== "imported" && origin !== "created") throw new Error(BAD_ORIGIN);
  const content = yield* contentChecks(delta, reuse);
  const { ops, textLength } = content;
  const document: Document = { id, title, delta: { ops }, createdAt, updatedAt };
  reuse?.contents.set(document.delta, content);
  if (origin !== undefined) document.origin = origin;
  if (value["pageLayout"] !== undefined) document.pageLayout = validatePageLayout(value["pageLayout"]);
  if (language !== undefined) document.language = language;
  if (value["attribution"] !== undefined) document.attribution = yield* attributionChecks(value["attribution"], textLength, reuse);
  if (value["newsSources"] !== undefined) document.newsSources = validateNewsSources(value["newsSources"]);
  return document;
}

// Counts as the back end does: the root, then every array element and object member value;
// stops once the count passes `limit`.
function valueCount(root: unknown, limit = Infinity): number {
  let count = 1;
  if (typeof root !== "object" || root === null) return count;
  const pending: object[] = [root];
  for (let value = pending.pop(); value !== undefined; value = pending.pop()) {
    const children: unknown[] = Array.isArray(value) ? value : Object.values(value);
    count += children.length;
    if (count > limit) return count;
    for (const child of children) {
      if (typeof child === "object" && child !== null) pending.push(child);
    }
  }
  return count;
}

/** The values within `value` as the back end counts them, `value` itself not included. */
function valuesWithin(value: unknown): number {
  return valueCount(value) - 1;
}

/**
 * Whether two documents hold the same values in the same fields. Their deltas and records are
 * never changed in place, only replaced, so this is the same as equal contents.
 */
export function sameFields(doc: object, other: object): boolean {
  const keys = new Set([...Object.keys(doc), ...Object.keys(other)]);
  return [...keys].every((key) => Object.is((doc as Fields)[key], (other as Fields)[key]));
}

function workspaceList(value: unknown): { activeId: string; documents: unknown[] } {
  if (
    !isRecord(value) ||
    value["version"] !== 1 ||
    !Array.isArray(value["documents"]) ||
    value["documents"].length > MAX_WORKSPACE_DOCUMENTS ||
    typeof value["activeId"] !== "string"
  ) {
    throw new Error(BAD_WORKSPACE);
  }
  return { activeId: value["activeId"], documents: value["documents"] as unknown[] };
}

function checkIds(ids: readonly string[], activeId: string): void {
  const distinct = new Set(ids);
  if (distinct.size !== ids.length || (ids.length > 0 && !distinct.has(activeId))) throw new Error(INCONSISTENT_LIST);
}

/**
 * The checked workspace. With `reuse`, what it accepts is noted there, so that the first store
 * after the workspace is read does not check again the documents and records it holds.
 */
export function validateWorkspace(value: unknown, reuse?: CheckedRecords): Workspace {
  const { activeId, documents: list } = workspaceList(value);
  const documents = list.map((document) => validateDocument(document, reuse));
  checkIds(
    documents.map((document) => document.id),
    activeId,
  );
  const workspace: Workspace = { version: 1, activeId, documents };
  if (valueCount(workspace, MAX_WORKSPACE_VALUES) > MAX_WORKSPACE_VALUES) throw new Error(WORKSPACE_FULL);
  if (utf8ByteLength(JSON.stringify(workspace)) > MAX_WORKSPACE_BYTES) throw new Error(WORKSPACE_FULL);
  return workspace;
}

/**
 * The JSON text of the checked workspace, as it is stored, in pieces whose joined text is
 * JSON.stringify of the workspace that `validateWorkspace` answers. A store after a pause in
 * typing finds all documents but one as the last store left them, so each document's pieces are
 * kept (see `CheckedRecords`) and only a changed document is checked and written again, in steps
 * between which `pause` lets keys through; the pieces of its unchanged stretches come out as they
 * were (see `PieceWriter`).
 */
export async function storedWorkspacePieces(value: unknown, reuse: CheckedRecords, pause: Pause): Promise<string[]> {
  const { activeId, documents } = workspaceList(value);
  const step = pacer(pause);
  const stored: StoredDocument[] = [];
  for (const document of documents) stored.push(await storedDocument(document, reuse, step));
  checkIds(
    stored.map((entry) => entry.source["id"] as string),
    activeId,
  );
  // The root, its three members and the documents, then what lies within each document.
  const values = stored.reduce((sum, entry) => sum + entry.values, 4 + stored.length);
  if (values > MAX_WORKSPACE_VALUES) throw new Error(WORKSPACE_FULL);
  const head = `{"version":1,"activeId":${JSON.stringify(activeId)},"documents":[`;
  const bytes = stored.reduce((sum, entry) => sum + entry.bytes + 1, utf8ByteLength(head) + 1);
  if (bytes > MAX_WORKSPACE_BYTES) throw new Error(WORKSPACE_FULL);
  // Only the documents of this store are kept: a deleted document's text goes with it.
  reuse.documents.clear();
  const pieces = [head];
  stored.forEach((entry, index) => {
    reuse.documents.set(entry.source["id"] as string, entry);
    if (index > 0) pieces.push(",");
    pieces.push(...entry.pieces);
  });
  pieces.push("]}");
  return pieces;
}

// A piece ends after the first line break written in JSON ("\\n") once it holds this many
// units, or without one at four times as many.
const PIECE_LENGTH = 16_384;

/**
 * A document's text in pieces that stay the same from one store to the next where the document
 * did: an edit changes the piece it falls in, and the cuts after it find the same line breaks as
 * before. A text that is kept between stores (a block of tokens) is a piece of its own.
 */
class PieceWriter {
  readonly pieces: string[] = [];
  bytes = 0;
  private current = "";
  // How far `current` was searched for a line break without finding one.
  private searched = 0;

  add(text: string): void {
    this.bytes += utf8ByteLength(text);
    this.current += text;
    if (this.current.length < PIECE_LENGTH) return;
    // Pieces are cut off one text by index: cutting `current` again and again would copy its
    // rest at every cut.
    const whole = this.current;
    let from = 0;
    for (let at = this.cutAt(whole, from); at !== -1; at = this.cutAt(whole, from)) {
      this.pieces.push(whole.slice(from, at));
      from = at;
    }
    this.current = whole.slice(from);
  }

  whole(text: string): void {
    this.end();
    this.bytes += utf8ByteLength(text);
    this.pieces.push(text);
  }

  end(): readonly string[] {
    if (this.current !== "") this.pieces.push(this.current);
    this.current = "";
    this.searched = 0;
    return this.pieces;
  }

  // Where the piece that begins at `from` ends, or -1 while it may still grow.
  private cutAt(text: string, from: number): number {
    const longest = from + 4 * PIECE_LENGTH;
    if (text.length - from < PIECE_LENGTH) return -1;
    const found = text.indexOf("\\n", from + Math.max(this.searched, PIECE_LENGTH - 2));
    if (found !== -1 && found + 2 <= longest) {
      this.searched = 0;
      return found + 2;
    }
    if (text.length < longest) {
      this.searched = Math.max(0, text.length - from - 1);
      return -1;
    }
    this.searched = 0;
    // A character outside the Basic Multilingual Plane stays whole.
    const code = text.charCodeAt(longest - 1);
    return code >= 0xd800 && code <= 0xdbff ? longest - 1 : longest;
  }
}

async function storedDocument(value: unknown, reuse: CheckedRecords, step: () => Promise<void>): Promise<StoredDocument> {
  const known = isRecord(value) && typeof value["id"] === "string" ? reuse.documents.get(value["id"]) : undefined;
  if (known !== undefined && sameFields(value as Fields, known.source)) return known;
  const checks = documentChecks(value, reuse);
  let checked = checks.next();
  for (; checked.done !== true; checked = checks.next()) await step();
  const document = checked.value;
  const writer = new PieceWriter();
  const add = (piece: string) => writer.add(piece);
  let values = 0;
  let separator = "{";
  for (const [key, member] of Object.entries(document) as [keyof Document, unknown][]) {
    add(`${separator}${JSON.stringify(key)}:`);
    separator = ",";
    values += 1;
    if (key === "delta") {
      values += await addOperations(document.delta.ops, add, step);
    } else if (key === "attribution") {
      values += await addAttribution(member as Attribution, writer, step);
    } else {
      add(JSON.stringify(member));
      values += valuesWithin(member);
    }
    await step();
  }
  add("}");
  return { source: { ...(value as Fields) }, pieces: writer.end(), bytes: writer.bytes, values };
}

// How many operations are written at once, and how many units of one insert.
const OPERATIONS_PER_PIECE = 2_048;
const UNITS_PER_STEP = 131_072;

/** Adds `{"ops":[…]}`; answers the values within it. */
async function addOperations(ops: readonly DocumentOperation[], add: (piece: string) => void, step: () => Promise<void>): Promise<number> {
  add('{"ops":[');
  let values = 1 + ops.length;
  let separator = "";
  let batch: DocumentOperation[] = [];
  const flush = async () => {
    if (batch.length === 0) return;
    const text = JSON.stringify(batch);
    add(`${separator}${text.slice(1, -1)}`);
    separator = ",";
    batch = [];
    await step();
  };
  for (const op of ops) {
    values += valuesWithin(op);
    if (typeof op.insert !== "string" || op.insert.length <= UNITS_PER_STEP) {
      batch.push(op);
      if (batch.length === OPERATIONS_PER_PIECE) await flush();
      continue;
    }
    await flush();
    add(separator);
    separator = ",";
    await addLongOperation(op, add, step);
  }
  await flush();
  add("]}");
  return values;
}

/** Adds JSON.stringify(op) of an operation with a long insert, the insert a part at a time. */
async function addLongOperation(op: DocumentOperation, add: (piece: string) => void, step: () => Promise<void>): Promise<void> {
  let separator = "{";
  for (const [key, member] of Object.entries(op)) {
    if (member === undefined) continue;
    add(`${separator}${JSON.stringify(key)}:`);
    separator = ",";
    if (key !== "insert") {
      add(JSON.stringify(member));
      continue;
    }
    const insert = member as string;
    add('"');
    for (let from = 0; from < insert.length; ) {
      let to = Math.min(insert.length, from + UNITS_PER_STEP);
      // A character outside the Basic Multilingual Plane is escaped whole or not at all.
      if (to < insert.length && isSurrogatePair(insert, to - 1)) to += 1;
      add(JSON.stringify(insert.slice(from, to)).slice(1, -1));
      from = to;
      await step();
    }
    add('"');
  }
  add("}");
}

/** Adds the record's text, its tokens a block at a time; answers the values within it. */
async function addAttribution(record: Attribution, writer: PieceWriter, step: () => Promise<void>): Promise<number> {
  const add = (piece: string) => writer.add(piece);
  let values = 0;
  let separator = "{";
  for (const key of Object.keys(record) as (keyof Attribution)[]) {
    if (key !== "tokens" && record[key] === undefined) continue;
    add(`${separator}${JSON.stringify(key)}:`);
    separator = ",";
    values += 1;
    if (key === "tokens") {
      add("[");
      let first = true;
      for (const block of tokenBlockTexts(record)) {
        if (block === "") continue;
        if (!first) add(",");
        writer.whole(block);
        first = false;
        await step();
      }
      add("]");
      // Each token is an object of five plain members.
      values += 6 * tokenCount(record);
    } else {
      add(JSON.stringify(record[key]));
      values += valuesWithin(record[key]);
    }
  }
  add("}");
  return values;
}


function isSurrogatePair(text: string, index: number): boolean {
  const high = text.charCodeAt(index);
  const low = text.charCodeAt(index + 1);
  return high >= 0xd800 && high <= 0xdbff && low >= 0xdc00 && low <= 0xdfff;
}

// Half of a character would make the stored workspace unreadable JSON for the back end.
function cutTitle(title: string): string {
  return title.slice(0, isSurrogatePair(title, MAX_TITLE - 1) ? MAX_TITLE - 1 : MAX_TITLE);
}

function plainTextTitle(name: string): string {
  return cutTitle(name.replace(TEXT_NAME_ENDING, ""));
}

/** The title of a document imported from a Word file: the file name without its folders and ".docx". */
export function docxTitle(fileName: string): string {
  const base = fileName.slice(Math.max(fileName.lastIndexOf("/"), fileName.lastIndexOf("\\")) + 1);
  return cutTitle(base.replace(/\.docx$/i, ""));
}

export function importDocument(contents: string, name: string, environment: DocumentEnvironment): Document {
  if (utf8ByteLength(contents) > MAX_FILE_BYTES) throw new Error(FILE_TOO_LARGE);
  if (isNativeDocumentName(name) || JSON_NAME.test(name)) {
    let file: unknown;
    try {
      file = JSON.parse(contents);
    } catch {
      throw new Error(UNREADABLE_FILE);
    }
    if (!isRecord(file) || file["format"] !== "penwise-document" || file["version"] !== 1) {
      throw new Error(UNSUPPORTED_FILE);
    }
    // The file's own id is checked too, although the document gets a new one.
    return { ...validateDocument(file["document"]), id: environment.newId() };
  }
  let text = withoutControlCharacters(contents);
  if (!text.endsWith("\n")) text += "\n";
  const now = environment.now();
  return validateDocument({
    id: environment.newId(),
    title: plainTextTitle(name),
    delta: { ops: [{ insert: text }] },
    createdAt: now,
    updatedAt: now,
    origin: "imported",
    attribution: emptyAttribution(),
  });
}

function plainTextExport(document: Document): string {
  const text = textOf(document.delta.ops);
  const body = document.attribution ? exportAttributedText(text, document.attribution, document.origin) : text;
  const sources = visibleNewsSources(document);
  if (sources.length === 0) return body;
  const lines = sources.map((source) => `${newsCitationText(source)} — ${source.sourceUrl}`);
  return `${body.replace(/\n+$/, "")}\n\nHaber kaynakları\n${lines.join("\n")}\n`;
}

/** The text of a native file or a plain-text export; the "instagram" preset gives the caption. */
export function exportDocument(value: unknown, format: TextExportFormat, preset?: string): string {
  const document = validateDocument(value);
  if (validateExportPreset(preset, format)?.id === "instagram") return instagramCaption(document);
  if (format === "txt") return plainTextExport(document);
  const file = `${JSON.stringify({ format: "penwise-document", version: 1, document }, null, 2)}\n`;
  if (utf8ByteLength(file) > MAX_FILE_BYTES) throw new Error(EXPORT_TOO_LARGE);
  return file;
}
