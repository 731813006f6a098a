// The editor's clipboard, registered in place of the library's own: a paste is cleaned as an opened
// file is. Plain and rich text alike become a change through `convert`, so each text insert of the
// change it gives leaves without the control characters a document may not hold. A paste the
// document cannot take is refused before it touches the document: taking back a paste of fifty
// thousand lines after the fact cost as much as the paste itself, and emptied the undo history.
import type QuillClass from "quill";
import type { Range } from "quill";
import Clipboard from "quill/modules/clipboard.js";
import Delta from "quill-delta";

import { withoutControlCharacters } from "../../model/control-characters.ts";

export interface ClipboardGuard {
  /** Why the change a paste would make cannot be taken, or undefined when it can. */
  refused: (change: Delta) => string | undefined;
  /** Tells the user that a paste was refused, and why. */
  refuse: (reason: string) => void;
}

export class PastedTextClipboard extends Clipboard {
  #guard: ClipboardGuard | undefined;

  attach(guard: ClipboardGuard): void {
    this.#guard = guard;
  }

  override convert(...args: Parameters<Clipboard["convert"]>): Delta {
    const ops = super.convert(...args).ops;
    return new Delta(ops.map((op) => (typeof op.insert === "string" ? { ...op, insert: withoutControlCharacters(op.insert) } : op)));
  }

  // The library's paste, with the guard between the conversion and the change.
  override onPaste(range: Range, pasted: { text?: string; html?: string }): void {
    const change = new Delta().retain(range.index).delete(range.length).concat(this.convert(pasted, this.quill.getFormat(range.index)));
    const refusal = this.#guard?.refused(change);
    if (refusal !== undefined) {
      this.#guard!.refuse(refusal);
      return;
    }
    this.quill.updateContents(change, "user");
    this.quill.setSelection(change.length() - range.length, "silent");
    this.quill.scrollSelectionIntoView();
  }
}

/** Makes every editor created from now on clean what is pasted into it. */
export function registerPastedTextClipboard(Quill: typeof QuillClass): void {
  Quill.register("modules/clipboard", PastedTextClipboard, true);
}
