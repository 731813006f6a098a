import assert from "node:assert/strict";
import { test } from "node:test";

import { passPointerMark, POINTER_MARK, POINTER_MARK_AHEAD_MS } from "../../src/desktop/pointer-mark.ts";

type Fields = { keyCode: number; ctrlKey: boolean; altKey: boolean; shiftKey: boolean };

/** A keydown dated `ahead` ms after now, as WebKit dates a key by the time stamp the window gave it. */
function keydown(fields: Fields, ahead = 0): Event {
  const event = Object.assign(new Event("keydown", { cancelable: true }), fields);
  Object.defineProperty(event, "timeStamp", { value: performance.now() + ahead });
  return event;
}

// The shell's mark is dated 2^30 ms ahead.
const MARK_AHEAD = 2 ** 30;

test("the pointer mark passes unclaimed and reaches no other key listener; every other key does, the writer's own Ctrl+Alt+Shift+F23 too", () => {
  const page = new EventTarget();
  passPointerMark(page);
  const seen: number[] = [];
  page.addEventListener("keydown", (event) => seen.push((event as KeyboardEvent).keyCode), true);
  page.addEventListener("keydown", (event) => seen.push((event as KeyboardEvent).keyCode));

  const mark = keydown(POINTER_MARK, MARK_AHEAD);
  page.dispatchEvent(mark);
  assert.deepEqual(seen, []);
  assert.equal(mark.defaultPrevented, false, "WebKit hands back only a key the page left unclaimed");

  const others: [Fields, number][] = [
    [POINTER_MARK, 0],
    [POINTER_MARK, POINTER_MARK_AHEAD_MS / 2],
    // Ctrl+Alt+Shift+F24, which a writer's keyboard may send, however it is dated.
    [{ ...POINTER_MARK, keyCode: 135 }, MARK_AHEAD],
    [{ ...POINTER_MARK, shiftKey: false }, MARK_AHEAD],
    [{ ...POINTER_MARK, ctrlKey: false }, MARK_AHEAD],
    [{ ...POINTER_MARK, altKey: false }, MARK_AHEAD],
    [{ keyCode: 65, ctrlKey: false, altKey: false, shiftKey: false }, 0],
  ];
  for (const [fields, ahead] of others) page.dispatchEvent(keydown(fields, ahead));
  assert.deepEqual(
    seen,
    others.flatMap(([{ keyCode }]) => [keyCode, keyCode]),
  );
});
