// The page's side of the paste's worker: a fresh worker for each paste, sent the markup, ended once
// it answers, fails, or runs past its time, when the markup is taken as too large to paste.
import assert from "node:assert/strict";
import { test } from "node:test";

import { readPastedMarkup } from "../../../src/model/pasted-tree.ts";
import { PASTE_READ_BOUND_MS, readMarkupOffThread, type MarkupWorker } from "../../../src/renderer/editor/markup-reader.ts";

/** A worker that does what `reply` does with the markup it is sent, and what the reader did with it. */
function fakeWorker(reply: (worker: EventTarget, html: string) => void) {
  const seen = { sent: [] as unknown[], terminated: false };
  const target = new EventTarget();
  const worker: MarkupWorker = {
    postMessage: (message) => {
      seen.sent.push(message);
      reply(target, message as string);
    },
    addEventListener: (type, listener) => target.addEventListener(type, listener),
    terminate: () => {
      seen.terminated = true;
    },
  };
  return { worker, seen };
}

test("the worker's tree is taken and the worker ended; a worker that fails, cannot start or runs past its time is ended and the markup refused", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const markup = "<p>bir <b>iki</b></p>";
  const cases: { name: string; reply: (worker: EventTarget, html: string) => void; expected: unknown }[] = [
    { name: "answered", reply: (worker, html) => worker.dispatchEvent(new MessageEvent("message", { data: readPastedMarkup(html) })), expected: readPastedMarkup(markup) },
    { name: "failed", reply: (worker) => worker.dispatchEvent(new Event("error")), expected: { tooLarge: true } },
    { name: "answered with what could not be read", reply: (worker) => worker.dispatchEvent(new Event("messageerror")), expected: { tooLarge: true } },
    { name: "past its time", reply: () => t.mock.timers.tick(PASTE_READ_BOUND_MS), expected: { tooLarge: true } },
  ];
  for (const { name, reply, expected } of cases) {
    const { worker, seen } = fakeWorker(reply);
    assert.deepEqual(await readMarkupOffThread(markup, () => worker), expected, name);
    assert.deepEqual(seen, { sent: [markup], terminated: true }, name);
  }
  const unstarted = () => {
    throw new Error("no worker");
  };
  assert.deepEqual(await readMarkupOffThread(markup, unstarted), { tooLarge: true }, "not started");
});
