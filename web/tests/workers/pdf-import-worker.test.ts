// The PDF worker's entry under node, with a stand-in for the worker's global scope: which messages
// it takes, what it answers, and the network and script doors it closes at load. (Its answer with
// a text is proven in the real window, tests/e2e/pdf-import.test.ts.)
import assert from "node:assert/strict";
import { test } from "node:test";

import { makePdf } from "../support/pdf-fixtures.ts";
import { assertClosedForGood, installWorkerScope } from "../support/worker-scope.ts";

const { replies, send, nextReply } = installWorkerScope();
await import("../../src/workers/pdf-import-worker.ts");

test("network, workers and script imports are closed for good", async () => {
  await assertClosedForGood(["XMLHttpRequest", "WebSocket", "EventSource", "Worker", "SharedWorker", "importScripts"],
    "PDF conversion network access is disabled.");
});

test("only the first well-formed request is answered; a refusal carries only its code", async () => {
  const bytes = makePdf([{ lines: ["Merhaba"] }]);
  for (const ignored of [null, "x", { ticket: 0, operation: "pdf-import", bytes }, { ticket: 1.5, operation: "pdf-import", bytes },
    { ticket: 1, operation: "import", bytes }, { ticket: 1, operation: "pdf-import", bytes: Array.from(bytes) }]) {
    send(ignored);
  }
  send({ ticket: 7, operation: "pdf-import", bytes: makePdf([{}]) });
  send({ ticket: 8, operation: "pdf-import", bytes });
  assert.deepEqual((await nextReply())?.message, { ticket: 7, ok: false, code: "no_extractable_text" });
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.deepEqual(replies, []);
});
