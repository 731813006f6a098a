// Note marks in the text's own flow: a contribution's note number stands after its last character
// and takes its room in the line, so that it never covers the next word. A mark is a leaf of the
// editor's document of length zero, as the editor's own cursor is: no part of the contents, their
// text or length, a copy or the undo history. Marks are made here and never registered, so that
// no pasted markup can become one.
import type Quill from "quill";
import { Parchment } from "quill";

import { domRanges } from "./text-ranges.ts";

class NoteMarkBlot extends Parchment.EmbedBlot {
  static override blotName = "penwise-note-mark";

  override length(): number {
    return 0;
  }

  override value(): string {
    return "";
  }

  /** Nothing of the mark goes into a copy. */
  html(): string {
    return "";
  }

  // Formatting the text around a mark leaves the mark as it is.
  override formatAt(): void {}
}

const LABEL = "note";

function label(number: number): string {
  return `[${number}]`;
}

/** The marks of one editor, kept to the places asked for. */
export class NoteMarks {
  private marks: NoteMarkBlot[] = [];

  constructor(private readonly quill: Quill) {}

  /**
   * Shows `places` (ordered by position, within the editor's text): a mark already after its
   * character stays, the others are placed anew, and marks no longer asked for go.
   */
  show(places: readonly { number: number; position: number }[]): void {
    const points = domRanges(
      this.quill,
      places.map(({ position }) => ({ start: position, end: position })),
    );
    const standing = new Map<Node, NoteMarkBlot>(this.marks.map((mark) => [mark.domNode, mark]));
    const kept = new Set<NoteMarkBlot>();
    // From the last place back: a split text node leaves the places before it where they were.
    for (let i = places.length - 1; i >= 0; i--) {
      const place = places[i]!;
      const point = points[i];
      if (point === undefined) continue;
      const node = point.startContainer;
      const offset = point.startOffset;
      const text = label(place.number);
      const next = node.nodeType === Node.TEXT_NODE && offset === (node as Text).length ? node.nextSibling : null;
      const mark = next === null ? undefined : standing.get(next);
      if (mark !== undefined && (mark.domNode as HTMLElement).dataset[LABEL] === text) {
        kept.add(mark);
        continue;
      }
      const leaf = this.quill.scroll.find(node);
      if (!(leaf instanceof Parchment.TextBlot) || leaf.parent === null) continue;
      const made = this.create(text);
      leaf.parent.insertBefore(made, leaf.split(offset) ?? undefined);
      kept.add(made);
    }
    for (const mark of this.marks) if (!kept.has(mark)) mark.remove();
    this.marks = [...kept];
  }

  clear(): void {
    this.show([]);
  }

  private create(text: string): NoteMarkBlot {
    const node = document.createElement("span");
    node.className = "attribution-note-mark";
    node.contentEditable = "false";
    node.setAttribute("aria-hidden", "true");
    node.dataset[LABEL] = text;
    return new NoteMarkBlot(this.quill.scroll, node);
  }
}
