// The PDF worker's entry under node, with a stand-in for the worker's global scope: which messages
// it takes, what it answers, and the network and script doors it closes at load. (Its answer with
// a text is proven in the real window, tests/e2e/pdf-import.test.ts.)
import assert from "node:assert/strict";
import { test } from "node:test";

import { makePdf } from "../support/pdf-fixtures.ts";

// pdf.js's polyfills make `self` the global object, as it is in a worker: the scope's members are
// put there.
const replies: unknown[] = [];
const scope = new EventTarget();
Object.assign(globalThis, {
  self: globalThis,
  addEventListener: scope.addEventListener.bind(scope),
  postMessage: (message: unknown) => replies.push(message),
});
await import("../../src/workers/pdf-import-worker.ts");

const send = (data: unknown) => scope.dispatchEvent(new MessageEvent("message", { data }));

async function nextReply(): Promise<unknown> {
  for (let n = 0; n < 500 && replies.length === 0; n += 1) await new Promise((resolve) => setTimeout(resolve, 10));
  return replies.shift();
}

test("network, workers and script imports are closed for good", async () => {
  const scopeFields = globalThis as unknown as Record<string, unknown>;
  await assert.rejects((scopeFields["fetch"] as () => Promise<unknown>)(), { message: "PDF conversion network access is disabled." });
  for (const name of ["XMLHttpRequest", "WebSocket", "EventSource", "Worker", "SharedWorker", "importScripts"]) {
    assert.throws(() => (scopeFields[name] as () => unknown)(), { message: "PDF conversion network access is disabled." }, name);
    assert.throws(() => {
      "use strict";
      scopeFields[name] = () => undefined;
    }, TypeError, name);
  }
});

test("only the first well-formed request is answered; a refusal carries only its code", async () => {
  const bytes = makePdf([{ lines: ["Merhaba"] }]);
  for (const ignored of [null, "x", { ticket: 0, operation: "pdf-import", bytes }, { ticket: 1.5, operation: "pdf-import", bytes },
    { ticket: 1, operation: "import", bytes }, { ticket: 1, operation: "pdf-import", bytes: Array.from(bytes) }]) {
    send(ignored);
  }
  send({ ticket: 7, operation: "pdf-import", bytes: makePdf([{}]) });
  send({ ticket: 8, operation: "pdf-import", bytes });
  assert.deepEqual(await nextReply(), { ticket: 7, ok: false, code: "no_extractable_text" });
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(replies, []);
});
