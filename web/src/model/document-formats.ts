// The closed set of text formats a document may carry: their names, whether each formats
// characters or whole lines, the rule every stored value must pass, and the values the editor
// can edit. Stored values that pass the rule but are not editable stay in the record untouched.

export const DOCUMENT_FORMAT_NAMES = [
  "bold",
  "italic",
  "underline",
  "strike",
  "blockquote",
  "header",
  "list",
  "align",
  "indent",
  "link",
  "size",
  "font",
  "color",
  "background",
  "code",
  "code-block",
  "script",
  "direction",
  "page-break",
] as const;

export type DocumentFormatName = (typeof DOCUMENT_FORMAT_NAMES)[number];
export type FormatScope = "inline" | "block";
export type FormatValue = string | number | boolean;
export type StoredFormatValueError =
  | "unsupported-format"
  | "unsupported-value"
  | "string-too-long"
  | "non-finite-number"
  | "unsafe-link";

export const FORMAT_SCOPES: Readonly<Record<DocumentFormatName, FormatScope>> = Object.freeze({
  bold: "inline",
  italic: "inline",
  underline: "inline",
  strike: "inline",
  blockquote: "block",
  header: "block",
  list: "block",
  align: "block",
  indent: "block",
  link: "inline",
  size: "inline",
  font: "inline",
  color: "inline",
  background: "inline",
  code: "inline",
  "code-block": "block",
  script: "inline",
  direction: "block",
  "page-break": "block",
});

export const FONT_VALUES = Object.freeze(["serif", "monospace"] as const);
export const SIZE_VALUES = Object.freeze(["small", "large", "huge"] as const);
export const ALIGN_VALUES = Object.freeze(["right", "center", "justify"] as const);
export const INDENT_VALUES = Object.freeze([1, 2, 3, 4, 5, 6, 7, 8] as const);
export const HEADER_VALUES = Object.freeze([1, 2, 3, 4, 5, 6] as const);
export const LIST_VALUES = Object.freeze(["ordered", "bullet", "checked", "unchecked"] as const);
export const SCRIPT_VALUES = Object.freeze(["sub", "super"] as const);

export const FORMAT_UI_VALUES = Object.freeze({
  font: FONT_VALUES,
  size: SIZE_VALUES,
  align: ALIGN_VALUES,
  indent: INDENT_VALUES,
  header: HEADER_VALUES,
  list: LIST_VALUES,
  script: SCRIPT_VALUES,
});

const MAX_FORMAT_TEXT = 2_048;
const NAMES: ReadonlySet<string> = new Set(DOCUMENT_FORMAT_NAMES);
const SAFE_LINK = /^(?:https?:\/\/|mailto:)/i;
const HEX_COLOUR = /^#[0-9a-f]{6}$/i;

export function isDocumentFormatName(value: unknown): value is DocumentFormatName {
  return typeof value === "string" && NAMES.has(value);
}

export function storedFormatValueError(name: string, value: unknown): StoredFormatValueError | undefined {
  if (!NAMES.has(name)) return "unsupported-format";
  if (typeof value !== "string" && typeof value !== "number" && typeof value !== "boolean") return "unsupported-value";
  if (typeof value === "string" && value.length > MAX_FORMAT_TEXT) return "string-too-long";
  if (typeof value === "number" && !Number.isFinite(value)) return "non-finite-number";
  if (name === "link" && (typeof value !== "string" || !SAFE_LINK.test(value))) return "unsafe-link";
  return undefined;
}

export function isStoredFormatValue(name: string, value: unknown): value is FormatValue {
  return storedFormatValueError(name, value) === undefined;
}

// Membership compares type and value exactly: the header level "2" as a text is not editable.
function oneOf(values: readonly (string | number)[], value: FormatValue): boolean {
  return values.includes(value as string | number);
}

export function isEditableFormatValue(name: string, value: unknown): boolean {
  if (!isStoredFormatValue(name, value)) return false;
  switch (name as DocumentFormatName) {
    case "bold":
    case "italic":
    case "underline":
    case "strike":
    case "blockquote":
    case "code":
      return value === true;
    case "header":
      return oneOf(HEADER_VALUES, value);
    case "list":
      return oneOf(LIST_VALUES, value);
    case "align":
      return oneOf(ALIGN_VALUES, value);
    case "indent":
      return oneOf(INDENT_VALUES, value);
    case "link":
      return true;
    case "size":
      return oneOf(SIZE_VALUES, value);
    case "font":
      return oneOf(FONT_VALUES, value);
    case "color":
    case "background":
      return typeof value === "string" && HEX_COLOUR.test(value);
    case "code-block":
      return value === "plain" || value === true;
    case "script":
      return oneOf(SCRIPT_VALUES, value);
    case "direction":
      return value === "rtl";
    case "page-break":
      return value === "before";
  }
}
