// The editor's clipboard, registered in place of the library's own: a paste is cleaned as an opened
// file is. Plain and rich text alike become a change through `convert`, so each text insert of the
// change it gives leaves without the control characters a document may not hold.
import type QuillClass from "quill";
import Clipboard from "quill/modules/clipboard.js";
import Delta from "quill-delta";

import { withoutControlCharacters } from "../../model/control-characters.ts";

export class PastedTextClipboard extends Clipboard {
  override convert(...args: Parameters<Clipboard["convert"]>): Delta {
    const ops = super.convert(...args).ops;
    return new Delta(ops.map((op) => (typeof op.insert === "string" ? { ...op, insert: withoutControlCharacters(op.insert) } : op)));
  }
}

/** Makes every editor created from now on clean what is pasted into it. */
export function registerPastedTextClipboard(Quill: typeof QuillClass): void {
  Quill.register("modules/clipboard", PastedTextClipboard, true);
}
