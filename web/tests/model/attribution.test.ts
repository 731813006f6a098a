import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  attributedRanges,
  contributionLabel,
  contributionRanges,
  creditLabel,
  declareContribution,
  declaredCredit,
  emptyAttribution,
  hasEditedContribution,
  isDeclaredCredit,
  recordContribution,
  reconcileAttribution,
  reviseDeclaration,
  sourceNoteNumbers,
  sourceSummary,
  sourceSummaryForContributions,
  validateContributionCredits,
  visitContributionCredits,
  type Attribution,
  type AttributionToken,
  type Credit,
  type CreditRole,
} from "../../src/model/attribution.ts";
import { deepFreeze, generated, random, replace } from "../support/attribution-fixtures.ts";

const TEXT_OR_INDEX = "AI katkısının metni veya ekleme konumu geçersiz.";
const CONTRIBUTION_LIMIT = "Bu belge AI katkısı sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const TOKEN_LIMIT = "Bu belge AI sözcük geçmişi sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const SIZE_LIMIT = "Bu belgenin AI katkı geçmişi sekiz MB sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const NOTHING_TO_DECLARE = "Seçimde işaretlenebilecek yeni metin yok.";

function throwsSentence(action: () => unknown, sentence: string): void {
  assert.throws(action, (error: unknown) => error instanceof Error && error.message === sentence);
}

function spans(record: Attribution): string[] {
  return record.tokens.map((token) => `${token.id} ${token.start}-${token.end} ${token.original}`);
}

/** A document of plain text with one generated contribution at `index`. */
function documentWith(before: string, inserted: string, after: string, id = "a"): { text: string; record: Attribution } {
  const record = recordContribution(emptyAttribution(), generated(id, inserted), before.length, inserted);
  return { text: before + inserted + after, record: deepFreeze(record) };
}

/** Applies an edit as the editor does and returns the new text and record. */
function edit(state: { text: string; record: Attribution }, start: number, end: number, inserted: string) {
  const next = replace(state.text, start, end, inserted);
  return { text: next.text, record: deepFreeze(reconcileAttribution(state.record, state.text, next.text, next.change)) };
}

