// The DOCX worker's entry under node, with a stand-in for the worker's global scope: the network
// doors it closes at load, which message it takes, and what it answers. (Its exports and imports
// in the real window are proven in tests/e2e/docx.test.ts and tests/e2e/docx-import.test.ts.)
import assert from "node:assert/strict";
import { test } from "node:test";

import { validDocument } from "../support/document-fixtures.ts";
import { assertClosedForGood, installWorkerScope } from "../support/worker-scope.ts";

const { replies, send, nextReply } = installWorkerScope();
await import("../../src/workers/docx-worker.ts");

test("the network is closed for good", async () => {
  await assertClosedForGood(["XMLHttpRequest", "WebSocket", "EventSource"], "Conversion network access is disabled.");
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
