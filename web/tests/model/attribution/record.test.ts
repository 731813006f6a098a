import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  declareContribution,
  emptyAttribution,
  recordContribution,
  reviseDeclaration,
  type Attribution,
  type AttributionToken,
} from "../../../src/model/attribution/index.ts";
import { deepFreeze, documentWith, generated, shown, throwsSentence } from "../../support/attribution-fixtures.ts";

const TEXT_OR_INDEX = "AI katkısının metni veya ekleme konumu geçersiz.";
const CONTRIBUTION_LIMIT = "Bu belge AI katkısı sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const TOKEN_LIMIT = "Bu belge AI sözcük geçmişi sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const SIZE_LIMIT = "Bu belgenin AI katkı geçmişi sekiz MB sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const NOTHING_TO_DECLARE = "Seçimde işaretlenebilecek yeni metin yok.";

function spans(record: Attribution): string[] {
  return record.tokens.map((token) => `${token.id} ${token.start}-${token.end} ${token.original}`);
}

describe("recording", () => {
  test("a contribution becomes one token per word, space run and other character", () => {
    const text = "Merhaba, dünya!";
    const record = recordContribution(deepFreeze(emptyAttribution()), generated("c1", text), 10, text);
    assert.deepEqual(spans(record), [
      "c1_0 10-17 Merhaba",
      "c1_1 17-18 ,",
      "c1_2 18-19  ",
      "c1_3 19-24 dünya",
      "c1_4 24-25 !",
    ]);
    assert.equal(record.contributions.length, 1);
    assert.deepEqual(record.contributions[0], generated("c1", text));
  });

  test("marks join their letter, runs of white space are one unit and a symbol outside the BMP is one unit", () => {
    const text = "e\u0301_x2  \t\n😀«";
    const record = recordContribution(emptyAttribution(), generated("u", text), 0, text);
    assert.deepEqual(
      record.tokens.map((token) => [token.original, token.start, token.end]),
      [
        ["e\u0301_x2", 0, 5],
        ["  \t\n", 5, 9],
        ["😀", 9, 11],
        ["«", 11, 12],
      ],
    );
  });

  test("with ranges only the units wholly inside a range are kept and counted", () => {
    const text = "Bugün hava güzel.";
    const correction = generated("k", text, { kind: "correction" }, "proofread");
    const record = recordContribution(emptyAttribution(), correction, 4, text, [
      { start: 4, end: 9 },
      { start: 12, end: 14 },
      { start: 15, end: 21 },
    ]);
    assert.deepEqual(spans(record), ["k_0 4-9 Bugün", "k_1 15-20 güzel", "k_2 20-21 ."]);
  });

  test("a stored contribution is a copy holding only its own members", () => {
    const contribution = { ...generated("x", "metin", { modelAlias: "Test", sourceModels: [{ model: "m1" }] }), extra: 1 };
    const record = recordContribution(emptyAttribution(), contribution, 0, "metin");
    const stored = record.contributions[0]!;
    assert.deepEqual(Object.keys(stored), ["id", "model", "provider", "createdAt", "text", "request", "modelAlias", "sourceModels"]);
    assert.notEqual((stored as { request: unknown }).request, contribution.request);
    assert.notEqual((stored as { sourceModels: unknown }).sourceModels, contribution.sourceModels);
  });

  test("refusals, in the order of the checks", () => {
    const record = deepFreeze(recordContribution(emptyAttribution(), generated("taken", "var"), 0, "var"));
    const cases: [string, () => unknown, string][] = [
      ["negative index", () => recordContribution(record, generated("n", "a"), -1, "a"), TEXT_OR_INDEX],
      ["fractional index", () => recordContribution(record, generated("n", "a"), 1.5, "a"), TEXT_OR_INDEX],
      ["empty text", () => recordContribution(record, generated("n", ""), 0, ""), TEXT_OR_INDEX],
      ["text differs from the contribution", () => recordContribution(record, generated("n", "a"), 0, "b"), TEXT_OR_INDEX],
      ["text too long", () => recordContribution(record, generated("n", "a".repeat(64_005)), 0, "a".repeat(64_005)), TEXT_OR_INDEX],
      [
        "correction of a rewrite",
        () => recordContribution(record, generated("n", "a", { kind: "correction" }), 0, "a"),
        "AI düzeltmesinin türü geçersiz.",
      ],
      ["alias with a space at its end", () => recordContribution(record, generated("n", "a", { modelAlias: "GPT " }), 0, "a"), "Model takma adı geçersiz."],
      ["id already used", () => recordContribution(record, generated("taken", "a"), 0, "a"), CONTRIBUTION_LIMIT],
      [
        "ranges for a generation",
        () => recordContribution(record, generated("n", "a"), 0, "a", [{ start: 0, end: 1 }]),
        "AI katkısının kaynak aralıkları geçersiz.",
      ],
      [
        "range before the index",
        () => recordContribution(record, generated("n", "ab", { kind: "correction" }, "proofread"), 5, "ab", [{ start: 4, end: 6 }]),
        "AI düzeltmesinin kaynak aralıkları geçersiz.",
      ],
      [
        "range beyond the text",
        () => recordContribution(record, generated("n", "ab", { kind: "correction" }, "proofread"), 5, "ab", [{ start: 5, end: 8 }]),
        "AI düzeltmesinin kaynak aralıkları geçersiz.",
      ],
      [
        "overlapping ranges",
        () =>
          recordContribution(record, generated("n", "abcd", { kind: "correction" }, "proofread"), 0, "abcd", [
            { start: 0, end: 2 },
            { start: 1, end: 3 },
          ]),
        "AI düzeltmesinin kaynak aralıkları geçersiz.",
      ],
    ];
    for (const [name, action, sentence] of cases) {
      assert.throws(action, (error: unknown) => error instanceof Error && error.message === sentence, name);
    }
  });

  test("2,000 contributions are the limit", () => {
    const full: Attribution = { ...emptyAttribution(), contributions: [] };
    for (let i = 0; i < 1_999; i += 1) full.contributions.push(generated(`c${i}`, "a"));
    deepFreeze(full);
    const at = recordContribution(full, generated("last", "a"), 0, "a");
    assert.equal(at.contributions.length, 2_000);
    throwsSentence(() => recordContribution(at, generated("over", "a"), 0, "a"), CONTRIBUTION_LIMIT);
  });

  test("100,000 tokens are the limit", () => {
    const tokens: AttributionToken[] = [];
    for (let i = 0; i < 99_997; i += 1) tokens.push({ id: `t_${i}`, contributionId: "t", original: "a", start: 0, end: 0 });
    const base = deepFreeze<Attribution>({ ...emptyAttribution(), contributions: [generated("t", "a")], tokens });
    assert.equal(recordContribution(base, generated("b", "x y"), 0, "x y").tokens.length, 100_000);
    throwsSentence(() => recordContribution(base, generated("c", "x y."), 0, "x y."), TOKEN_LIMIT);
  });

  test("8,000,000 bytes of JSON are the limit", () => {
    const base = emptyAttribution();
    const probe = recordContribution(base, generated("big", "a"), 0, "a");
    const room = 8_000_000 - new TextEncoder().encode(JSON.stringify(probe)).length;
    const filled = (extra: number) => {
      const contribution = generated("big", "a");
      contribution.request.instruction = "ğ".repeat(Math.floor((room + extra) / 2)) + "x".repeat((room + extra) % 2);
      return contribution;
    };
    const at = recordContribution(base, filled(0), 0, "a");
    assert.equal(new TextEncoder().encode(JSON.stringify(at)).length, 8_000_000);
    throwsSentence(() => recordContribution(base, filled(1), 0, "a"), SIZE_LIMIT);
  });
});

