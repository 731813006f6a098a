// To keep up with typing, the engine moves tokens in shared blocks and builds a record's plain
// token list only when something reads it. These tests hold it to a straightforward reading of
// the algorithm, edit by edit, and check that its records read, serialise and clone like plain ones.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  attributedRanges,
  declareContribution,
  emptyAttribution,
  hasEditedContribution,
  recordContribution,
  reconcileAttribution,
  type Attribution,
  type AttributionToken,
  type ChangeDelta,
  type Contribution,
} from "../../../src/model/attribution/index.ts";
import {
  checkedRecords,
  storedWorkspacePieces,
  validateAttribution,
  validateDocument,
  validateWorkspace,
} from "../../../src/model/document-codec.ts";
import { deepFreeze, generated, random, replace } from "../../support/attribution-fixtures.ts";
import { utf8ByteLength } from "../../../src/model/utf8.ts";
import { documentRecord } from "../../support/document-fixtures.ts";
import { referenceReconcile } from "../../support/attribution-reference.ts";

const WORDS = ["yapay", "zekâ", "metin", "bir", "iki", "𝒜ğ", "e\u0301l", "_x1", "çok", "güzel"];
const SEPARATORS = [" ", " ", " ", "  ", ", ", ".", "\n", "😀", "!", " — "];
const TYPED = ["x", "a", "ğ", " ", ",", "😀", "𝒜", "\n", "yapay", "iki ", "e\u0301"];

function pick<T>(next: () => number, list: readonly T[]): T {
  return list[Math.floor(next() * list.length)]!;
}

function aiText(next: () => number, words: number): string {
  let text = pick(next, WORDS);
  for (let i = 1; i < words; i += 1) text += pick(next, SEPARATORS) + pick(next, WORDS);
  return text;
}

/** Two separate edits in one Delta: [a, b) and then [c, d) of the old text, with c > b. */
function twoEdits(text: string, a: number, b: number, x: string, c: number, d: number, y: string): { text: string; change: ChangeDelta } {
  const ops = [{ retain: a }, { insert: x }, { delete: b - a }, { retain: c - b }, { insert: y }, { delete: d - c }].filter(
    (op) => Object.values(op)[0] !== 0 && Object.values(op)[0] !== "",
  );
  return { text: text.slice(0, a) + x + text.slice(b, c) + y + text.slice(d), change: { ops } };
}

/** A step of undoing the last edit by hand: typing deleted text back, or erasing typed text. */
type Undo = { at: number; type: string } | { at: number; erase: number };

interface Pair {
  text: string;
  fast: Attribution;
  plain: Attribution;
  contributions: number;
  undoing: readonly Undo[];
}

/** The engine keeps tokens in blocks of this many; the tokens at their edges are picked more often. */
const BLOCK = 256;

function pickToken(next: () => number, pair: Pair): AttributionToken {
  const tokens = pair.plain.tokens;
  if (next() < 0.7) return pick(next, tokens);
  const edge = BLOCK * Math.floor((next() * tokens.length) / BLOCK) + (next() < 0.5 ? 0 : BLOCK - 1);
  return tokens[Math.min(edge, tokens.length - 1)]!;
}

/** A place in the text: a token's start or end, a place inside a token, or anywhere. */
function placeIn(next: () => number, pair: Pair): number {
  const roll = next();
  if (pair.plain.tokens.length > 0 && roll < 0.6) {
    const token = pickToken(next, pair);
    if (roll < 0.2) return token.start;
    if (roll < 0.4) return token.end;
    return token.start + Math.floor(next() * (token.end - token.start + 1));
  }
  return Math.floor(next() * pair.text.length);
}

