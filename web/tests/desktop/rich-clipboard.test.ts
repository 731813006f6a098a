import assert from "node:assert/strict";
import { test } from "node:test";

import { RICH_COPY_FAILED, copyRichClipboard } from "../../src/desktop/rich-clipboard.ts";

type Listener = (event: unknown) => void;

/**
 * A page whose copy command, as WebKit's without a selection, runs only when a "beforecopy"
 * listener cancels that event, and then dispatches a copy event to the copy listeners.
 */
function page(commandRuns: boolean) {
  const listeners = new Map<string, Set<Listener>>([
    ["beforecopy", new Set()],
    ["copy", new Set()],
  ]);
  const data = new Map<string, string>();
  const event = {
    clipboardData: { setData: (type: string, value: string) => data.set(type, value) },
    defaultPrevented: false,
    stopped: false,
    preventDefault() {
      this.defaultPrevented = true;
    },
    stopImmediatePropagation() {
      this.stopped = true;
    },
  };
  const fake = {
    addEventListener: (type: string, listener: Listener) => listeners.get(type)!.add(listener),
    removeEventListener: (type: string, listener: Listener) => listeners.get(type)!.delete(listener),
    execCommand: () => {
      let enabled = false;
      for (const listener of [...listeners.get("beforecopy")!]) listener({ preventDefault: () => (enabled = true) });
      if (!commandRuns || !enabled) return false;
      for (const listener of [...listeners.get("copy")!]) listener(event);
      return true;
    },
  };
  return { fake: fake as unknown as Document, data, event, listeners };
}

test("the copy command's event carries both types, is handled, and the listener is gone afterwards", async () => {
  const { fake, data, event, listeners } = page(true);
  const written: string[][] = [];
  await copyRichClipboard("<p>Şu</p>", "Şu\n", async (...both) => written.push(both), fake);
  assert.deepEqual(written, []);
  assert.deepEqual([...data], [
    ["text/plain", "Şu\n"],
    ["text/html", "<p>Şu</p>"],
  ]);
  assert.ok(event.defaultPrevented && event.stopped);
  assert.equal(listeners.get("copy")!.size + listeners.get("beforecopy")!.size, 0);
});

test("when the copy command does not run, the desktop writes both; its failure is the copy's sentence", async () => {
  const { fake, listeners } = page(false);
  const written: string[][] = [];
  await copyRichClipboard("<p>a</p>", "a\n", async (...both) => written.push(both), fake);
  assert.deepEqual(written, [["<p>a</p>", "a\n"]]);
  const refuse = async () => {
    throw "Arka ucun cümlesi.";
  };
  await assert.rejects(copyRichClipboard("<p>a</p>", "a\n", refuse, fake), (error: unknown) => error instanceof Error && error.message === RICH_COPY_FAILED);
  assert.equal(listeners.get("copy")!.size + listeners.get("beforecopy")!.size, 0);
});
