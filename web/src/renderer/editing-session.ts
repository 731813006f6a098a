// The active document as it is edited, without the page or the editor: each change of the
// editor's contents is read once into its edits, and from that one reading the document's plain
// text, its counts, its attribution record and its stored contents follow.
import type { Op } from "quill";

import {
  emptyAttribution,
  reconcileAttribution,
  type Attribution,
  type AttributionToken,
  type ChangeDelta,
  type Contribution,
  type DeltaOperation,
  type ReadableText,
} from "../model/attribution/index.ts";
import type { Document, DocumentOperation } from "../model/document-codec.ts";
import { MAX_DOCUMENT_LINES } from "../model/print-document.ts";
import { EditorText, textEdits, type TextEdit } from "./editor/editor-text.ts";
import { fewestOperations } from "./editor/fewest-operations.ts";
import type { PendingAttribution } from "./editor/attribution-history.ts";

export const MAX_TEXT_LENGTH = 2_000_000;
export const MAX_DOCUMENT_OPERATIONS = 50_000;
export { MAX_DOCUMENT_LINES };

const LINK_REFUSED = "Bağlantı adresi https://, http:// veya mailto: ile başlamalı.";
export const CHANGE_REFUSED =
  "Belge yalnızca metin içerebilir ve 2 milyon karakteri aşamaz. Çok yoğun biçimlendirmeyi de azaltmayı deneyebilirsin.";
const HALF_PAIR_REFUSED = "Metin geçersiz bir Unicode karakteri içeriyor.";
export const TOO_MANY_LINES = "Belge en fazla 50.000 satır içerebilir; hiçbir şey değiştirilmedi. Metni birkaç belgeye bölebilirsin.";
const ALLOWED_LINK = /^(?:https:\/\/|http:\/\/|mailto:)/i;

// No change is known between two texts: the attribution engine finds the span that differs.
const UNKNOWN_CHANGE: ChangeDelta = { ops: [] };

export interface TextCounts {
  words: number;
  characters: number;
}

/** Words are the pieces of the trimmed text between runs of white space; characters are code points. */
export function textCounts(text: string): TextCounts {
  return countsBetween(text, 0, text.length);
}

// Each unit's share depends only on itself and the unit before it: a character unless it is the
// low half of a pair, a word when it starts a run of non-space units.
function countsBetween(text: ReadableText, from: number, to: number): TextCounts {
  let words = 0;
  let characters = 0;
  let previous = from > 0 ? text.charCodeAt(from - 1) : 0x20;
  for (let i = from; i < to; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0xdc00 || unit > 0xdfff || i === 0 || !isHighSurrogate(previous)) characters += 1;
    if (!isSpace(unit) && (i === 0 || isSpace(previous))) words += 1;
    previous = unit;
  }
  return { words, characters };
}

/**
 * The counts of `newText` from those of `oldText` when `edits` made it: with one edit only the
 * edited units and the one after them can count differently. Several edits are counted anew.
 */
export function countsAfterEdits(counts: TextCounts, oldText: ReadableText, newText: ReadableText, edits: readonly TextEdit[]): TextCounts {
  if (edits.length === 0) return counts;
  if (edits.length > 1) return textCounts(newText.toString());
  const edit = edits[0]!;
  const before = countsBetween(oldText, edit.start, Math.min(oldText.length, edit.end + 1));
  const after = countsBetween(newText, edit.start, Math.min(newText.length, edit.start + edit.insert.length + 1));
  return {
    words: counts.words - before.words + after.words,
    characters: counts.characters - before.characters + after.characters,
  };
}

/** The line feeds of `text` from `from` to `to`: each ends one line of the document. */
export function lineBreaks(text: ReadableText, from = 0, to = text.length): number {
  let breaks = 0;
  for (let i = from; i < to; i += 1) {
    if (text.charCodeAt(i) === 0x0a) breaks += 1;
  }
  return breaks;
}

/** The lines of a stored document's content. */
export function documentLines(ops: readonly DocumentOperation[]): number {
  return ops.reduce((lines, op) => lines + lineBreaks(op.insert), 0);
}

/** How many lines `edits` of `oldText` add (fewer than none when they remove lines). */
function addedLines(oldText: ReadableText, edits: readonly TextEdit[]): number {
  return edits.reduce((added, edit) => added + lineBreaks(edit.insert) - lineBreaks(oldText, edit.start, edit.end), 0);
}

