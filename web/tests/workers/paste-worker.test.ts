// The paste's worker under node, with a stand-in for the worker's global scope: it answers the
// markup it is sent with the tree the reading makes of it, and nothing else.
import assert from "node:assert/strict";
import { test } from "node:test";

import { readPastedMarkup } from "../../src/model/pasted-tree.ts";
import { installWorkerScope } from "../support/worker-scope.ts";

const { replies, send, nextReply } = installWorkerScope();
await import("../../src/workers/paste-worker.ts");

test("the markup sent is answered with its tree; anything else is not answered", async () => {
  const markup = "<table><tr><td>IKI</td></tr>BIR</table>";
  for (const ignored of [null, 7, { html: markup }]) send(ignored);
  send(markup);
  assert.deepEqual((await nextReply())?.message, readPastedMarkup(markup));
  assert.deepEqual(replies, []);
});