function addContribution(next: () => number, pair: Pair): Pair {
  const id = `c${pair.contributions}`;
  const at = placeIn(next, pair);
  const roll = next();
  const fresh = { ...pair, contributions: pair.contributions + 1, undoing: [] };
  if (roll < 0.2 && pair.text.length > 2) {
    const start = Math.min(at, pair.text.length - 2);
    const end = Math.min(pair.text.length - 1, start + 1 + Math.floor(next() * 200));
    try {
      return {
        ...fresh,
        fast: declareContribution(pair.fast, pair.text, start, end, id, "2025-03-01T10:00:00Z", "araç"),
        plain: declareContribution(pair.plain, pair.text, start, end, id, "2025-03-01T10:00:00Z", "araç"),
      };
    } catch {
      return fresh;
    }
  }
  const inserted = aiText(next, 10 + Math.floor(next() * 150));
  const edited = replace(pair.text, at, at, inserted);
  let contribution: Contribution = generated(id, inserted);
  let ranges: { start: number; end: number }[] | undefined;
  if (roll < 0.4) {
    contribution = generated(id, inserted, { kind: "correction" }, "proofread");
    const cut = at + Math.floor(next() * inserted.length);
    ranges = [
      { start: at, end: Math.max(at + 1, cut) },
      { start: Math.min(at + inserted.length - 1, cut + 3), end: at + inserted.length },
    ].filter((range, index, all) => range.end > range.start && (index === 0 || range.start >= all[0]!.end));
  }
  const fast = reconcileAttribution(pair.fast, pair.text, edited.text, edited.change);
  const plain = referenceReconcile(pair.plain, pair.text, edited.text, edited.change);
  return {
    ...fresh,
    text: edited.text,
    fast: recordContribution(fast, contribution, at, inserted, ranges),
    plain: recordContribution(plain, contribution, at, inserted, ranges),
  };
}

type UserEdit = { text: string; change: ChangeDelta; undoing: readonly Undo[] };

/** Types deleted text back a few characters at a time, or erases typed text mostly by backspace. */
function undoStep(next: () => number, text: string, [step, ...rest]: readonly Undo[]): UserEdit {
  if ("type" in step!) {
    const piece = step.type.slice(0, 1 + Math.floor(next() * 3));
    const left = step.type.slice(piece.length);
    return { ...replace(text, step.at, step.at, piece), undoing: left === "" ? rest : [{ at: step.at + piece.length, type: left }, ...rest] };
  }
  const count = Math.min(step!.erase, 1 + Math.floor(next() * 2));
  let from = step!.at + step!.erase - count;
  // The same characters right before or after give the same text, but other tokens meet the edit.
  const same = text.slice(from, from + count);
  const beside = pick(next, [count, -count, 0, 0, 0]);
  if (beside !== 0 && from + beside >= 0 && text.slice(from + beside, from + beside + count) === same) from += beside;
  const left = step!.erase - count;
  return { ...replace(text, from, from + count, ""), undoing: left === 0 ? rest : [{ at: step!.at, erase: left }, ...rest] };
}

/**
 * One user edit: an insert, a delete, a replacement, two edits at once, or a Delta that does not
 * fit. Half of the inserts, deletes and replacements are undone by hand in the next steps, so
 * that tokens meet their own text again.
 */
function userEdit(next: () => number, pair: Pair): UserEdit {
  const text = pair.text;
  if (pair.undoing.length > 0) return undoStep(next, text, pair.undoing);
  let at = Math.min(placeIn(next, pair), text.length - 1);
  let end = Math.min(text.length - 1, at + 1 + Math.floor(next() * 6));
  if (pair.plain.tokens.length > 0 && next() < 0.3) {
    const token = pickToken(next, pair);
    [at, end] = [token.start, Math.min(text.length - 1, Math.max(token.end, token.start + 1))];
  }
  const roll = next();
  const typed = next() < 0.2 && pair.plain.tokens.length > 0 ? pickToken(next, pair).original : pick(next, TYPED);
  const deleted = text.slice(at, end);
  const undo = next() < 0.5;
  if (roll < 0.35) return { ...replace(text, at, at, typed), undoing: undo ? [{ at, erase: typed.length }] : [] };
  if (roll < 0.6) return { ...replace(text, at, end, ""), undoing: undo ? [{ at, type: deleted }] : [] };
  if (roll < 0.7) {
    // Typing a selected word over itself, letter by letter.
    return { ...replace(text, at, end, deleted.slice(0, 1)), undoing: end - at > 1 ? [{ at: at + 1, type: deleted.slice(1) }] : [] };
  }
  if (roll < 0.9) {
    const undoing: Undo[] = next() < 0.5 ? [{ at, erase: typed.length }, { at, type: deleted }] : [{ at: at + typed.length, type: deleted }, { at, erase: typed.length }];
    return { ...replace(text, at, end, typed), undoing: undo ? undoing : [] };
  }
  if (roll < 0.95 && end + 2 < text.length) {
    const c = end + 1 + Math.floor(next() * (text.length - end - 1));
    return { ...twoEdits(text, at, end, typed, c, Math.min(text.length - 1, c + 2), pick(next, TYPED)), undoing: [] };
  }
  const edited = replace(text, at, end, typed);
  return { text: edited.text, change: pick(next, [{ ops: [] }, { ops: [{ insert: "başka" }] }]), undoing: [] };
}

