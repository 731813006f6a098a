import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  attributedRanges,
  contributionRanges,
  emptyAttribution,
  hasEditedContribution,
  recordContribution,
  reconcileAttribution,
} from "../../../src/model/attribution/index.ts";
import { deepFreeze, documentWith, edit, generated, random, replace, shown } from "../../support/attribution-fixtures.ts";

describe("reconciling edits", () => {
  test("a letter typed inside an AI word takes that word's colour away, and only that word's", () => {
    let state = documentWith("Başlık. ", "Yapay zekâ yazdı.", "\n");
    state = edit(state, 16, 16, "x");
    assert.deepEqual(shown(state), ["a:Yapay ", "a: yazdı."]);
    assert.equal(hasEditedContribution(state.record, state.text, "a"), true);
    state = edit(state, 16, 17, "");
    assert.deepEqual(shown(state), ["a:Yapay zekâ yazdı."]);
    assert.equal(hasEditedContribution(state.record, state.text, "a"), false);
  });

  test("retyping a selected AI word over itself keeps it; another word is not attributed", () => {
    const start = documentWith("Önce ", "güzel bir gün", "\n");
    let same = edit(start, 5, 10, "g");
    for (const letter of "üzel") same = edit(same, same.text.indexOf(" bir"), same.text.indexOf(" bir"), letter);
    assert.equal(same.text, start.text);
    assert.deepEqual(shown(same), ["a:güzel bir gün"]);
    assert.deepEqual(contributionRanges(same.record, same.text, "a"), [{ start: 5, end: 18, contributionId: "a" }]);

    let other = edit(start, 5, 10, "h");
    for (const letter of "oş") other = edit(other, other.text.indexOf(" bir"), other.text.indexOf(" bir"), letter);
    assert.equal(other.text, "Önce hoş bir gün\n");
    assert.deepEqual(shown(other), ["a: bir gün"]);

    const pasted = edit(start, 5, 10, "güzel");
    assert.deepEqual(shown(pasted), ["a:güzel bir gün"]);
  });

  test("a token glued to a letter typed right after it stops counting", () => {
    let state = documentWith("", "kısa metin", " sonra\n");
    state = edit(state, 4, 4, "x");
    assert.deepEqual(shown(state), ["a: metin"]);
    state = edit(state, 4, 5, "");
    state = edit(state, 10, 10, "s");
    assert.deepEqual(shown(state), ["a:kısa "]);
    state = edit(state, 10, 11, "");
    state = edit(state, 5, 5, "ö");
    assert.deepEqual(shown(state), ["a:kısa "]);
    state = edit(state, 5, 6, "");
    assert.deepEqual(shown(state), ["a:kısa metin"]);
  });

  test("deleted tokens stay with zero length and come back when the same text is put back", () => {
    let state = documentWith("A ", "bir iki üç", " B\n");
    const tokens = state.record.tokens.length;
    state = edit(state, 6, 9, "");
    assert.equal(state.record.tokens.length, tokens);
    assert.deepEqual(state.record.tokens.filter((token) => token.start === token.end).map((token) => [token.original, token.start]), [["iki", 6]]);
    assert.deepEqual(shown(state), ["a:bir  üç"]);
    state = edit(state, 6, 6, "iki");
    assert.deepEqual(shown(state), ["a:bir iki üç"]);
  });

  test("text typed before, between or after contributions moves them and leaves them whole", () => {
    let state = documentWith("ab ", "yapay", " cd\n");
    const second = "zekâ";
    state = { text: state.text + second, record: deepFreeze(recordContribution(state.record, generated("b", second), state.text.length, second)) };
    state = edit(state, 0, 0, "Yeni ");
    state = edit(state, 13, 14, "  ");
    state = edit(state, state.text.length, state.text.length, " son");
    assert.deepEqual(shown(state), ["a:yapay", "b:zekâ"]);
    assert.equal(hasEditedContribution(state.record, state.text, "a"), false);
  });

  test("a Delta that does not match the texts falls back to their common prefix and suffix", () => {
    const state = documentWith("ab ", "yapay zekâ", "\n");
    const real = replace(state.text, 3, 8, "doğal");
    const good = reconcileAttribution(state.record, state.text, real.text, real.change);
    for (const change of [{ ops: [] }, { ops: [{ retain: 50 }, { insert: "x" }] }, { ops: [{ insert: "başka" }] }, { ops: [{ retain: -1 }] }]) {
      assert.deepEqual(reconcileAttribution(state.record, state.text, real.text, change), good, JSON.stringify(change));
    }
  });

  test("one Delta with several edits moves every token across all of them", () => {
    const state = documentWith("0 ", "bir iki üç dört", " 9\n");
    const ops = [{ retain: 2 }, { insert: "X " }, { retain: 4 }, { delete: 4 }, { retain: 2 }, { insert: "!" }];
    const next = "0 X bir üç! dört 9\n";
    const record = reconcileAttribution(state.record, state.text, next, { ops });
    assert.deepEqual(
      record.tokens.map((token) => next.slice(token.start, token.end)),
      ["bir", " ", "", "", "üç", " ", "dört"],
    );
    assert.deepEqual(shown({ text: next, record }), ["a:bir üç", "a: dört"]);
  });

  test("equal texts or a record without tokens come back as the same record", () => {
    const state = documentWith("", "x", "\n");
    assert.equal(reconcileAttribution(state.record, state.text, state.text, { ops: [{ insert: "y" }] }), state.record);
    const empty = deepFreeze(emptyAttribution());
    assert.equal(reconcileAttribution(empty, "a", "ab", { ops: [{ retain: 1 }, { insert: "b" }] }), empty);
  });
});

