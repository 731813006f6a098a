import assert from "node:assert/strict";
import { describe, test } from "node:test";
import {
  contributionLabel,
  creditLabel,
  declaredCredit,
  emptyAttribution,
  isDeclaredCredit,
  recordContribution,
  sourceNoteNumbers,
  sourceSummary,
  sourceSummaryForContributions,
  validateContributionCredits,
  visitContributionCredits,
  type Attribution,
  type Credit,
  type CreditRole,
} from "../../../src/model/attribution/index.ts";
import { documentWith, generated, throwsSentence } from "../../support/attribution-fixtures.ts";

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
