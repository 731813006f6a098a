// The plain text of the document in the editor, kept in pieces of a few thousand units. A
// keystroke replaces one piece: rebuilding a text of two million units on every keystroke made
// the page copy megabytes per key. It reads like a string where the attribution engine and the
// counters read it; `toString` joins it once when a whole string is needed.
import type { ReadableText } from "../../model/attribution/index.ts";

export const PIECE = 4_096;

interface ChangeOperation {
  insert?: unknown;
  retain?: unknown;
  delete?: unknown;
}

export interface TextEdit {
  start: number;
  end: number;
  insert: string;
}

export class EditorText implements ReadableText {
  readonly length: number;
  private joined: string | undefined;

  /** `starts[i]` is where `pieces[i]` begins; no piece is empty. */
  private constructor(
    private readonly pieces: readonly string[],
    private readonly starts: readonly number[],
  ) {
    const last = pieces.length - 1;
    this.length = last < 0 ? 0 : starts[last]! + pieces[last]!.length;
  }

  static of(text: string): EditorText {
    return EditorText.fromPieces(cutIntoPieces(text));
  }

  private static fromPieces(pieces: readonly string[]): EditorText {
    const starts: number[] = [];
    let at = 0;
    for (const piece of pieces) {
      starts.push(at);
      at += piece.length;
    }
    return new EditorText(pieces, starts);
  }

  /**
   * The text after the edits of a change of the editor's contents (see `textEdits`). A change of
   * one edit (typing, deleting, pasting) replaces the pieces it reaches; one of several edits is
   * applied to the whole text.
   */
  withEdits(edits: readonly TextEdit[]): EditorText {
    if (edits.length === 0) return this;
    if (edits.length > 1) return EditorText.of(withEdits(this.toString(), edits));
    const edit = edits[0]!;
    if (this.pieces.length === 0) return EditorText.of(edit.insert);
    const first = this.pieceAt(edit.start);
    let last = this.pieceAt(Math.max(edit.start, edit.end - 1));
    let region =
      this.pieces[first]!.slice(0, edit.start - this.starts[first]!) + edit.insert + this.pieces[last]!.slice(edit.end - this.starts[last]!);
    // Deletions would otherwise leave ever smaller pieces behind.
    if (region.length < PIECE / 2 && last + 1 < this.pieces.length) {
      last += 1;
      region += this.pieces[last]!;
    }
    return EditorText.fromPieces([...this.pieces.slice(0, first), ...split(region), ...this.pieces.slice(last + 1)]);
  }

  charCodeAt(index: number): number {
    if (!(index >= 0 && index < this.length)) return NaN;
    const p = this.pieceAt(index);
    return this.pieces[p]!.charCodeAt(index - this.starts[p]!);
  }

  codePointAt(index: number): number | undefined {
    const unit = this.charCodeAt(index);
    if (Number.isNaN(unit)) return undefined;
    if (unit < 0xd800 || unit > 0xdbff) return unit;
    const low = this.charCodeAt(index + 1);
    return low >= 0xdc00 && low <= 0xdfff ? (unit - 0xd800) * 0x400 + (low - 0xdc00) + 0x10000 : unit;
  }

  slice(start = 0, end = this.length): string {
    const from = clampIndex(start, this.length);
    const to = clampIndex(end, this.length);
    if (to <= from) return "";
    let p = this.pieceAt(from);
    let result = "";
    while (p < this.pieces.length && this.starts[p]! < to) {
      const begin = this.starts[p]!;
      result += this.pieces[p]!.slice(Math.max(0, from - begin), to - begin);
      p += 1;
    }
    return result;
  }

  startsWith(search: string, position = 0): boolean {
    const at = clampIndex(position, this.length);
    return at + search.length <= this.length && this.slice(at, at + search.length) === search;
  }

  toString(): string {
    return (this.joined ??= this.pieces.join(""));
  }

  /** The piece holding `index`; the last piece for the end of the text. */
  private pieceAt(index: number): number {
    let low = 0;
    let high = this.starts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (this.starts[middle]! <= index) low = middle;
      else high = middle - 1;
    }
    return low;
  }
}

/**
 * The edits of a change to the text, in the old text's places and in order; a deletion and an
 * insert at one place are one edit. Embeds never reach a document and count for nothing.
 */
export function textEdits(ops: readonly ChangeOperation[]): TextEdit[] {
  const edits: TextEdit[] = [];
  let index = 0;
  let open: TextEdit | undefined;
  for (const op of ops) {
    if (typeof op.retain === "number") {
      index += op.retain;
      open = undefined;
    } else if (typeof op.delete === "number") {
      open ??= pushEdit(edits, index);
      index += op.delete;
      open.end = index;
    } else if (typeof op.insert === "string") {
      open ??= pushEdit(edits, index);
      open.insert += op.insert;
    }
  }
  return edits.filter((edit) => edit.end > edit.start || edit.insert !== "");
}

function withEdits(text: string, edits: readonly TextEdit[]): string {
  let result = "";
  let index = 0;
  for (const edit of edits) {
    result += text.slice(index, edit.start) + edit.insert;
    index = edit.end;
  }
  return result + text.slice(index);
}

function pushEdit(edits: TextEdit[], index: number): TextEdit {
  const edit = { start: index, end: index, insert: "" };
  edits.push(edit);
  return edit;
}

function split(region: string): string[] {
  if (region.length <= 2 * PIECE) return region === "" ? [] : [region];
  return cutIntoPieces(region);
}

/** `text` cut into pieces of PIECE units (a surrogate pair stays in one piece); none for "". */
export function cutIntoPieces(text: string): string[] {
  const pieces: string[] = [];
  for (let start = 0; start < text.length; ) {
    let end = Math.min(text.length, start + PIECE);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    pieces.push(text.slice(start, end));
    start = end;
  }
  return pieces;
}

// As String.prototype.slice reads its arguments: negative counts from the end.
function clampIndex(index: number, length: number): number {
  const whole = Math.trunc(index) || 0;
  return whole < 0 ? Math.max(0, length + whole) : Math.min(whole, length);
}
