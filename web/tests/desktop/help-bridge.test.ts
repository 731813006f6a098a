// The help and reference family of the bridge: how a reply envelope is unwrapped, which sentences
// reach the page, and what the guarded calls send and answer.
import assert from "node:assert/strict";
import { test } from "node:test";

import { INVALID as AI_INVALID_REPLY } from "../../src/desktop/ai-boundary.ts";
import { AI_UNREACHABLE as AI_TRANSPORT_ERROR, invokeAI } from "../../src/desktop/ai-bridge.ts";
import {
  HELP_CANCEL_ERROR,
  INVALID_REQUEST_ID,
  LICENSE_PAGE_ERROR,
  REFERENCE_CANCEL_ERROR,
  REFERENCE_PAGE_ERROR,
  createHelpApi,
} from "../../src/desktop/help-bridge.ts";

async function failure(promise: Promise<unknown>): Promise<string> {
  try {
    await promise;
  } catch (error) {
    return error instanceof Error ? error.message : "<not an error>";
  }
  return "<no failure>";
}

test("an envelope gives its value, or its message when that is a short plain sentence", async () => {
  assert.deepEqual(await invokeAI(async () => ({ ok: true, value: { a: 1 } })), { a: 1 });
  assert.equal(await invokeAI(async () => ({ ok: true, value: null })), null);
  assert.equal(await failure(invokeAI(async () => ({ ok: false, error: { message: "Kaynak araması iptal edildi." } }))), "Kaynak araması iptal edildi.");
  assert.equal(await failure(invokeAI(async () => ({ ok: false, error: { message: "m".repeat(600) } }))), "m".repeat(600));
  for (const reply of [
    { ok: true },
    { ok: "true", value: 1 },
    { ok: false, error: { message: "" } },
    { ok: false, error: { message: "m".repeat(601) } },
    { ok: false, error: { message: "satır\nsatır" } },
    { ok: false, error: "metin" },
    null,
    [],
  ]) {
    assert.equal(await failure(invokeAI(async () => reply)), AI_INVALID_REPLY, JSON.stringify(reply));
  }
  assert.equal(await failure(invokeAI(async () => Promise.reject("Bu pencerenin yerel belge erişimi yok."))), AI_TRANSPORT_ERROR);
});

test("each call sends its command with its arguments and answers in its own words", async () => {
  const sent: unknown[][] = [];
  let reply: unknown = { ok: true, value: { answer: "a" } };
  let refuse = false;
  let disposed = false;
  const api = createHelpApi({
    invoke: async (command, args) => {
      sent.push([command, args]);
      if (refuse) throw "Yerel bir sebep.";
      return reply;
    },
    disposed: () => disposed,
  });
  assert.deepEqual(await api.askHelp({ requestId: "r", question: "q" }), { answer: "a" });
  assert.deepEqual(await api.lookupReference({ x: 1 }), { answer: "a" });
  reply = true;
  assert.equal(await api.openReference({ kind: "dictionary", title: "Kitap" }), true);
  assert.equal(await api.openReferenceLicense(), true);
  reply = "true";
  assert.equal(await api.openReference({ kind: "dictionary", title: "Kitap" }), false);
  reply = null;
  await api.cancelHelp("abc-1_2");
  await api.cancelReference("r9");
  assert.deepEqual(sent, [
    ["ask_help", { request: { requestId: "r", question: "q" } }],
    ["lookup_reference", { request: { x: 1 } }],
    ["open_reference", { request: { kind: "dictionary", title: "Kitap" } }],
    ["open_reference_license", undefined],
    ["open_reference", { request: { kind: "dictionary", title: "Kitap" } }],
    ["cancel_help", { id: "abc-1_2" }],
    ["cancel_reference", { id: "r9" }],
  ]);

  assert.equal(await failure(api.cancelHelp("a.b")), INVALID_REQUEST_ID);
  assert.equal(await failure(api.cancelReference("x".repeat(101))), INVALID_REQUEST_ID);
  refuse = true;
  assert.equal(await failure(api.cancelHelp("a")), HELP_CANCEL_ERROR);
  assert.equal(await failure(api.cancelReference("a")), REFERENCE_CANCEL_ERROR);
  assert.equal(await failure(api.openReference({ kind: "dictionary", title: "K" })), REFERENCE_PAGE_ERROR);
  assert.equal(await failure(api.openReferenceLicense()), LICENSE_PAGE_ERROR);
  assert.equal(await failure(api.askHelp({})), AI_TRANSPORT_ERROR);
  disposed = true;
  const count = sent.length;
  assert.equal(await failure(api.cancelHelp("a")), "Belge penceresi kapandı.");
  assert.equal(sent.length, count);
});
