// The editor's clipboard, registered in place of the library's own: a paste the document cannot
// take is refused before it touches the document. Taking back a paste of fifty thousand lines
// after the fact cost as much as the paste itself, and emptied the undo history.
import type QuillClass from "quill";
import { Delta, type Range } from "quill";
import Clipboard from "quill/modules/clipboard.js";

export interface ClipboardGuard {
  /** Why the change a paste would make cannot be taken, or undefined when it can. */
  refused: (change: Delta) => string | undefined;
  /** Tells the user that a paste was refused, and why. */
  refuse: (reason: string) => void;
}

export class GuardedClipboard extends Clipboard {
  #guard: ClipboardGuard | undefined;

  attach(guard: ClipboardGuard): void {
    this.#guard = guard;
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

/** Makes every editor created from now on use the guarded clipboard as its "clipboard" module. */
export function registerGuardedClipboard(Quill: typeof QuillClass): void {
  Quill.register("modules/clipboard", GuardedClipboard, true);
}
