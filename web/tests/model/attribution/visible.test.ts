import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { attributedRanges, emptyAttribution, recordContribution } from "../../../src/model/attribution/index.ts";
import { deepFreeze, documentWith, edit, generated, shown } from "../../support/attribution-fixtures.ts";

describe("visible attribution", () => {
  test("two contributions over the same word: the newer one while both are intact, else the intact one", () => {
    const text = "eski metin burada\n";
    let record = recordContribution(emptyAttribution(), generated("old", "eski metin"), 0, "eski metin");
    record = deepFreeze(recordContribution(record, generated("new", "metin burada"), 5, "metin burada"));
    assert.deepEqual(shown({ text, record }), ["old:eski ", "new:metin burada"]);
    const edited = edit({ text, record }, 13, 13, "x");
    assert.deepEqual(shown(edited), ["old:eski metin"]);
  });

  test("a correction outranks a newer generation that was edited", () => {
    const text = "bir yazı daha\n";
    const correction = generated("fix", "yazı", { kind: "correction" }, "proofread");
    let record = recordContribution(emptyAttribution(), correction, 4, "yazı", [{ start: 4, end: 8 }]);
    record = deepFreeze(recordContribution(record, generated("gen", "bir yazı daha"), 0, "bir yazı daha"));
    assert.deepEqual(shown({ text, record }), ["gen:bir yazı daha"]);
    assert.deepEqual(shown(edit({ text, record }, 13, 13, "x")), ["gen:bir ", "fix:yazı"]);
  });

  test("ranges of white space only are dropped", () => {
    const state = documentWith("a", "   ", "b\n");
    assert.deepEqual(attributedRanges(state.record, state.text), []);
  });
});
