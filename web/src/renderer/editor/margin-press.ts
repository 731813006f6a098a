// A press in the page's margin, beside the text, puts the caret in the text at the nearest place,
// and a drag from there selects the text it passes over, as in a word processor. WebKit began a
// selection of the page there instead, which took the keys out of the text without giving them to
// anything: the letters typed next went nowhere.
import type Quill from "quill";

import { textOffsetAtPoint } from "./text-ranges.ts";

/** Lets presses and drags in the margin of `page`, around the editor, act on the editor's text. */
export function selectFromMargin(quill: Quill, page: HTMLElement): void {
  const window = page.ownerDocument.defaultView;
  if (window === null) return;
  /** The text offset nearest the point of `event`: the point taken into the text's column. */
  const offsetAt = (event: MouseEvent) => {
    const box = quill.root.getBoundingClientRect();
    const x = Math.min(Math.max(event.clientX, box.left + 1), box.right - 1);
    const y = Math.min(Math.max(event.clientY, box.top + 1), box.bottom - 1);
    return textOffsetAtPoint(quill, x, y);
  };
  page.addEventListener("mousedown", (event) => {
    if (event.button !== 0 || (event.target !== page && event.target !== quill.container) || !quill.isEnabled()) return;
    const anchor = offsetAt(event);
    if (anchor === undefined) return;
    event.preventDefault();
    quill.setSelection(anchor, 0, "user");
    const drag = new AbortController();
    window.addEventListener(
      "mousemove",
      (move) => {
        if ((move.buttons & 1) === 0) {
          drag.abort();
          return;
        }
        const head = offsetAt(move);
        if (head !== undefined) quill.setSelection(Math.min(anchor, head), Math.abs(head - anchor), "user");
      },
      { signal: drag.signal },
    );
    window.addEventListener("mouseup", () => drag.abort(), { signal: drag.signal });
  });
}
