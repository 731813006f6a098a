import assert from "node:assert/strict";
import { describe, test } from "node:test";

import Delta, { type Op } from "quill-delta";

import {
  FIND_REPLACE_MAX_OPS,
  FIND_REPLACE_MAX_TEXT,
  findLiteralMatches,
  planLiteralReplace,
  type FindMatch,
  type ReplaceOptions,
  type ReplacePlan,
} from "../../src/renderer/find-replace.ts";

function rejects(run: () => unknown, sentence: string): void {
  assert.throws(run, (error: unknown) => error instanceof Error && error.message === sentence);
}

function at(...pairs: [number, number][]): FindMatch[] {
  return pairs.map(([index, length]) => ({ index, length }));
}

function textOf(ops: readonly Op[]): string {
  return ops.map((op) => op.insert as string).join("");
}

// What the editor ends up holding once the change is applied.
function applied(documentOps: Op[], plan: ReplacePlan): Op[] {
  return new Delta(documentOps).compose(new Delta(plan.changeOps)).ops;
}

function planned(documentOps: Op[], query: string, replacement: string, options: ReplaceOptions = {}): ReplacePlan {
  const plan = planLiteralReplace(documentOps, query, replacement, options);
  assert.ok(plan, "a change was expected");
  return plan;
}

const TOO_LONG = "Metin iki milyon karakter sınırını aşıyor veya geçersiz.";
const BAD_UNICODE = "Metin geçersiz bir Unicode karakteri içeriyor.";

describe("findLiteralMatches", () => {
  test("folds case with Turkish rules and maps matches back to the original text", () => {
    const cases: [string, string, boolean | undefined, FindMatch[]][] = [
      ["i İ I ı\n", "i", undefined, at([0, 1], [2, 1])],
      ["i İ I ı\n", "İ", false, at([0, 1], [2, 1])],
      ["i İ I ı\n", "ı", undefined, at([4, 1], [6, 1])],
      ["i İ I ı\n", "I", undefined, at([4, 1], [6, 1])],
      ["i İ I ı\n", "i", true, at([0, 1])],
      ["i İ I ı\n", "I", true, at([4, 1])],
      ["İSTANBUL ıstanbul\n", "istanbul", undefined, at([0, 8])],
      ["İSTANBUL ıstanbul\n", "ISTANBUL", undefined, at([9, 8])],
      // A capital I with the combining dot above folds to one unit; the match covers both.
      ["I\u0307\n", "i", undefined, at([0, 2])],
      ["I\u0307\n", "İ", undefined, at([0, 2])],
      ["I\u0307\n", "i", true, []],
      ["aI\u0307b I\u0307 ı\n", "ib", undefined, at([1, 3])],
      ["aI\u0307b I\u0307 ı\n", "ı", undefined, at([8, 1])],
      ["aI\u0307b I\u0307 ı\n", "I\u0307", undefined, at([1, 2], [5, 2])],
      // Other marks stay: the folded "i" followed by the acute has no position of its own.
      ["I\u0307\u0301 x\n", "i\u0301", undefined, at([0, 3])],
      ["I\u0307\u0301 x\n", "i", undefined, []],
      ["I\u0316\u0307 x\n", "i\u0316", undefined, at([0, 3])],
      ["I\u0307 I\u0301\n", "ı", undefined, at([3, 1])],
      ["\u{10400}\u{10428}\n", "\u{10428}", undefined, at([0, 2], [2, 2])],
    ];
    for (const [text, query, caseSensitive, expected] of cases) {
      const options = caseSensitive === undefined ? {} : { caseSensitive };
      assert.deepEqual(findLiteralMatches(text, query, options), expected, `${JSON.stringify(query)} in ${JSON.stringify(text)}`);
    }
  });

  test("finds matches that never overlap, never hold the final newline and never split a character", () => {
    const cases: [string, string, FindMatch[]][] = [
      ["aaaa\n", "aa", at([0, 2], [2, 2])],
      ["aaa\n", "aa", at([0, 2])],
      ["ab\n", "b", at([1, 1])],
      ["ab\n", "b\n", []],
      ["a\nb\n", "a\nb", at([0, 3])],
      ["\n", "a", []],
      ["abc\n", "", []],
      ["x😀y😀😀\n", "😀", at([1, 2], [4, 2], [6, 2])],
      ["😀😀\n", "😀😀", at([0, 4])],
    ];
    for (const [text, query, expected] of cases) {
      assert.deepEqual(findLiteralMatches(text, query), expected, `${JSON.stringify(query)} in ${JSON.stringify(text)}`);
    }
  });

  test("checks its text, query and option", () => {
    const cases: [unknown, unknown, unknown, string][] = [
      ["a".repeat(FIND_REPLACE_MAX_TEXT) + "\n", "a", undefined, TOO_LONG],
      [42, "a", undefined, TOO_LONG],
      ["a\n", "a".repeat(FIND_REPLACE_MAX_TEXT + 1), undefined, TOO_LONG],
      ["a\uD83D\n", "a", undefined, BAD_UNICODE],
      ["a\uDE00\n", "a", undefined, BAD_UNICODE],
      ["a\n", "\uDE00\uD83D", undefined, BAD_UNICODE],
      ["abc", "a", undefined, "Belgenin son yapısal satır sonu eksik."],
      ["abc\n", "a", "yes", "Arama seçeneği geçersiz."],
    ];
    for (const [text, query, caseSensitive, sentence] of cases) {
      const options = { caseSensitive } as { caseSensitive?: boolean };
      rejects(() => findLiteralMatches(text as string, query as string, options), sentence);
    }
    const longest = "a".repeat(FIND_REPLACE_MAX_TEXT - 1) + "\n";
    assert.equal(findLiteralMatches(longest, "b").length, 0);
  });

  test("allows fifty thousand matches and refuses one more", () => {
    assert.equal(findLiteralMatches("a".repeat(FIND_REPLACE_MAX_OPS) + "\n", "A").length, FIND_REPLACE_MAX_OPS);
    rejects(
      () => findLiteralMatches("a".repeat(FIND_REPLACE_MAX_OPS + 1) + "\n", "a"),
      "Arama elli bin eşleşme sınırını aşıyor. Daha uzun bir metin ara.",
    );
  });

  test("refuses to search when folding moves positions in a way it cannot map back", () => {
    // A platform without Turkish case data folds the dotted capital İ to two units.
    const original = String.prototype.toLocaleLowerCase;
    String.prototype.toLocaleLowerCase = function (this: string) {
      return this.toLowerCase();
    };
    try {
      rejects(
        () => findLiteralMatches("İzmir\n", "izmir"),
        "Unicode arama konumları güvenle eşleştirilemedi. Büyük/küçük harf duyarlı aramayı kullan.",
      );
      assert.deepEqual(findLiteralMatches("İzmir\n", "İzmir", { caseSensitive: true }), at([0, 5]));
    } finally {
      String.prototype.toLocaleLowerCase = original;
    }
  });
});

