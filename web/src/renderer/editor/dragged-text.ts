// A selection dragged with the mouse. The library cancels every drag that starts in the editor and
// its uploader every drop on it, so a press on selected text only began a new selection. Here the
// selection may be dragged. Dropped in the editor it moves there, or with Ctrl held at the drop a
// copy goes there, as GTK programs do: one undo step of its own with the formats it had, made by
// the editor and held to the same limits as a paste. Dropped in a text field of the page (the
// title, the find field), WebKit gives the field its plain text; the document keeps it, as the
// editor's changes go through the editor alone. Any other drop on the editor stays refused: markup
// or files from another program, and what was dragged from elsewhere in the page.
import type QuillClass from "quill";
import type { Range } from "quill";
import Scroll from "quill/blots/scroll.js";
import Delta from "quill-delta";

import type { ClipboardGuard } from "./pasted-text.ts";
import { textOffsetAtPoint } from "./text-ranges.ts";

/** A drop is held to what a paste is held to. */
export type DropGuard = Pick<ClipboardGuard, "refused" | "refuse">;

/** The root of the editor's lines, which lets the selection be dragged; the library's refuses every drag. */
class DraggableScroll extends Scroll {
  // WebKit drags the selection when the press was on it. Any other drag, of a link pressed outside
  // the selection, stays refused.
  protected override handleDragStart(event: DragEvent): void {
    const selection = this.domNode.ownerDocument.getSelection();
    const source = event.target;
    const onSelection = selection !== null && !selection.isCollapsed && source instanceof Node && selection.getRangeAt(0).intersectsNode(source);
    if (!onSelection) event.preventDefault();
  }
}

/** Makes every editor created from now on let its selection be dragged. */
export function registerDraggableScroll(Quill: typeof QuillClass): void {
  Quill.register("blots/scroll", DraggableScroll, true);
}

/** Moves or copies the editor's dragged selection to where it is dropped in the editor. */
export function dropDraggedText(quill: QuillClass, guard: DropGuard): void {
  // The selection being dragged; a change of the text meanwhile ends what the drag may do.
  let dragged: Range | undefined;
  const forget = () => {
    dragged = undefined;
  };
  quill.root.addEventListener("dragstart", (event) => {
    if (!event.defaultPrevented) dragged = quill.getSelection() ?? undefined;
  });
  quill.on("text-change", forget);
  const page = quill.root.ownerDocument;
  page.addEventListener("dragend", () => {
    forget();
    pressEnded(quill);
  });
  quill.root.addEventListener("drop", (event) => {
    event.preventDefault();
    // A move takes away the node the drag began on, and its end reaches the page no more.
    pressEnded(quill);
    const from = dragged;
    if (from === undefined || !quill.isEnabled()) return;
    const at = textOffsetAtPoint(quill, event.clientX, event.clientY);
    if (at !== undefined) drop(quill, guard, from, at, ctrlHeld(event));
  });
  // WebKit moves the selection into a field it is dropped in, taking it out of the editor behind
  // the editor's back. With the selection collapsed there is nothing to move: the field gets the
  // plain text and the document keeps it.
  page.addEventListener("drop", (event) => {
    if (dragged !== undefined && !quill.root.contains(event.target as Node) && takesText(event.target)) {
      page.getSelection()?.collapseToEnd();
    }
  });
}

// GTK keeps the release of the button that ends a drag: the page gets no mouseup, and the library,
// which reads no change of the selection between a mousedown and its mouseup, stopped telling
// them. It is told the press is over as its own mouseup tells it (its selection's `mouseDown`).
function pressEnded(quill: QuillClass): void {
  quill.selection.mouseDown = false;
  quill.selection.update("user");
}

function drop(quill: QuillClass, guard: DropGuard, from: Range, at: number, copy: boolean): void {
  const end = from.index + from.length;
  // Onto itself: nothing moves, and no copy goes into the text it copies.
  if (copy ? at > from.index && at < end : at >= from.index && at <= end) return;
  const contents = quill.getContents(from.index, from.length);
  const change = copy
    ? new Delta().retain(at).concat(contents)
    : at < from.index
      ? new Delta().retain(at).concat(contents).retain(from.index - at).delete(from.length)
      : new Delta().retain(from.index).delete(from.length).retain(at - end).concat(contents);
  const refusal = guard.refused(change);
  if (refusal !== undefined) {
    guard.refuse(refusal);
    return;
  }
  quill.history.cutoff();
  quill.updateContents(change, "user");
  quill.history.cutoff();
  quill.setSelection(copy || at < from.index ? at : at - from.length, from.length, "user");
}

// GTK offers a drop only a copy while Ctrl is held, whenever it was pressed. The event's own Ctrl
// is the last the page heard of the key, and a drag keeps the keyboard from the page.
function ctrlHeld(event: DragEvent): boolean {
  return event.dataTransfer?.effectAllowed === "copy";
}

function takesText(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || (target instanceof HTMLElement && target.isContentEditable);
}
