import assert from "node:assert/strict";
import { test } from "node:test";

import Delta from "quill-delta";

import { EditorText, textEdits } from "../../../src/renderer/editor/editor-text.ts";
import { random } from "../../support/attribution-fixtures.ts";

const ALPHABET = ["a", "ş", "İ", " ", "\n", "😀", "ğü"];

function sample(next: () => number, length: number): string {
  let text = "";
  while (text.length < length) text += ALPHABET[Math.floor(next() * ALPHABET.length)];
  return text;
}

/** Reads `text` through every method at `at` and compares it with the string it stands for. */
function assertReadsLike(text: EditorText, expected: string, at: number, what: string): void {
  assert.equal(text.length, expected.length, what);
  assert.equal(text.charCodeAt(at), expected.charCodeAt(at), `${what}: charCodeAt(${at})`);
  assert.equal(text.codePointAt(at), expected.codePointAt(at), `${what}: codePointAt(${at})`);
  for (const [start, end] of [
    [at, at + 9000],
    [at - 3, at + 2],
    [-5, undefined],
    [at, at - 1],
  ] as const) {
    assert.equal(text.slice(start, end), expected.slice(start, end), `${what}: slice(${start}, ${end})`);
  }
  const probe = expected.slice(at, at + 5);
  assert.equal(text.startsWith(probe, at), true, `${what}: startsWith at ${at}`);
  assert.equal(text.startsWith(`${probe}x`, at), expected.startsWith(`${probe}x`, at), `${what}: startsWith past ${at}`);
}

test("a text kept in pieces follows single and multi-edit changes exactly as a string would", () => {
  const next = random(11);
  let expected = sample(next, 20_000);
  let text = EditorText.of(expected);
  for (let round = 0; round < 600; round += 1) {
    const change = new Delta();
    let model = "";
    let index = 0;
    const edits = next() < 0.15 ? 3 : 1;
    for (let e = 0; e < edits && index < expected.length; e += 1) {
      const at = index + Math.floor(next() * (expected.length - index) * (edits === 1 ? 1 : 0.3));
      const removed = Math.min(expected.length - at, Math.floor(next() < 0.1 ? next() * 9_000 : next() * 4));
      const inserted = next() < 0.05 ? sample(next, 10_000) : sample(next, Math.floor(next() * 3));
      change.retain(at - index).delete(removed).insert(inserted);
      model += expected.slice(index, at) + inserted;
      index = at + removed;
    }
    expected = model + expected.slice(index);
    text = text.withEdits(textEdits(change.ops));
    const at = Math.floor(next() * (expected.length + 1));
    assertReadsLike(text, expected, at, `round ${round}`);
    for (const boundary of [4_095, 4_096, 8_192]) assertReadsLike(text, expected, boundary, `round ${round}`);
  }
  assert.equal(text.toString(), expected);
});

test("a text kept in pieces handles the empty text, the end of the text and a change without edits", () => {
  const empty = EditorText.of("");
  assert.equal(empty.length, 0);
  assert.equal(empty.slice(), "");
  assert.ok(Number.isNaN(empty.charCodeAt(0)));
  assert.equal(empty.codePointAt(0), undefined);
  const filled = empty.withEdits(textEdits(new Delta().insert("ab\n").ops));
  assert.equal(filled.toString(), "ab\n");
  assert.equal(filled.withEdits(textEdits(new Delta().retain(3).insert("c").ops)).toString(), "ab\nc");
  assert.equal(filled.withEdits(textEdits(new Delta().delete(3).ops)).length, 0);
  assert.equal(filled.withEdits(textEdits(new Delta().retain(1, { bold: true }).ops)), filled);
});
