// The proofreading plan, the caret insertion and the support context, on small texts whose right
// answers can be read off by eye.
import assert from "node:assert/strict";
import { test } from "node:test";

import { planCaretInsertion, removalSeparator } from "../../src/model/ai-insertion.ts";
import { AMBIGUOUS_CORRECTION, expandProofreadScope, planProofread, proofreadUnits, wordDiff } from "../../src/model/proofread-plan.ts";
import { nearbySentences, supportSearch } from "../../src/model/support-context.ts";

const BOLD_WORD = [{ insert: "Bu bir " }, { insert: "yanliş", attributes: { bold: true } }, { insert: " cümle.\n" }];

test("a selection is widened to whole words, never over the final line feed", () => {
  const cases: [string, string, { index: number; length: number }, { index: number; length: number }][] = [
    ["inside a word", "Merhaba dünya\n", { index: 2, length: 7 }, { index: 0, length: 13 }],
    ["already whole", "Merhaba dünya\n", { index: 0, length: 7 }, { index: 0, length: 7 }],
    ["ends on a space", "Merhaba dünya\n", { index: 3, length: 5 }, { index: 0, length: 8 }],
    ["empty", "Merhaba\n", { index: 3, length: 0 }, { index: 3, length: 0 }],
    ["a pair is one character", "a😀b c\n", { index: 3, length: 1 }, { index: 3, length: 1 }],
    ["letters around a pair", "ab𝒜cd e\n", { index: 2, length: 2 }, { index: 0, length: 6 }],
  ];
  for (const [name, text, range, widened] of cases) assert.deepEqual(expandProofreadScope(text, range), widened, name);
  const long = `${"a".repeat(50_000)}\n`;
  assert.equal(expandProofreadScope(long, { index: 45_000, length: 1 }).length > 40_000, true, "stops once beyond the limit");
  for (const range of [{ index: -1, length: 1 }, { index: 0, length: 9 }, { index: 0.5, length: 1 }]) {
    assert.throws(() => expandProofreadScope("Merhaba\n", range), { message: "Düzeltilecek bölüm geçersiz." });
  }
});

test("proofreading units keep each line feed apart", () => {
  assert.deepEqual(proofreadUnits("İki  söz,\n\nbir"), ["İki", "  ", "söz", ",", "\n", "\n", "bir"]);
});

test("a corrected word is one edit in the old word's formats; an added comma after a bold word stays bold", () => {
  const cases: [string, string, unknown][] = [
    [
      "one word",
      "Bu bir yanlış cümle.",
      {
        changeOps: [{ retain: 7 }, { delete: 6 }, { insert: "yanlış", attributes: { bold: true } }],
        additions: [{ index: 7, text: "yanlış" }],
        caretIndex: 20,
      },
    ],
    [
      "comma after the bold word",
      "Bu bir yanliş, cümle.",
      { changeOps: [{ retain: 13 }, { insert: ",", attributes: { bold: true } }], additions: [{ index: 13, text: "," }], caretIndex: 21 },
    ],
    [
      "a new line takes the line's formats, the text the inline ones",
      "Bu bir\nyanliş cümle.",
      { changeOps: [{ retain: 6 }, { delete: 1 }, { insert: "\n" }], additions: [{ index: 6, text: "\n" }], caretIndex: 20 },
    ],
  ];
  for (const [name, reply, plan] of cases) assert.deepEqual(planProofread(BOLD_WORD, { index: 0, length: 20 }, reply), plan, name);

  const heading = [{ insert: "Başlik" }, { insert: "\n", attributes: { header: 2 } }, { insert: "metin\n" }];
  assert.deepEqual(planProofread(heading, { index: 0, length: 6 }, "Baş\nlık"), {
    changeOps: [{ delete: 6 }, { insert: "Baş" }, { insert: "\n", attributes: { header: 2 } }, { insert: "lık" }],
    additions: [{ index: 0, text: "Baş\nlık" }],
    caretIndex: 7,
  });
});

