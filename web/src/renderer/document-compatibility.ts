// Opens a document for editing only when the editor shows it exactly as stored. Otherwise the
// editor's own normalisation would rewrite the stored formats at the next keystroke, so the
// plain text is shown read-only instead and the stored document stays as it is.
import type Quill from "quill";

import type { DocumentOperation } from "../model/document-codec.ts";
import { DOCUMENT_FORMAT_NAMES, isDocumentFormatName, isEditableFormatValue } from "../model/document-formats.ts";

/** A stretch of text with one set of formats; `attributes` is the formats' signature. */
interface TextRun {
  text: string;
  attributes: string;
}

export function isEditableDocumentDelta(delta: unknown): boolean {
  return textRuns(delta) !== undefined;
}

/** True when both deltas hold the same text with the same formats at every position. */
export function assessDocumentCompatibility(stored: unknown, rendered: unknown): boolean {
  const left = textRuns(stored);
  const right = textRuns(rendered);
  if (left === undefined || right === undefined) return false;

  let i = 0;
  let j = 0;
  let leftOffset = 0;
  let rightOffset = 0;
  while (i < left.length && j < right.length) {
    const a = left[i]!;
    const b = right[j]!;
    if (a.attributes !== b.attributes) return false;
    const common = Math.min(a.text.length - leftOffset, b.text.length - rightOffset);
    if (a.text.slice(leftOffset, leftOffset + common) !== b.text.slice(rightOffset, rightOffset + common)) return false;
    leftOffset += common;
    rightOffset += common;
    if (leftOffset === a.text.length) {
      i += 1;
      leftOffset = 0;
    }
    if (rightOffset === b.text.length) {
      j += 1;
      rightOffset = 0;
    }
  }
  return i === left.length && j === right.length;
}

/**
 * Shows the stored content in the editor, without a change event. True when it is shown
 * faithfully and may be edited; false when the editor shows its plain text instead.
 */
export function loadDocumentProjection(editor: Quill, stored: { ops: readonly DocumentOperation[] }): boolean {
  const plainText = stored.ops.map((op) => op.insert).join("");
  let compatible = false;
  // Out of the page while its lines are replaced: the browser then tears down and lays out the
  // old and new lines once, not once per line.
  const root = editor.root;
  const place = root.parentNode;
  const next = root.nextSibling;
  root.remove();
  try {
    if (isEditableDocumentDelta(stored)) {
      const ops = stored.ops.map((op) =>
        op.attributes === undefined ? { insert: op.insert } : { insert: op.insert, attributes: { ...op.attributes } },
      );
      editor.setContents(ops, "silent");
      compatible = assessDocumentCompatibility(stored, editor.getContents());
    }
  } catch {
    compatible = false;
  }
  try {
    if (!compatible) editor.setText(plainText, "silent");
  } finally {
    place?.insertBefore(root, next);
  }
  return compatible;
}

function textRuns(delta: unknown): TextRun[] | undefined {
  try {
    if (typeof delta !== "object" || delta === null || Array.isArray(delta)) return undefined;
    const ops: unknown = (delta as { ops?: unknown }).ops;
    if (!Array.isArray(ops)) return undefined;
    const runs: TextRun[] = [];
    for (const op of ops) {
      if (!isPlainObject(op)) return undefined;
      if (!Reflect.ownKeys(op).every((key) => key === "insert" || key === "attributes")) return undefined;
      const insert = op["insert"];
      if (typeof insert !== "string") return undefined;
      const attributes = Object.hasOwn(op, "attributes") ? signature(op["attributes"]) : "[]";
      if (attributes === undefined) return undefined;
      if (insert !== "") runs.push({ text: insert, attributes });
    }
    return runs;
  } catch {
    return undefined;
  }
}

/** The formats in the order of the format list, so the order they were written in does not count. */
function signature(attributes: unknown): string | undefined {
  if (!isPlainObject(attributes)) return undefined;
  const values = new Map<string, unknown>();
  for (const key of Reflect.ownKeys(attributes)) {
    if (!isDocumentFormatName(key)) return undefined;
    const value = attributes[key];
    if (!isEditableFormatValue(key, value)) return undefined;
    values.set(key, value);
  }
  return JSON.stringify(DOCUMENT_FORMAT_NAMES.filter((name) => values.has(name)).map((name) => [name, values.get(name)]));
}

function isPlainObject(value: unknown): value is Record<PropertyKey, unknown> {
  if (typeof value !== "object" || value === null) return false;
  const prototype: unknown = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}