describe("randomized edits", () => {
  // Every contribution writes with its own letters and punctuation and the user with others, so
  // a character shown as attributed must be one that its contribution wrote and nobody changed.
  const ALPHABETS = ["abc", "def", "ghı", "jkl", "mnö", "prş"];
  const PUNCTUATION = [",", ".", ";", ":", "!", "?"];
  const TYPED = ["Q", "X", "Z", "7", "#", " ", "\n", "QX", "Z7 "];

  function aiText(next: () => number, which: number): string {
    const words: string[] = [];
    const count = 1 + Math.floor(next() * 6);
    for (let i = 0; i < count; i += 1) {
      let word = "";
      const length = 1 + Math.floor(next() * 4);
      for (let j = 0; j < length; j += 1) word += ALPHABETS[which]![Math.floor(next() * 3)];
      words.push(word + (next() < 0.3 ? PUNCTUATION[which] : ""));
    }
    return words.join(next() < 0.5 ? " " : "  ");
  }

  test("attributed ranges never cover a character that was typed over, inserted or moved", () => {
    const began = performance.now();
    for (let seed = 1; seed <= 300; seed += 1) {
      const next = random(seed);
      let text = "\n";
      let owners: (string | null)[] = [null];
      let record = deepFreeze(emptyAttribution());
      let contributions = 0;
      for (let step = 0; step < 40; step += 1) {
        const roll = next();
        const at = Math.floor(next() * text.length);
        if (roll < 0.2 && contributions < ALPHABETS.length) {
          const id = `c${contributions}`;
          const inserted = aiText(next, contributions);
          contributions += 1;
          const edited = replace(text, at, at, inserted);
          record = reconcileAttribution(record, text, edited.text, edited.change);
          record = deepFreeze(recordContribution(record, generated(id, inserted), at, inserted));
          text = edited.text;
          owners = [...owners.slice(0, at), ...Array.from(inserted, () => id), ...owners.slice(at)];
          continue;
        }
        const end = Math.min(text.length - 1, at + Math.floor(next() * 5));
        const typed = roll < 0.6 ? TYPED[Math.floor(next() * TYPED.length)]! : "";
        if (end === at && typed === "") continue;
        const edited = replace(text, at, end, typed);
        // Now and then a Delta that does not fit, as a foreign change would give.
        const change = next() < 0.1 ? { ops: [] } : edited.change;
        const tokenCount = record.tokens.length;
        record = deepFreeze(reconcileAttribution(record, text, edited.text, change));
        assert.equal(record.tokens.length, tokenCount);
        text = edited.text;
        owners = [...owners.slice(0, at), ...Array.from(typed, () => null), ...owners.slice(end)];

        for (const token of record.tokens) {
          assert.ok(0 <= token.start && token.start <= token.end && token.end <= text.length, `seed ${seed}: ${JSON.stringify(token)}`);
        }
        for (const range of attributedRanges(record, text)) {
          for (let i = range.start; i < range.end; i += 1) {
            if (/\s/.test(text[i]!)) continue;
            assert.equal(owners[i], range.contributionId, `seed ${seed}, step ${step}: ${JSON.stringify(text)} ${JSON.stringify(range)}`);
          }
        }
      }
      assert.equal(owners.length, text.length);
    }
    assert.ok(performance.now() - began < 5_000);
  });
});