test("a reply that changes nothing, or only adds a final line feed, plans nothing", () => {
  assert.equal(planProofread(BOLD_WORD, { index: 0, length: 20 }, "Bu bir yanliş cümle."), null);
  assert.equal(planProofread(BOLD_WORD, { index: 0, length: 20 }, "Bu bir yanliş cümle.\r\n"), null);
  assert.notEqual(planProofread(BOLD_WORD, { index: 0, length: 20 }, "Bu bir yanliş cümle.\n\n"), null);
});

test("bad documents, ranges and replies are refused with their sentences", () => {
  const document = "Düzeltilecek belgenin metin yapısı geçersiz.";
  const range = "Düzeltilecek bölüm geçersiz veya 40.000 karakter sınırını aşıyor.";
  const reply = "Model boş veya geçersiz bir düzeltme döndürdü; metnin korundu.";
  const cases: [string, unknown, { index: number; length: number }, unknown, string][] = [
    ["an embed", [{ insert: { image: "x" } }, { insert: "\n" }], { index: 0, length: 1 }, "x", document],
    ["not a list", "metin\n", { index: 0, length: 1 }, "x", document],
    ["too many operations", Array.from({ length: 50_001 }, () => ({ insert: "a" })), { index: 0, length: 1 }, "x", document],
    ["no final line feed", [{ insert: "metin" }], { index: 0, length: 1 }, "x", range],
    ["empty range", BOLD_WORD, { index: 0, length: 0 }, "x", range],
    ["over the final line feed", BOLD_WORD, { index: 0, length: 21 }, "x", range],
    ["inside a pair", [{ insert: "a😀b\n" }], { index: 2, length: 2 }, "x", range],
    ["over 40,000", [{ insert: `${"a".repeat(40_001)}\n` }], { index: 0, length: 40_001 }, "x", range],
    ["blank reply", BOLD_WORD, { index: 0, length: 5 }, " \n ", reply],
    ["not text", BOLD_WORD, { index: 0, length: 5 }, 5, reply],
    ["lone half of a pair", BOLD_WORD, { index: 0, length: 5 }, "a\ud800", reply],
    ["over 64,000", BOLD_WORD, { index: 0, length: 5 }, "a".repeat(64_001), reply],
  ];
  for (const [name, ops, span, corrected, message] of cases) {
    assert.throws(() => planProofread(ops, span, corrected), { message }, name);
  }
});

function words(count: number, seed: number): string[] {
  const vocabulary = ["ve", "bir", "metin", "yazı", "kalem", "defter", "sayfa", "satır", "söz", "cümle"];
  const out: string[] = [];
  let state = seed;
  for (let n = 0; n < count; n += 1) {
    state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
    out.push(vocabulary[state % vocabulary.length]!);
  }
  return out;
}

test("large gaps are split at unique anchors and long common blocks; a reshuffle that cannot be split is refused", () => {
  // Corrections spread over a long span of repeated words: the diff must come back to the new text
  // through edits no larger than the changed words.
  const old = words(6_000, 7);
  const corrected = old.map((word, n) => (n % 500 === 250 ? `${word}x` : word));
  const span = old.join(" ");
  const plan = planProofread([{ insert: `${span}\n` }], { index: 0, length: span.length }, corrected.join(" "))!;
  assert.equal(plan.additions.length, 12);
  assert.ok(plan.additions.every((addition) => addition.text.endsWith("x") && !addition.text.includes(" ")));

  const reversed = [...old].reverse().join(" ");
  assert.throws(() => planProofread([{ insert: `${span}\n` }], { index: 0, length: span.length }, reversed), { message: AMBIGUOUS_CORRECTION });
});

test("the word diff turns the old units into the new ones", () => {
  const cases: [string[], string[]][] = [
    [["a"], ["b"]],
    [[], ["x", " ", "y"]],
    [["x", " ", "y"], []],
    [["Bir", " ", "iki", " ", "üç"], ["Bir", " ", "dört", " ", "üç", "."]],
  ];
  for (const [a, b] of cases) {
    const runs = wordDiff(a, b);
    assert.equal(runs.filter((run) => run.kind !== 1).map((run) => run.text).join(""), a.join(""));
    assert.equal(runs.filter((run) => run.kind !== -1).map((run) => run.text).join(""), b.join(""));
    assert.ok(runs.every((run, n) => n === 0 || runs[n - 1]!.kind !== run.kind), "runs of one kind are merged");
  }
});