describe("planLiteralReplace", () => {
  test("keeps the inline formats of the match's first character and the line formats of its line", () => {
    const documentOps: Op[] = [
      { insert: "Başlık " },
      { insert: "eski", attributes: { bold: true, color: "#aa0000", link: "https://ornek.com" } },
      { insert: " metin", attributes: { italic: true } },
      { insert: "\n", attributes: { header: 2, align: "center" } },
      { insert: "madde eski" },
      { insert: "\n", attributes: { list: "bullet" } },
    ];
    const plan = planned(documentOps, "eski metin", "yeni yazı");
    assert.deepEqual(plan.matches, at([7, 10]));
    assert.equal(plan.replacedCount, 1);
    assert.deepEqual(applied(documentOps, plan), [
      { insert: "Başlık " },
      { insert: "yeni yazı", attributes: { bold: true, color: "#aa0000", link: "https://ornek.com" } },
      { insert: "\n", attributes: { header: 2, align: "center" } },
      { insert: "madde eski" },
      { insert: "\n", attributes: { list: "bullet" } },
    ]);

    // A newline in the replacement takes the formats of its line: a bullet line gives a new bullet line.
    const split = planned(documentOps, "eski", "bir\n**iki**", { matchIndex: 1 });
    assert.deepEqual(applied(documentOps, split).slice(4), [
      { insert: "madde bir" },
      { insert: "\n", attributes: { list: "bullet" } },
      { insert: "**iki**" },
      { insert: "\n", attributes: { list: "bullet" } },
    ]);
    const bold = planned(documentOps, "eski", "a\nb", { matchIndex: 0 });
    assert.deepEqual(applied(documentOps, bold).slice(1, 4), [
      { insert: "a", attributes: { bold: true, color: "#aa0000", link: "https://ornek.com" } },
      { insert: "\n", attributes: { header: 2, align: "center" } },
      { insert: "b", attributes: { bold: true, color: "#aa0000", link: "https://ornek.com" } },
    ]);
  });

  test("carries only editable formats of the right scope", () => {
    const documentOps: Op[] = [
      { insert: "x", attributes: { bold: false, italic: true, color: "red", size: "large", list: "bullet" } },
      { insert: "\n", attributes: { header: "2", indent: 3, bold: true } },
    ];
    assert.deepEqual(applied(documentOps, planned(documentOps, "x", "y\nz")), [
      { insert: "y", attributes: { italic: true, size: "large" } },
      { insert: "\n", attributes: { indent: 3 } },
      { insert: "z", attributes: { italic: true, size: "large" } },
      { insert: "\n", attributes: { header: "2", indent: 3, bold: true } },
    ]);
  });

  test("replaces every match that is not already written like the replacement", () => {
    const documentOps: Op[] = [{ insert: "ankara Ankara ANKARA ıI\u0307\n" }];
    const plan = planned(documentOps, "ankara", "Ankara");
    assert.equal(plan.matches.length, 3);
    assert.equal(plan.replacedCount, 2);
    assert.equal(plan.caretIndex, 20);
    assert.equal(textOf(applied(documentOps, plan)), "Ankara Ankara Ankara ıI\u0307\n");

    const dotted = planned(documentOps, "i", "İ");
    assert.equal(textOf(applied(documentOps, dotted)), "ankara Ankara ANKARA ıİ\n");
    assert.equal(dotted.caretIndex, 23);

    const grown = planned(documentOps, "a", "xyz", { caseSensitive: true });
    assert.equal(textOf(applied(documentOps, grown)), "xyznkxyzrxyz Ankxyzrxyz ANKARA ıI\u0307\n");
    assert.equal(grown.caretIndex, 23);

    const emptied = planned(documentOps, "ANKARA ", "");
    assert.equal(textOf(applied(documentOps, emptied)), "ıI\u0307\n");
    assert.equal(emptied.caretIndex, 0);
  });

  test("returns null when nothing would change", () => {
    const documentOps: Op[] = [{ insert: "Ankara Ankara ankara\n" }];
    assert.equal(planLiteralReplace(documentOps, "Ankara", "Ankara", { caseSensitive: true, matchIndex: 1 }), null);
    assert.equal(planLiteralReplace(documentOps, "ankara", "Ankara", { matchIndex: 1 }), null);
    assert.equal(planLiteralReplace(documentOps, "Ankara", "Ankara", { caseSensitive: true }), null);
    assert.equal(planLiteralReplace(documentOps, "İzmir", "Ankara"), null);
    assert.equal(planLiteralReplace(documentOps, "", "Ankara"), null);
    assert.equal(planLiteralReplace([{ insert: "\n" }], "a", "b"), null);
    assert.equal(planned(documentOps, "ankara", "Ankara", { matchIndex: 2 }).replacedCount, 1);
  });

  test("replacing a letter by itself doubled, one match at a time, visits only the letters that were there", () => {
    let documentOps: Op[] = [{ insert: "a-a\nb a\n" }];
    let current = 0;
    const replacedAt: number[] = [];
    for (let step = 0; step < 3; step++) {
      const plan = planned(documentOps, "a", "aa", { matchIndex: current });
      replacedAt.push(plan.caretIndex - 2);
      documentOps = applied(documentOps, plan);
      const matches = findLiteralMatches(textOf(documentOps), "a");
      current = Math.max(
        matches.findIndex((match) => match.index >= plan.caretIndex),
        0,
      );
    }
    assert.deepEqual(replacedAt, [0, 3, 8]);
    assert.equal(textOf(documentOps), "aa-aa\nb aa\n");
  });

  test("replaces a match that ends at the final newline and keeps that newline", () => {
    const documentOps: Op[] = [{ insert: "son" }, { insert: "\n", attributes: { blockquote: true } }];
    const plan = planned(documentOps, "on", "atır\nbitti");
    assert.deepEqual(applied(documentOps, plan), [
      { insert: "satır" },
      { insert: "\n", attributes: { blockquote: true } },
      { insert: "bitti" },
      { insert: "\n", attributes: { blockquote: true } },
    ]);
    assert.equal(plan.caretIndex, 11);
  });

  test("checks the document, the replacement and the match index", () => {
    const ok: Op[] = [{ insert: "a b a\n" }];
    const BAD_OPERATIONS = "Belgenin işlem yapısı geçersiz veya elli bin sınırını aşıyor.";
    const NOT_TEXT = "Belge yalnızca metin içerebilir.";
    const tooMany = Array.from({ length: FIND_REPLACE_MAX_OPS + 1 }, () => ({ insert: "\n" }));
    const tooLong = [{ insert: "a".repeat(FIND_REPLACE_MAX_TEXT) }, { insert: "\n" }];
    const cases: [unknown, unknown, ReplaceOptions, string][] = [
      [{ ops: ok }, "x", {}, BAD_OPERATIONS],
      [tooMany, "x", {}, BAD_OPERATIONS],
      [[{ insert: { image: "https://ornek.com/a.png" } }, { insert: "\n" }], "x", {}, NOT_TEXT],
      [[{ insert: "a\n", retain: 1 }], "x", {}, NOT_TEXT],
      [[null], "x", {}, NOT_TEXT],
      [tooLong, "x", {}, "Belge iki milyon karakter sınırını aşıyor."],
      [[{ insert: "a\n", attributes: null }], "x", {}, "Belgenin biçim bilgisi geçersiz."],
      [[{ insert: "a\n", attributes: [] }], "x", {}, "Belgenin biçim bilgisi geçersiz."],
      [[{ insert: "a\n", attributes: { shadow: true } }], "x", {}, "Belgenin biçim bilgisi geçersiz."],
      [[{ insert: "a\n", attributes: { link: "javascript:alert(1)" } }], "x", {}, "Belgenin biçim bilgisi geçersiz."],
      [ok, "x\r\ny", {}, "Yeni satır için yalnız LF satır sonu kullanılabilir."],
      [ok, "x\uD83D", {}, BAD_UNICODE],
      [ok, "x".repeat(FIND_REPLACE_MAX_TEXT + 1), {}, TOO_LONG],
      [[{ insert: "a b a" }], "x", {}, "Belgenin son yapısal satır sonu eksik."],
      [ok, "x", { caseSensitive: 1 as unknown as boolean }, "Arama seçeneği geçersiz."],
      [ok, "x", { matchIndex: -1 }, "Değiştirilecek eşleşme geçersiz."],
      [ok, "x", { matchIndex: 2 }, "Değiştirilecek eşleşme geçersiz."],
      [ok, "x", { matchIndex: 0.5 }, "Değiştirilecek eşleşme geçersiz."],
      [ok, "x", { matchIndex: "0" as unknown as number }, "Değiştirilecek eşleşme geçersiz."],
      [[{ insert: "b\n" }], "x", { matchIndex: 0 }, "Değiştirilecek eşleşme geçersiz."],
    ];
    for (const [documentOps, replacement, options, sentence] of cases) {
      rejects(() => planLiteralReplace(documentOps, "a", replacement as string, options), sentence);
    }
    const stored: Op[] = [{ insert: "a\n", attributes: { header: "2", color: "red" } }];
    assert.equal(planned(stored, "a", "b").replacedCount, 1);
  });

  test("allows a result of two million units and refuses to grow past it", () => {
    const documentOps: Op[] = [{ insert: "ab".padEnd(FIND_REPLACE_MAX_TEXT - 2, ".") }, { insert: "\n" }];
    const plan = planned(documentOps, "a", "aa");
    assert.equal(textOf(applied(documentOps, plan)).length, FIND_REPLACE_MAX_TEXT);
    rejects(
      () => planLiteralReplace(documentOps, "a", "aaa"),
      "Değiştirme belgenin iki milyon karakter sınırını aşıyor.",
    );
    assert.equal(planned(documentOps, "ab", "bbb").caretIndex, 3);
  });

  test("bounds the operations of the change and of the result", () => {
    // Alternating formats, so that no two operations merge.
    const atLimit = Array.from({ length: FIND_REPLACE_MAX_OPS }, (_, index): Op => {
      if (index === FIND_REPLACE_MAX_OPS - 1) return { insert: "\n" };
      return { insert: "xax", attributes: index % 2 ? { bold: true } : { italic: true } };
    });
    const one = planned(atLimit, "a", "b", { matchIndex: 7 });
    assert.equal(applied(atLimit, one).length, FIND_REPLACE_MAX_OPS);
    rejects(
      () => planLiteralReplace(atLimit, "a", "b\nc", { matchIndex: 7 }),
      "Sonucun biçim yoğunluğu elli bin işlem sınırını aşıyor.",
    );
    // Each replacement of a spaced letter costs a retain, an insert and a delete.
    const spaced: Op[] = [{ insert: "a ".repeat(16_667) + "\n" }];
    assert.equal(planned(spaced, "a", "b").changeOps.length, 16_667 * 3 - 1);
    rejects(
      () => planLiteralReplace([{ insert: "a ".repeat(16_668) + "\n" }], "a", "b"),
      "Değiştirme elli bin işlem sınırını aşıyor.",
    );
  });
});