/** Whether two token lists hold the same tokens; cheaper than comparing their JSON after every edit. */
function sameTokens(a: Attribution, b: Attribution): boolean {
  const x = a.tokens;
  const y = b.tokens;
  return (
    x.length === y.length &&
    x.every((token, k) => {
      const other = y[k]!;
      return (
        token.id === other.id &&
        token.contributionId === other.contributionId &&
        token.original === other.original &&
        token.start === other.start &&
        token.end === other.end
      );
    })
  );
}

describe("reconciling against the straightforward reading", () => {
  test("the same records after every edit of random edit sequences over random records", () => {
    let steps = 0;
    let largest = 0;
    for (let seed = 1; seed <= 30; seed += 1) {
      const next = random(seed * 7919);
      let pair: Pair = { text: `${aiText(next, 5)}\n`, fast: deepFreeze(emptyAttribution()), plain: emptyAttribution(), contributions: 0, undoing: [] };
      const wanted = 2 + Math.floor(next() * 6);
      while (pair.contributions < wanted) pair = addContribution(next, pair);
      for (let step = 0; step < 60; step += 1) {
        if (next() < 0.04) {
          pair = addContribution(next, pair);
        } else {
          const edited = userEdit(next, pair);
          const fast = reconcileAttribution(pair.fast, pair.text, edited.text, edited.change);
          const plain = referenceReconcile(pair.plain, pair.text, edited.text, edited.change);
          pair = { ...pair, text: edited.text, fast, plain, undoing: edited.undoing };
        }
        // Now and then the record comes back from a save, as a plain object again.
        const fast = next() < 0.05 ? (JSON.parse(JSON.stringify(pair.fast)) as Attribution) : pair.fast;
        pair = { ...pair, fast: deepFreeze(fast) };
        const where = `seed ${seed}, step ${step}`;
        assert.ok(sameTokens(pair.fast, pair.plain), where);
        assert.deepEqual(attributedRanges(pair.fast, pair.text), attributedRanges(pair.plain, pair.text), where);
        for (const contribution of pair.plain.contributions) {
          const id = contribution.id;
          assert.equal(hasEditedContribution(pair.fast, pair.text, id), hasEditedContribution(pair.plain, pair.text, id), where);
        }
        steps += 1;
        largest = Math.max(largest, pair.plain.tokens.length);
      }
      assert.equal(JSON.stringify(pair.fast), JSON.stringify(pair.plain), `seed ${seed}`);
    }
    // The records span several blocks of tokens.
    assert.ok(largest > 1_000, `${largest} tokens at most`);
    assert.equal(steps, 30 * 60);
  });

  test("a contribution over several blocks is laid out again once its text is whole again", () => {
    const text = `e  cd cd,cd ${aiText(random(9), 300)}`;
    let doc = `X ${text} Y\n`;
    let record = deepFreeze(recordContribution(emptyAttribution(), generated("a", text), 2, text));
    let plain = record;
    // A heading moves every block; then a letter typed twice is fixed by retyping its neighbour.
    const edits: [number, number, string][] = [[0, 0, "Başlık\n"], [15, 15, "c"], [16, 18, "d"]];
    for (const [start, end, inserted] of edits) {
      const edited = replace(doc, start, end, inserted);
      record = deepFreeze(reconcileAttribution(record, doc, edited.text, edited.change));
      plain = referenceReconcile(plain, doc, edited.text, edited.change);
      doc = edited.text;
    }
    assert.equal(doc, `Başlık\nX ${text} Y\n`);
    assert.ok(record.tokens.length > 2 * BLOCK);
    assert.equal(hasEditedContribution(record, doc, "a"), false);
    assert.equal(JSON.stringify(record), JSON.stringify(plain));
  });
});

describe("records made by reconciling", () => {
  test("read, serialise, clone and spread like plain ones, and their token list is read-only", () => {
    const text = aiText(random(5), 400);
    const record = deepFreeze(recordContribution(emptyAttribution(), generated("a", text), 0, text));
    const before = JSON.stringify(record);
    const typed = replace(`${text}\n`, 1, 1, "x");
    const moved = reconcileAttribution(record, `${text}\n`, typed.text, typed.change);
    assert.equal(JSON.stringify(record), before);

    const plain = referenceReconcile(record, `${text}\n`, typed.text, typed.change);
    assert.ok(record.tokens.length > 600);
    assert.deepEqual(Object.keys(moved), Object.keys(record));
    assert.equal(JSON.stringify(moved), JSON.stringify(plain));
    assert.deepEqual(structuredClone(moved), plain);
    assert.deepEqual({ ...moved }, plain);
    assert.deepEqual(validateAttribution(moved, typed.text.length), plain);
    assert.equal(moved.tokens, moved.tokens);
    assert.throws(() => moved.tokens.push(moved.tokens[0]!), TypeError);
  });
});