export function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

/**
 * Whether `edits` of `oldText`, which holds no half of a surrogate pair alone, leave one: only
 * the inserted units and the old units on either side of an edit can be new neighbours.
 */
function leavesHalfPair(oldText: ReadableText, edits: readonly TextEdit[]): boolean {
  for (const edit of edits) {
    const before = edit.start > 0 ? oldText.charCodeAt(edit.start - 1) : undefined;
    const after = edit.end < oldText.length ? oldText.charCodeAt(edit.end) : undefined;
    let previous = before;
    for (let i = 0; i <= edit.insert.length; i += 1) {
      const unit = i < edit.insert.length ? edit.insert.charCodeAt(i) : after;
      if (previous !== undefined && isHighSurrogate(previous) !== (unit !== undefined && isLowSurrogate(unit))) return true;
      if (previous === undefined && unit !== undefined && isLowSurrogate(unit)) return true;
      previous = unit;
    }
  }
  return false;
}

// The white space of the pattern language's \s, tested by code unit so that counting a large
// document allocates nothing.
function isSpace(unit: number): boolean {
  if (unit <= 0x20) return unit === 0x20 || (unit >= 0x09 && unit <= 0x0d);
  if (unit < 0xa0) return false;
  return (
    unit === 0xa0 ||
    unit === 0x1680 ||
    (unit >= 0x2000 && unit <= 0x200a) ||
    unit === 0x2028 ||
    unit === 0x2029 ||
    unit === 0x202f ||
    unit === 0x205f ||
    unit === 0x3000 ||
    unit === 0xfeff
  );
}

/** Why a change of the editor's contents cannot be taken into a document, or undefined when it can. */
export function refusedChange(contents: { ops: readonly Record<string, unknown>[] }, length: number): string | undefined {
  if (length > MAX_TEXT_LENGTH || contents.ops.length > MAX_DOCUMENT_OPERATIONS) return CHANGE_REFUSED;
  let badLink = false;
  for (const op of contents.ops) {
    if (typeof op["insert"] !== "string") return CHANGE_REFUSED;
    const attributes = op["attributes"] as Record<string, unknown> | undefined;
    if (attributes === undefined || !("link" in attributes)) continue;
    const link = attributes["link"];
    if (typeof link !== "string" || !ALLOWED_LINK.test(link)) badLink = true;
  }
  return badLink ? LINK_REFUSED : undefined;
}

/**
 * Why a paste cannot be taken, told before it goes in, or undefined when it may: it brings an
 * image or another embed, which would load in the page before it could be taken back, or the
 * editor of `length` would be longer than a document may be, or hold more operations at the least.
 */
export function refusedPaste(change: { ops: readonly Op[] }, length: number): string | undefined {
  let after = length;
  for (const op of change.ops) {
    if (typeof op.insert === "string") after += op.insert.length;
    else if (op.insert !== undefined) return CHANGE_REFUSED;
    else if (op.delete !== undefined) after -= op.delete;
  }
  return after > MAX_TEXT_LENGTH || fewestOperations(change.ops) > MAX_DOCUMENT_OPERATIONS ? CHANGE_REFUSED : undefined;
}

/**
 * The record an undo or redo step returns to: the step's snapshot, with the declarations the
 * user made meanwhile kept as they now are and every contribution the snapshot does not know
 * carried along (generated text it does not know collapses to nothing).
 */
export function restoreAttribution(snapshot: Attribution | undefined, current: Attribution): Attribution {
  const target = snapshot ?? emptyAttribution();
  const declared = new Map<string, Contribution>();
  for (const contribution of current.contributions) {
    if (contribution.kind === "declared") declared.set(contribution.id, contribution);
  }
  const contributions: Contribution[] = [];
  for (const contribution of target.contributions) {
    if (contribution.kind !== "declared") contributions.push(contribution);
    else {
      const kept = declared.get(contribution.id);
      if (kept !== undefined) contributions.push(kept);
    }
  }
  const known = new Set(contributions.map((contribution) => contribution.id));
  for (const contribution of current.contributions) {
    if (!known.has(contribution.id)) contributions.push(contribution);
  }
  const tokens: AttributionToken[] = target.tokens.filter((token) => known.has(token.contributionId));
  for (const token of current.tokens) {
    if (known.has(token.contributionId)) continue;
    tokens.push(declared.has(token.contributionId) ? token : { ...token, end: token.start });
  }
  const restored: Attribution = {
    ...target,
    contributions,
    tokens,
    presentation: current.presentation,
    disclosure: current.disclosure,
  };
  if (current.modelColors !== undefined) restored.modelColors = current.modelColors;
  return restored;
}

