// The paste's worker under node, with a stand-in for the worker's global scope: it answers the
// markup it is sent with the tree the reading makes of it, and nothing else; what the editor's
// conversion does not read, comments and attributes, stays in the worker.
import assert from "node:assert/strict";
import { test } from "node:test";

import { sizedTree } from "../../src/model/pasted-size.ts";
import { readPastedMarkup } from "../../src/model/pasted-tree.ts";
import { attributedFormatting, commentedText } from "../support/pasted-markup.ts";
import { installWorkerScope } from "../support/worker-scope.ts";

const { replies, send, nextReply } = installWorkerScope();
await import("../../src/workers/paste-worker.ts");

test("the markup sent is answered with its tree and the least the editor makes of it; anything else is not answered", async () => {
  const markup = "<table><tr><td>IKI</td></tr>BIR</table>";
  for (const ignored of [null, 7, { html: markup }]) send(ignored);
  send(markup);
  assert.deepEqual((await nextReply())?.message, sizedTree(readPastedMarkup(markup)));
  assert.deepEqual(sizedTree(readPastedMarkup(markup)).least, { lines: 1, characters: 7 });
  assert.deepEqual(replies, []);
});

test("the answer holds no comment and no attribute the conversion does not read: a text split by comments comes as one", async () => {
  send(commentedText(1_000));
  assert.deepEqual((await nextReply())?.message, {
    nodes: [
      { parent: -1, name: "html", namespace: "http://www.w3.org/1999/xhtml", attributes: [] },
      { parent: 0, name: "head", namespace: "http://www.w3.org/1999/xhtml", attributes: [] },
      { parent: 0, name: "body", namespace: "http://www.w3.org/1999/xhtml", attributes: [] },
      { parent: 2, text: "x".repeat(1_000) },
    ],
    least: { lines: 0, characters: 1_000 },
  });
  // The root, head, body and division, the bold elements, and each paragraph with them all reopened in it.
  send(attributedFormatting(4, 250, 10));
  const reply = (await nextReply())?.message as { nodes: { attributes?: unknown[] }[] };
  assert.equal(reply.nodes.filter((node) => "attributes" in node).length, 4 + 4 + 10 * 5);
  assert.deepEqual(reply.nodes.flatMap((node) => node.attributes ?? []), []);
});
