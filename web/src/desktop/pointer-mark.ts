// The shell holds a click made while keys are still on their way to the page, and sends a key of
// its own, the pointer mark, behind those keys; WebKit hands that key back to the window once the
// page has handled it and has not claimed it, and the click then goes on. So the page lets the mark
// pass unclaimed (it never cancels it) and shows it to nothing else: not to the editor, not to a
// shortcut, not to an open list. A writer may press the same keys; those reach the page as any
// key does.

import { isMarkKey } from "../renderer/close-flush.ts";

/** F23 with Control, Alt and Shift, which no keyboard sends. WebKit names no such key, so its code tells it. */
export const POINTER_MARK = { keyCode: 134, ctrlKey: true, altKey: true, shiftKey: true } as const;

/**
 * The shell dates its mark 2^30 ms (twelve days) after the moment it sends it, while a key from the
 * display is dated when it was pressed: a keydown dated more than a day after the page's clock is the mark.
 */
export const POINTER_MARK_AHEAD_MS = 86_400_000;

/** Installed before any other key listener of `target`, which is the page's window. */
export function passPointerMark(target: EventTarget): void {
  target.addEventListener(
    "keydown",
    (event) => {
      const key = event as KeyboardEvent;
      if (isMarkKey(key, POINTER_MARK) && key.timeStamp - performance.now() > POINTER_MARK_AHEAD_MS) {
        event.stopImmediatePropagation();
      }
    },
    true,
  );
}