/** The edits as the change the attribution engine reads: each a retain to its place, a delete and an insert. */
function changeOfEdits(edits: readonly TextEdit[]): ChangeDelta {
  const ops: DeltaOperation[] = [];
  let index = 0;
  for (const edit of edits) {
    if (edit.start > index) ops.push({ retain: edit.start - index });
    if (edit.end > edit.start) ops.push({ delete: edit.end - edit.start });
    if (edit.insert !== "") ops.push({ insert: edit.insert });
    index = edit.end;
  }
  return { ops };
}

export class EditingSession {
  /** The document's plain text as the editor holds it, so that a change need not read the editor back. */
  text = EditorText.of("\n");
  /** The counts of `text`, final line break included. */
  counts: TextCounts = { words: 0, characters: 1 };
  /** The lines of `text`. */
  lines = 1;
  /** The record a change brings along as one undo step of its own, while that change is taken. */
  transactionAttribution: Attribution | undefined;
  /** The record an undo or redo returns to, while it replays. */
  pendingAttribution: PendingAttribution | undefined;

  /** Starts on a document whose text the editor now shows. */
  open(text: string): void {
    this.text = EditorText.of(text);
    this.counts = textCounts(text);
    this.lines = lineBreaks(text);
  }

  /**
   * Why a change of the editor's contents cannot be taken, or undefined: half of a surrogate pair
   * alone could not be stored, so every later store of the workspace would fail.
   */
  refusedEdits(change: { ops: readonly DeltaOperation[] }): string | undefined {
    const edits = textEdits(change.ops);
    return leavesHalfPair(this.text, edits) ? HALF_PAIR_REFUSED : this.linesRefused(edits);
  }

  /**
   * Refuses a change that would give the document more lines than it may have. A document stored
   * with more before the limit existed keeps them, and may still lose some.
   */
  refusedLines(change: { ops: readonly DeltaOperation[] }): string | undefined {
    return this.linesRefused(textEdits(change.ops));
  }

  private linesRefused(edits: readonly TextEdit[]): string | undefined {
    const added = addedLines(this.text, edits);
    return added > 0 && this.lines + added > MAX_DOCUMENT_LINES ? TOO_MANY_LINES : undefined;
  }

  /** Takes a change of the editor into `doc`: `contents` are the editor's contents after it. */
  take(doc: Document, change: { ops: readonly DeltaOperation[] }, contents: DocumentOperation[], now: string): void {
    const edits = textEdits(change.ops);
    const oldText = this.text;
    const newText = oldText.withEdits(edits);
    this.text = newText;
    if (this.transactionAttribution !== undefined) {
      doc.attribution = this.transactionAttribution;
    } else if (doc.attribution !== undefined || this.pendingAttribution !== undefined) {
      const reconciled = reconcileAttribution(doc.attribution ?? emptyAttribution(), oldText, newText, changeOfEdits(edits));
      doc.attribution =
        this.pendingAttribution === undefined ? reconciled : restoreAttribution(this.pendingAttribution.snapshot, reconciled);
    }
    doc.delta = { ops: contents };
    doc.updatedAt = now;
    this.counts = countsAfterEdits(this.counts, oldText, newText, edits);
    this.lines += addedLines(oldText, edits);
  }

  /** Whether the editor's contents are text alone that reads as the text followed here, and `length`, the editor's own, is its length. */
  agreesWith(contents: { ops: readonly DeltaOperation[] }, length: number): boolean {
    if (this.text.length !== length) return false;
    let at = 0;
    for (const op of contents.ops) {
      if (typeof op.insert !== "string" || !this.text.startsWith(op.insert, at)) return false;
      at += op.insert.length;
    }
    return at === length;
  }

  /**
   * Takes the editor's text and contents anew into `doc` when the text followed here went astray;
   * the record follows the text across the span where the two differ.
   */
  reread(doc: Document, text: string, contents: DocumentOperation[]): void {
    const oldText = this.text;
    this.open(text);
    if (doc.attribution !== undefined) doc.attribution = reconcileAttribution(doc.attribution, oldText, this.text, UNKNOWN_CHANGE);
    doc.delta = { ops: contents };
  }
}
