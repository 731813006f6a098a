// A stand-in for a worker's global scope under node, for testing a worker's entry module: what it
// posts is recorded, and messages are dispatched to the listeners it adds. pdf.js's polyfills make
// `self` the global object, as it is in a worker, so the scope's members are put there. Install it
// before the entry module is imported.
import assert from "node:assert/strict";

export interface Posted {
  message: unknown;
  transfer: unknown;
}

export function installWorkerScope() {
  const replies: Posted[] = [];
  const scope = new EventTarget();
  Object.assign(globalThis, {
    self: globalThis,
    addEventListener: scope.addEventListener.bind(scope),
    postMessage: (message: unknown, options?: { transfer?: unknown[] }) => replies.push({ message, transfer: options?.transfer }),
  });
  return {
    replies,
    send: (data: unknown) => scope.dispatchEvent(new MessageEvent("message", { data })),
    /** The next posted reply, waiting up to five seconds for it. */
    async nextReply(): Promise<Posted | undefined> {
      for (let n = 0; n < 500 && replies.length === 0; n += 1) await new Promise((resolve) => setTimeout(resolve, 10));
      return replies.shift();
    },
  };
}

/** `fetch` rejects and each of `doors` throws with `message`, and none of them can be replaced. */
export async function assertClosedForGood(doors: string[], message: string): Promise<void> {
  const scopeFields = globalThis as unknown as Record<string, unknown>;
  await assert.rejects((scopeFields["fetch"] as () => Promise<unknown>)(), { message });
  for (const name of doors) assert.throws(() => (scopeFields[name] as () => unknown)(), { message }, name);
  for (const name of ["fetch", ...doors]) {
    assert.throws(() => {
      "use strict";
      scopeFields[name] = () => undefined;
    }, TypeError, name);
  }
}
