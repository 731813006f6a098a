// The editing session without the page: counts kept in step edit by edit, the record an undo
// step returns to, one reading of each change feeding the text, the counts and the record
// exactly as separate readings of the change would, and the limit of 50,000 lines.
import assert from "node:assert/strict";
import { test } from "node:test";

import Delta from "quill-delta";

import { emptyAttribution, recordContribution, reconcileAttribution } from "../../src/model/attribution/index.ts";
import type { Document } from "../../src/model/document-codec.ts";
import {
  EditingSession,
  TOO_MANY_LINES,
  countsAfterEdits,
  documentLines,
  restoreAttribution,
  textCounts,
} from "../../src/renderer/editing-session.ts";
import { textEdits } from "../../src/renderer/editor/editor-text.ts";
import { generated, random } from "../support/attribution-fixtures.ts";

test("counts: words between white space, characters as code points, kept in step edit by edit", () => {
  assert.deepEqual(textCounts("bir  iki\tüç\n"), { words: 3, characters: 12 });
  assert.deepEqual(textCounts("çğ😀"), { words: 1, characters: 3 });
  assert.deepEqual(textCounts(" \n"), { words: 0, characters: 2 });
  let seed = 7;
  const random = (n: number) => ((seed = (seed * 1103515245 + 12345) % 2 ** 31), seed % n);
  const pieces = ["a", " ", "\t", "😀", "ı", "\n", "bc", "  "];
  let current = "ab cd\n";
  let counts = textCounts(current);
  for (let round = 0; round < 500; round += 1) {
    const at = random(current.length);
    const removed = Math.min(random(3), current.length - 1 - at);
    const inserted = Array.from({ length: random(3) }, () => pieces[random(pieces.length)]).join("");
    const change = new Delta().retain(at).delete(removed).insert(inserted);
    const next = current.slice(0, at) + inserted + current.slice(at + removed);
    counts = countsAfterEdits(counts, current, next, textEdits(change.ops));
    assert.deepEqual(counts, textCounts(next), `round ${round}`);
    current = next;
  }
});

test("restoring an undo step keeps the writer's declarations and collapses generated text it does not know", () => {
  const declared = { id: "d", kind: "declared" as const, model: "user declared: X", createdAt: "2026-01-01T00:00:00.000Z", text: "ab" };
  const revised = { ...declared, model: "user declared: Y" };
  const generated = { ...declared, id: "g", kind: undefined, provider: "openai", request: {} } as never;
  const snapshot = { ...emptyAttribution(), contributions: [declared], tokens: [{ id: "t1", contributionId: "d", original: "ab", start: 0, end: 2 }] };
  const current = {
    ...emptyAttribution(),
    presentation: "gray" as const,
    contributions: [revised, generated],
    tokens: [
      { id: "t1", contributionId: "d", original: "ab", start: 1, end: 3 },
      { id: "t2", contributionId: "g", original: "cd", start: 4, end: 6 },
    ],
  };
  const restored = restoreAttribution(snapshot, current);
  assert.deepEqual(restored.contributions, [revised, generated]);
  assert.deepEqual(restored.tokens, [
    { id: "t1", contributionId: "d", original: "ab", start: 0, end: 2 },
    { id: "t2", contributionId: "g", original: "cd", start: 4, end: 4 },
  ]);
  assert.equal(restored.presentation, "gray");
  assert.deepEqual(restoreAttribution(undefined, { ...current, contributions: [declared], tokens: [current.tokens[0]!] }).tokens, [
    current.tokens[0],
  ]);
});

test("one reading of each change keeps the text, the counts and the record as separate readings of it would", () => {
  const next = random(21);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!;
  const inserted = "yapay zekâ bu cümleyi yazdı";
  let text = `Önce ${inserted} sonra gelen metin.\n`;
  let record = recordContribution(emptyAttribution(), generated("g", inserted), 5, inserted);
  const doc = { delta: { ops: [{ insert: text }] }, attribution: record, updatedAt: "" } as Document;
  const session = new EditingSession();
  session.open(text);
  for (let round = 0; round < 300; round += 1) {
    const change = new Delta();
    let edited = "";
    let index = 0;
    for (let edit = next() < 0.2 ? 2 : 1; edit > 0 && index < text.length - 1; edit -= 1) {
      const at = index + Math.floor(next() * (text.length - 1 - index) * (edit === 2 ? 0.5 : 1));
      const removed = Math.min(text.length - 1 - at, Math.floor(next() * 4));
      const typed = next() < 0.7 ? pick(["a", " ", "ğ", "😀", "yapay ", "\n"]) : "";
      change.retain(at - index).delete(removed).insert(typed);
      edited += text.slice(index, at) + typed;
      index = at + removed;
    }
    if (next() < 0.1) change.retain(1, { bold: true });
    edited += text.slice(index);
    session.take(doc, change, [{ insert: edited }], `round ${round}`);
    record = reconcileAttribution(record, text, edited, change);
    text = edited;
    assert.equal(session.text.toString(), text, `round ${round}: text`);
    assert.deepEqual(session.counts, textCounts(text), `round ${round}: counts`);
    assert.equal(session.lines, text.split("\n").length - 1, `round ${round}: lines`);
    assert.deepEqual(doc.attribution, record, `round ${round}: record`);
    assert.deepEqual(doc.delta, { ops: [{ insert: text }] }, `round ${round}: contents`);
    assert.equal(doc.updatedAt, `round ${round}`);
  }
});

test("a change that would give the document more than 50,000 lines is refused; one already past the limit keeps its lines and may lose some", () => {
  const lines = (count: number) => "satır\n".repeat(count);
  const cases: { name: string; text: string; change: Delta; refused: boolean }[] = [
    { name: "up to the limit", text: lines(49_999), change: new Delta().insert("yeni\n"), refused: false },
    { name: "one line past it", text: lines(50_000), change: new Delta().insert("yeni\n"), refused: true },
    { name: "a paste of many lines", text: lines(1), change: new Delta().insert(lines(50_000)), refused: true },
    { name: "lines replaced by as many", text: lines(50_000), change: new Delta().delete(12).insert("a\nb\n"), refused: false },
    { name: "lines added in one place and taken away in another", text: lines(50_000), change: new Delta().insert("\n").retain(5).delete(1), refused: false },
    { name: "lines added in two places", text: lines(49_999), change: new Delta().insert("\n").retain(5).insert("\n"), refused: true },
    { name: "typing in a stored document past the limit", text: lines(60_000), change: new Delta().retain(3).insert("ş"), refused: false },
    { name: "a line taken from it", text: lines(60_000), change: new Delta().delete(6), refused: false },
    { name: "a line added to it", text: lines(60_000), change: new Delta().retain(3).insert("\n"), refused: true },
  ];
  for (const { name, text, change, refused } of cases) {
    const session = new EditingSession();
    session.open(text);
    assert.equal(session.lines, documentLines([{ insert: text }]), name);
    assert.equal(session.refusedEdits(change), refused ? TOO_MANY_LINES : undefined, name);
    assert.equal(session.refusedLines(change), refused ? TOO_MANY_LINES : undefined, name);
  }
  assert.equal(TOO_MANY_LINES, "Belge en fazla 50.000 satır içerebilir; hiçbir şey değiştirilmedi. Metni birkaç belgeye bölebilirsin.");
});