function shown(state: { text: string; record: Attribution }): string[] {
  return attributedRanges(state.record, state.text).map((range) => `${range.contributionId}:${state.text.slice(range.start, range.end)}`);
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

describe("credits", () => {
  test("an alias and credit lists are checked and rebuilt", () => {
    assert.deepEqual(
      validateContributionCredits({
        modelAlias: "Claude",
        sourceModels: [{ model: "m1", alias: "Bir" }, { model: "user declared:Araç", alias: "Araç" }, { model: "user declared:" }],
        translationModels: [],
      }),
      {
        modelAlias: "Claude",
        sourceModels: [{ model: "m1", alias: "Bir" }, { model: "user declared:Araç", alias: "Araç" }, { model: "user declared:" }],
        translationModels: [],
      },
    );
    assert.deepEqual(validateContributionCredits({}), {});
    const list = "Model kaynak listesi geçersiz veya çok büyük.";
    const entry = "Model kaynak kaydı geçersiz.";
    const cases: [unknown, string][] = [
      [{ modelAlias: "" }, "Model takma adı geçersiz."],
      [{ modelAlias: "a".repeat(161) }, "Model takma adı geçersiz."],
      [{ modelAlias: "a\u007f" }, "Model takma adı geçersiz."],
      [{ sourceModels: {} }, list],
      [{ translationModels: Array.from({ length: 129 }, (_, i) => ({ model: `m${i}` })) }, list],
      [{ sourceModels: [null] }, entry],
      [{ sourceModels: [{ model: "m", other: 1 }] }, entry],
      [{ sourceModels: [{ model: "m" }, { model: "m", alias: "x" }] }, entry],
      [{ sourceModels: [{ model: "m", alias: " x" }] }, entry],
      [{ sourceModels: [{ model: "a b" }] }, entry],
      [{ sourceModels: [{ model: "m".repeat(501) }] }, entry],
      [{ sourceModels: [{ model: "m\u0085" }] }, entry],
      [{ sourceModels: [{ model: "user declared:Araç" }] }, entry],
      [{ sourceModels: [{ model: "user declared:Araç", alias: "Başka" }] }, entry],
    ];
    for (const [value, sentence] of cases) {
      assert.throws(
        () => validateContributionCredits(value as Parameters<typeof validateContributionCredits>[0]),
        (error: unknown) => error instanceof Error && error.message === sentence,
        JSON.stringify(value),
      );
    }
    assert.equal(validateContributionCredits({ translationModels: Array.from({ length: 128 }, (_, i) => ({ model: `m${i}` })) }).translationModels?.length, 128);
    assert.equal(validateContributionCredits({ sourceModels: [{ model: "m".repeat(500) }] }).sourceModels?.length, 1);
  });

  test("declared credits and labels", () => {
    assert.deepEqual(declaredCredit("  Midjourney "), { model: "user declared:Midjourney", alias: "Midjourney" });
    assert.deepEqual(declaredCredit("   "), { model: "user declared:" });
    throwsSentence(() => declaredCredit("a".repeat(161)), "Model adı geçersiz.");
    throwsSentence(() => declaredCredit("a\tb"), "Model adı geçersiz.");
    assert.equal(isDeclaredCredit({ model: "user declared:" }), true);
    assert.equal(isDeclaredCredit({ model: "gpt" }), false);
    assert.equal(creditLabel({ model: "user declared:X", alias: "X" }), "X (beyan)");
    assert.equal(creditLabel({ model: "user declared:" }), "Araç veya model belirtilmedi (beyan)");
    assert.equal(creditLabel({ model: "gpt-4o", alias: "GPT 4o" }), "GPT 4o");
    assert.equal(creditLabel({ model: "gpt-4o" }), "gpt-4o");
    assert.equal(contributionLabel(generated("a", "x", { modelAlias: "Takma" })), "Takma");
    assert.equal(contributionLabel({ ...generated("a", "x"), modelAlias: " bozuk" }), "gpt-test");
  });

  test("credits by role, and the summary keeps one credit per model preferring one with an alias", () => {
    const translation = generated("t", "x", { model: "tr-model", translationModels: [{ model: "older" }], sourceModels: [{ model: "m1" }] }, "translate");
    const visited: [CreditRole, Credit][] = [];
    visitContributionCredits(translation, (credit, role) => visited.push([role, credit]));
    assert.deepEqual(visited, [
      ["models", { model: "m1" }],
      ["translators", { model: "older" }],
      ["translators", { model: "tr-model" }],
    ]);

    const record: Attribution = {
      ...emptyAttribution(),
      contributions: [
        generated("a", "x", { model: "m1" }),
        generated("b", "x", { model: "m1", modelAlias: "Bir" }),
        generated("c", "x", { model: "m1", modelAlias: "İki" }),
        generated("d", "x", { model: "m2" }),
        translation,
      ],
    };
    assert.deepEqual(sourceSummaryForContributions(record, new Set(["a", "b", "c", "t"])), {
      models: [{ model: "m1", alias: "Bir" }],
      translators: [{ model: "older" }, { model: "tr-model" }],
    });
  });

  test("the summary of a range counts only contributions with visible text inside it", () => {
    let state = documentWith("Giriş ", "birinci metin", " ve ");
    const second = "ikinci";
    const at = state.text.length;
    state = { text: state.text + second + "\n", record: recordContribution(state.record, generated("b", second, { model: "m2" }), at, second) };
    assert.deepEqual(sourceSummary(state.record, state.text).models.map((credit) => credit.model), ["gpt-test", "m2"]);
    assert.deepEqual(sourceSummary(state.record, state.text, { start: 0, end: 8 }).models.map((c) => c.model), ["gpt-test"]);
    assert.deepEqual(sourceSummary(state.record, state.text, { start: 19, end: 23 }).models, []);
    assert.deepEqual(sourceSummary(state.record, state.text, { start: 10, end: 10 }).models, []);
    for (const range of [{ start: -1, end: 2 }, { start: 3, end: 2 }, { start: 0, end: state.text.length + 1 }, { start: 0.5, end: 2 }]) {
      throwsSentence(() => sourceSummary(state.record, state.text, range), "Kaynak özeti aralığı geçersiz.");
    }
  });

  test("note numbers exist only for footnotes, translations apart", () => {
    const record: Attribution = {
      ...emptyAttribution(),
      presentation: "footnote",
      contributions: [generated("a", "x"), generated("b", "x", {}, "translate"), generated("c", "x"), generated("d", "x", { model: "m" })],
    };
    const numbers = sourceNoteNumbers(record, new Set(["a", "b", "c"]));
    assert.deepEqual([...numbers.models], [["gpt-test", [1, 3]]]);
    assert.deepEqual([...numbers.translators], [["gpt-test", [2]]]);
    assert.equal(sourceNoteNumbers({ ...record, presentation: "color" }, new Set(["a"])).models.size, 0);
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