describe("checking a record that only moved", () => {
  const documentWith = (text: string, attribution: Attribution) => documentRecord({ delta: { ops: [{ insert: text }] }, attribution });
  const sentence = (check: () => unknown): string => {
    try {
      check();
    } catch (error) {
      return (error as Error).message;
    }
    return "accepted";
  };

  test("a store takes a record moved from one it accepted by its places and size, as the full check would", () => {
    const body = aiText(random(11), 1_500);
    let text = `${body}\n`;
    let record: Attribution = deepFreeze(recordContribution(emptyAttribution(), generated("a", body), 0, body));
    const reuse = checkedRecords();
    validateDocument(documentWith(text, record), reuse);
    // A letter, then text that gives every later place another digit, a deletion across blocks,
    // a letter at the end.
    const edits: [number, number, string][] = [[1, 1, "x"], [0, 0, "k".repeat(20_000)], [20_100, 21_900, ""], [body.length, body.length, "y"]];
    for (const [start, end, inserted] of edits) {
      const edited = replace(text, start, end, inserted);
      const moved = reconcileAttribution(record, text, edited.text, edited.change);
      const checked = validateDocument(documentWith(edited.text, moved), reuse);
      assert.equal(checked.attribution, moved, `${start}: taken as it is`);
      assert.equal(JSON.stringify(checked), JSON.stringify(validateDocument(documentWith(edited.text, moved))), `${start}`);
      // The same record beside the text before the edit: a token may lie past its end.
      if (inserted.length > 1) {
        const outside = documentWith(text, moved);
        assert.equal(sentence(() => validateDocument(outside, reuse)), sentence(() => validateDocument(outside)));
        assert.equal(sentence(() => validateDocument(outside, reuse)), "AI katkısının metin aralığı geçersiz.");
      }
      text = edited.text;
      record = moved;
    }
  });

  test("the full check reads a moved record's tokens from its blocks, never its plain list, and accepts what a plain copy passes", () => {
    const body = aiText(random(14), 3_000);
    const text = `${body}\n`;
    const record = deepFreeze(recordContribution(emptyAttribution(), generated("a", body), 0, body));
    for (const [start, end, inserted] of [[2, 2, "x"], [0, 30, ""]] as const) {
      const edited = replace(text, start, end, inserted);
      const moved = reconcileAttribution(record, text, edited.text, edited.change);
      const plain = structuredClone(moved);
      Object.defineProperty(moved, "tokens", {
        get: () => assert.fail("the plain list was built"),
        enumerable: true,
      });
      for (const length of [edited.text.length, 5]) {
        assert.equal(sentence(() => validateAttribution(moved, length)), sentence(() => validateAttribution(plain, length)), `${start}, ${length}`);
      }
      assert.deepEqual(
        JSON.stringify(validateDocument(documentWith(edited.text, moved), checkedRecords())),
        JSON.stringify(validateDocument(documentWith(edited.text, plain))),
      );
    }
  });

  test("the workspace as it is read: the first store after an edit takes its record by its places, its contents as read", () => {
    const body = aiText(random(13), 1_500);
    const text = `${body}\n`;
    const record = recordContribution(emptyAttribution(), generated("a", body), 0, body);
    const reuse = checkedRecords();
    const raw: unknown = JSON.parse(JSON.stringify({ version: 1, activeId: "doc-1", documents: [documentWith(text, record)] }));
    const read = validateWorkspace(raw, reuse).documents[0]!;
    assert.equal(validateDocument(read, reuse).delta.ops, read.delta.ops, "the contents as read are not checked again");
    for (const [start, end, inserted] of [[1, 1, "x"], [0, 0, "k".repeat(20_000)], [0, 40, ""]] as const) {
      const edited = replace(text, start, end, inserted);
      const moved = reconcileAttribution(read.attribution!, text, edited.text, edited.change);
      const document = { ...read, delta: { ops: [{ insert: edited.text }] }, attribution: moved };
      const checked = validateDocument(document, reuse);
      assert.equal(checked.attribution, moved, `${start}: taken as it is`);
      assert.equal(JSON.stringify(checked), JSON.stringify(validateDocument(document)), `${start}`);
    }
    // Beside a text too short for its places it is refused, as by the full check.
    const moved = reconcileAttribution(read.attribution!, text, `xyz${text}`, { ops: [{ insert: "xyz" }] });
    assert.equal(sentence(() => validateDocument({ ...read, attribution: moved }, reuse)), "AI katkısının metin aralığı geçersiz.");
  });

  test("a store writes again only the document that changed, the same text as the full check", async () => {
    const body = aiText(random(12), 1_500);
    let text = `${body}\n`;
    let record: Attribution = deepFreeze(recordContribution(emptyAttribution(), generated("a", body), 0, body));
    const other = documentRecord({ id: "other", attribution: deepFreeze(recordContribution(emptyAttribution(), generated("b", "yapay"), 0, "yapay")) });
    const workspaceWith = (edited: Attribution) => ({ version: 1, activeId: "other", documents: [documentWith(text, edited), other] });
    const reuse = checkedRecords();
    const pause = async () => undefined;
    const storedText = async (workspace: unknown) => (await storedWorkspacePieces(workspace, reuse, pause)).join("");
    assert.equal(await storedText(workspaceWith(record)), JSON.stringify(validateWorkspace(workspaceWith(record))));
    const otherPieces = reuse.documents.get("other")!.pieces;
    const edits: [number, number, string][] = [[1, 1, "x"], [0, 0, "k".repeat(20_000)], [20_100, 21_900, ""], [body.length, body.length, "y"]];
    for (const [start, end, inserted] of edits) {
      const edited = replace(text, start, end, inserted);
      record = reconcileAttribution(record, text, edited.text, edited.change);
      text = edited.text;
      const workspace = workspaceWith(record);
      assert.equal(await storedText(workspace), JSON.stringify(validateWorkspace(workspace)), `${start}`);
      assert.equal(reuse.documents.get("other")!.pieces, otherPieces, "the unchanged document is not written again");
    }
  });

  test("an edit made while a store lets keys through is not in that store's text, and the next store writes it", async () => {
    const body = aiText(random(15), 8_000);
    const text = `${body}\n${"metin ".repeat(300_000)}\n`;
    const record = deepFreeze(recordContribution(emptyAttribution(), generated("a", body), 0, body));
    const live = { version: 1, activeId: "doc-1", documents: [documentWith(text, record)] };
    // What the autosave hands to a store: the list and each document copied, their members shared.
    const snapshot = () => ({ ...live, documents: live.documents.map((doc) => ({ ...doc })) });
    const before = snapshot();
    const expected = JSON.stringify(validateWorkspace(before));
    const reuse = checkedRecords();
    let pauses = 0;
    const edited = replace(text, 5, 5, "yeni ");
    const first = await storedWorkspacePieces(before, reuse, async () => {
      pauses += 1;
      if (pauses > 1) return;
      const doc = live.documents[0]!;
      doc["delta"] = { ops: [{ insert: edited.text }] };
      doc["attribution"] = reconcileAttribution(record, text, edited.text, edited.change);
    });
    assert.ok(pauses > 1, `${pauses} pauses`);
    assert.equal(first.join(""), expected);
    const after = snapshot();
    assert.equal((await storedWorkspacePieces(after, reuse, async () => undefined)).join(""), JSON.stringify(validateWorkspace(after)));
    assert.notEqual(JSON.stringify(validateWorkspace(after)), expected);
  });

  test("a move that gives the places more digits than the size limit allows is refused", () => {
    const text = `${"a".repeat(9_000)} yapay zekâ ${"b".repeat(100)}\n`;
    const tokens = [
      { id: "t0", contributionId: "c0", original: "yapay", start: 9_001, end: 9_006 },
      { id: "t1", contributionId: "c0", original: "zekâ", start: 9_007, end: 9_011 },
    ];
    const contributions = Array.from({ length: 133 }, (_, n) => generated(`c${n}`, "x".repeat(n < 132 ? 60_000 : 1_000)));
    const plain: Attribution = { version: 1, contributions, tokens, presentation: "color", disclosure: true };
    // The last contribution's text grows to one byte under the limit: the move adds four digits.
    const bytes = utf8ByteLength(JSON.stringify(validateAttribution(plain, text.length)));
    contributions[132] = generated("c132", "x".repeat(1_000 + 7_999_999 - bytes));
    const record = deepFreeze(plain);
    const reuse = checkedRecords();
    assert.equal(sentence(() => validateDocument(documentWith(text, record), reuse)), "accepted");
    const edited = replace(text, 0, 0, "k".repeat(1_000));
    const moved = reconcileAttribution(record, text, edited.text, edited.change);
    assert.equal(sentence(() => validateDocument(documentWith(edited.text, moved), reuse)), "AI katkı geçmişi sekiz MB sınırını aşıyor.");
  });
});
