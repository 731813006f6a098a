import assert from "node:assert/strict";
import { test } from "node:test";

import { passPointerMark, POINTER_MARK } from "../../src/desktop/pointer-mark.ts";

function keydown(fields: { keyCode: number; ctrlKey: boolean; altKey: boolean; shiftKey: boolean }): Event {
  return Object.assign(new Event("keydown", { cancelable: true }), fields);
}

test("the pointer mark passes unclaimed and reaches no other key listener; every other key does", () => {
  const page = new EventTarget();
  passPointerMark(page);
  const seen: number[] = [];
  page.addEventListener("keydown", (event) => seen.push((event as KeyboardEvent).keyCode), true);
  page.addEventListener("keydown", (event) => seen.push((event as KeyboardEvent).keyCode));

  const mark = keydown(POINTER_MARK);
  page.dispatchEvent(mark);
  assert.deepEqual(seen, []);
  assert.equal(mark.defaultPrevented, false, "WebKit hands back only a key the page left unclaimed");

  const others = [
    // Ctrl+Alt+Shift+F24, which a writer's keyboard may send.
    { ...POINTER_MARK, keyCode: 135 },
    { ...POINTER_MARK, shiftKey: false },
    { ...POINTER_MARK, ctrlKey: false },
    { ...POINTER_MARK, altKey: false },
    { keyCode: 65, ctrlKey: false, altKey: false, shiftKey: false },
  ];
  for (const fields of others) page.dispatchEvent(keydown(fields));
  assert.deepEqual(
    seen,
    others.flatMap(({ keyCode }) => [keyCode, keyCode]),
  );
});
