// The DOCX worker's entry under node, with a stand-in for the worker's global scope: the network
// doors it closes at load, which message it takes, and what it answers. (Its exports and imports
// in the real window are proven in tests/e2e/docx.test.ts and tests/e2e/docx-import.test.ts.)
import assert from "node:assert/strict";
import { test } from "node:test";

import { validDocument } from "../support/document-fixtures.ts";

const replies: { message: unknown; transfer: unknown }[] = [];
const scope = new EventTarget();
Object.assign(globalThis, {
  self: globalThis,
  addEventListener: scope.addEventListener.bind(scope),
  postMessage: (message: unknown, options?: { transfer?: unknown[] }) => replies.push({ message, transfer: options?.transfer }),
});
await import("../../src/workers/docx-worker.ts");

const send = (data: unknown) => scope.dispatchEvent(new MessageEvent("message", { data }));

async function nextReply(): Promise<{ message: unknown; transfer: unknown } | undefined> {
  for (let n = 0; n < 500 && replies.length === 0; n += 1) await new Promise((resolve) => setTimeout(resolve, 10));
  return replies.shift();
}

test("the network is closed for good", async () => {
  const scopeFields = globalThis as unknown as Record<string, unknown>;
  await assert.rejects((scopeFields["fetch"] as () => Promise<unknown>)(), { message: "Conversion network access is disabled." });
  for (const name of ["fetch", "XMLHttpRequest", "WebSocket", "EventSource"]) {
    if (name !== "fetch") {
      assert.throws(() => (scopeFields[name] as () => unknown)(), { message: "Conversion network access is disabled." }, name);
    }
    assert.throws(() => {
      "use strict";
      scopeFields[name] = () => undefined;
    }, TypeError, name);
  }
});

test("only the first request with a ticket and an operation is answered", async () => {
  const document = validDocument();
  for (const ignored of [null, "x", { ticket: 0, operation: "export", document }, { ticket: 1.5, operation: "export", document },
    { ticket: 2 ** 53, operation: "export", document }, { ticket: "1", operation: "export", document },
    { ticket: 1, document }, { ticket: 1, operation: 7, document }]) {
    send(ignored);
  }
  send({ ticket: 7, operation: "export", document });
  send({ ticket: 8, operation: "export", document });
  send({ ticket: 9, operation: "pdf-import", bytes: new Uint8Array(4) });

  const reply = await nextReply();
  const message = reply?.message as { ticket: number; ok: boolean; result: { bytes: Uint8Array; warnings: unknown } };
  assert.equal(message.ticket, 7);
  assert.equal(message.ok, true);
  assert.deepEqual([...message.result.bytes.subarray(0, 4)], [0x50, 0x4b, 3, 4]);
  assert.ok(Array.isArray(message.result.warnings));
  assert.deepEqual(reply?.transfer, [message.result.bytes.buffer], "the bytes' buffer is handed over, not copied");
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.deepEqual(replies, []);
});