describe("declarations", () => {
  test("a declaration claims only the parts of the selection that are not attributed yet", () => {
    const state = documentWith("Kendi yazdığım ", "AI cümlesi", " ve devamı.\n");
    const record = declareContribution(state.record, state.text, 6, 35, "d1", "2025-04-01T00:00:00Z", "  Başka araç ");
    assert.deepEqual(record.contributions[1], {
      id: "d1",
      kind: "declared",
      model: "user declared:Başka araç",
      createdAt: "2025-04-01T00:00:00Z",
      text: state.text.slice(6, 35),
      modelAlias: "Başka araç",
    });
    assert.deepEqual(
      record.tokens.filter((token) => token.contributionId === "d1").map((token) => token.original),
      ["yazdığım", " ", " ", "ve", " ", "devamı"],
    );
    assert.deepEqual(shown({ text: state.text, record }), ["d1:yazdığım ", "a:AI cümlesi", "d1: ve devamı"]);
  });

  test("a selection that is already attributed, or only white space outside it, has nothing to declare", () => {
    const state = documentWith("x ", "AI metni", "  \n");
    throwsSentence(() => declareContribution(state.record, state.text, 2, 10, "d", "t", ""), NOTHING_TO_DECLARE);
    throwsSentence(() => declareContribution(state.record, state.text, 2, 12, "d", "t", ""), NOTHING_TO_DECLARE);
    throwsSentence(() => declareContribution(state.record, state.text, 0, 3, "d", "t", "a\u0001"), "Model adı geçersiz.");
    throwsSentence(() => declareContribution(state.record, state.text, 3, 3, "d", "t", ""), TEXT_OR_INDEX);
  });

  test("a declaration is renamed or removed with its tokens; other ids leave the record as it is", () => {
    const state = documentWith("", "AI", " insan yazısı\n");
    let record = declareContribution(state.record, state.text, 3, 8, "d", "t", "");
    record = deepFreeze({ ...record, modelColors: { "gpt-test": "#112233", "user declared:": "#445566" } });
    const renamed = reviseDeclaration(record, "d", "Yeni ad");
    assert.deepEqual(renamed.contributions[1], { id: "d", kind: "declared", model: "user declared:Yeni ad", createdAt: "t", text: "insan", modelAlias: "Yeni ad" });
    assert.deepEqual(renamed.modelColors, { "gpt-test": "#112233" });
    assert.equal(renamed.tokens, record.tokens);
    const removed = reviseDeclaration(record, "d", null);
    assert.deepEqual(removed.contributions.map((c) => c.id), ["a"]);
    assert.deepEqual(removed.tokens.map((t) => t.contributionId), ["a"]);
    assert.equal(reviseDeclaration(record, "a", null), record);
    assert.equal(reviseDeclaration(record, "missing", "x"), record);
    throwsSentence(() => reviseDeclaration(record, "d", "x".repeat(161)), "Model adı geçersiz.");
  });
});
