// Between offsets of the editor's plain text and places in the page: the DOM ranges that stand
// for spans of the text, and the text offset of a DOM position or of a point of the window. Spans
// are mapped in one walk over the lines they lie in, so that hundreds of spans cost one pass, not
// one search from the top each.
import Quill from "quill";

import type { TextRange } from "../../model/attribution/index.ts";

type Blot = ReturnType<Quill["getLeaf"]>[0] & {};
type Line = NonNullable<ReturnType<Quill["getLine"]>[0]>;

interface Point {
  node: Node;
  offset: number;
}

/** The lines of the editor in order, lists and other containers entered, from `line` on. */
function following(quill: Quill, line: Line): Line | null {
  const Container = Quill.import("blots/container") as new (...args: never[]) => unknown;
  let blot: Blot = line as unknown as Blot;
  while (blot.next === null) {
    if (blot.parent === null || blot.parent === (quill.scroll as unknown)) return null;
    blot = blot.parent as unknown as Blot;
  }
  let next = blot.next as unknown as { children?: { head: unknown } } | null;
  while (next !== null && next instanceof Container) next = (next.children?.head ?? null) as typeof next;
  return next as unknown as Line | null;
}

/** The place of `relative` units into `line`'s text, its line break excluded. */
function pointInLine(line: Line, relative: number): Point {
  const Text = Quill.import("blots/text") as new (...args: never[]) => { domNode: Text; length(): number };
  let at = 0;
  let last: Point | undefined;
  const parent = line as unknown as { descendants?(type: unknown): InstanceType<typeof Text>[] };
  for (const leaf of parent.descendants?.(Text) ?? []) {
    const length = leaf.length();
    if (relative <= at + length) return { node: leaf.domNode, offset: relative - at };
    at += length;
    last = { node: leaf.domNode, offset: length };
  }
  return last ?? { node: line.domNode, offset: 0 };
}

/** DOM ranges for `spans`, which are ordered, do not overlap and lie within the editor's text. */
export function domRanges(quill: Quill, spans: readonly TextRange[]): Range[] {
  if (spans.length === 0) return [];
  const [first, firstOffset] = quill.getLine(spans[0]!.start);
  if (first === null) return [];
  let line: Line | null = first;
  let lineStart = spans[0]!.start - firstOffset;
  const pointAt = (position: number): Point | undefined => {
    while (line !== null && position >= lineStart + line.length()) {
      lineStart += line.length();
      line = following(quill, line);
    }
    return line === null ? undefined : pointInLine(line, position - lineStart);
  };
  const ranges: Range[] = [];
  for (const span of spans) {
    const start = pointAt(span.start);
    const end = pointAt(span.end);
    if (start === undefined || end === undefined) break;
    const range = document.createRange();
    range.setStart(start.node, start.offset);
    range.setEnd(end.node, end.offset);
    ranges.push(range);
  }
  return ranges;
}

/** The text offset of a DOM position inside the editor, or undefined outside it. */
export function textOffsetAt(quill: Quill, node: Node, offset: number): number | undefined {
  if (!quill.root.contains(node)) return undefined;
  const found = Quill.find(node, true);
  if (found === null || found instanceof Quill) return undefined;
  const blot = found as Blot;
  if (blot.domNode === quill.root) return offset === 0 ? 0 : Math.max(0, quill.getLength() - 1);
  const index = quill.getIndex(blot);
  if (node.nodeType === Node.TEXT_NODE && blot.domNode === node) return index + Math.min(offset, blot.length());
  if (blot.domNode === node) return offset === 0 ? index : index + Math.max(0, blot.length() - 1);
  return index;
}

/** The text offset of the place under a point of the window, or undefined where no text of the editor is. */
export function textOffsetAtPoint(quill: Quill, x: number, y: number): number | undefined {
  const caret = quill.root.ownerDocument.caretRangeFromPoint(x, y);
  return caret === null ? undefined : textOffsetAt(quill, caret.startContainer, caret.startOffset);
}