test("text inserted at the caret gets a space only where words would touch", () => {
  const cases: [string, string, number, string, { index: number; text: string } | null][] = [
    ["after a full stop", "Son.\n", 4, "Yeni cümle", { index: 4, text: " Yeni cümle" }],
    ["after a word, before a word", "iki üç\n", 3, "ara", { index: 3, text: " ara" }],
    ["before a word", "iki üç\n", 4, "ara", { index: 4, text: "ara " }],
    ["before an opening bracket", "a (b)\n", 2, "x", { index: 2, text: "x" }],
    ["text ending in a bracket", "a b\n", 2, "x (", { index: 2, text: "x (" }],
    ["line breaks", "\n", 0, "a\r\nb\rc", { index: 0, text: "a\nb\nc" }],
    ["empty document", "", 0, "x", { index: 0, text: "x" }],
    ["blank", "a\n", 0, " \n", null],
    ["past the final line feed", "a\n", 2, "x", null],
    ["too long", "a\n", 0, "x".repeat(64_001), null],
  ];
  for (const [name, text, index, generated, plan] of cases) assert.deepEqual(planCaretInsertion(text, index, generated), plan, name);
});

test("a reverted contribution leaves a space only when the user edited it and two words would touch", () => {
  const text = "iki yapay zekâ üç\n";
  assert.equal(removalSeparator(text, 3, 15, false), "");
  assert.equal(removalSeparator(text, 3, 15, true), " ");
  assert.equal(removalSeparator(text, 4, 14, true), "");
  assert.equal(removalSeparator("iki, AIüç\n", 4, 7, true), " ");
  assert.equal(removalSeparator("ikiAI üç\n", 3, 6, true), " ");
  assert.equal(removalSeparator("iki (AI)\n", 4, 8, true), "");
});

test("the support context is the sentences on either side of the caret, or the one it stands in", () => {
  const cases: [string, string, number, string][] = [
    ["between two sentences", "Birinci cümle. İkinci cümle. Üçüncü cümle.\n", 15, "Birinci cümle.\nİkinci cümle."],
    ["one sentence", "Tek bir cümle burada.\n", 5, "Tek bir cümle burada."],
    ["across paragraphs", "Önce.\nOrtada uzun bir cümle var.\n\nSonra.\n", 12, "Önce.\nSonra."],
    ["at the end", "Bir. İki.\n", 9, "İki."],
    ["empty", "\n", 0, ""],
  ];
  for (const [name, text, caret, context] of cases) assert.equal(nearbySentences(text, caret, "tr"), context, name);
});

test("a support search leads with the concepts in table order, then the best words", () => {
  const turkish = supportSearch("Ekonomi bu yıl enflasyonda zorlandı. Merkez Bankası faiz kararını açıkladı. Merkez bankası yine toplandı.", "tr");
  assert.deepEqual(turkish.terms.slice(0, 4), ["enflasyon", "inflation", "ekonomi", "economy"]);
  assert.deepEqual(turkish.terms.slice(4, 6), ["Merkez", "Bankası"]);
  assert.ok(turkish.terms.length <= 8);
  assert.deepEqual(turkish.languages, ["tr", "en"]);

  const cases: [string, string, string[]][] = [
    ["Экономика России и инфляция.", "auto", ["ru", "en"]],
    ["The climate summit and the energy policy of the union.", "auto", ["en"]],
    ["Der Klimawandel und die Wirtschaft, nicht über sich.", "auto", ["de", "en"]],
    ["東京の経済", "auto", ["ja", "en"]],
    ["Un texto neutro", "fr", ["fr", "en"]],
  ];
  for (const [text, language, languages] of cases) assert.deepEqual(supportSearch(text, language).languages, languages, text);
  const english = supportSearch("About the climate: climate talks and a Climate fund.", "en");
  assert.equal(english.terms[0], "climate");
  assert.ok(!english.terms.some((term) => term.toLowerCase() === "about"), "stop words are skipped");
});
