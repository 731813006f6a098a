import assert from "node:assert/strict";
import { test } from "node:test";

import { INSTAGRAM_CAPTION_LIMIT, instagramCaption, planInstagramCaption } from "../../src/model/instagram-caption.ts";
import { validateDocument, type Document } from "../../src/model/document-codec.ts";
import { attributionRecord, documentRecord, generatedContribution, newsSource } from "../support/document-fixtures.ts";
import { throwsSentence } from "../support/attribution-fixtures.ts";

const TOO_LONG = "Metnin başlangıcı, başlık ve kaynak bilgisiyle birlikte Instagram’ın 2.200 karakter sınırına sığmıyor.";

function doc(extra: Record<string, unknown>): Document {
  return validateDocument(documentRecord(extra));
}

function textDoc(text: string, extra: Record<string, unknown> = {}): Document {
  return doc({ delta: { ops: [{ insert: text }] }, ...extra });
}

const codePoints = (text: string): number => [...text].length;

test("a long paragraph is cut at a word end with its headline and legend, as close to the limit as words allow", () => {
  const text = "kelime ".repeat(430) + "\n";
  const plan = planInstagramCaption(textDoc(text, { origin: "created" }));
  assert.equal(plan.truncated, true);
  assert.equal(plan.start, 0);
  assert.ok(plan.characters <= INSTAGRAM_CAPTION_LIMIT);
  assert.equal(plan.characters, codePoints(plan.caption));
  assert.equal(plan.caption, `Deneme\n\n${text.slice(0, plan.end)}\n\nMorvane ile oluşturuldu`);
  assert.ok(text.slice(0, plan.end).endsWith("kelime"));
  // One more word would not fit.
  assert.ok(plan.characters + " kelime".length > INSTAGRAM_CAPTION_LIMIT);
});

test("the title, the cut and what stays in the caption", () => {
  const cases: [string, string, Record<string, unknown>, string][] = [
    ["a first line that is the title is not repeated", "Başlık\nGövde metni.\n", { title: " Başlık " }, "Başlık\nGövde metni.\n\nMorvane ile düzenlendi"],
    ["a first line that only begins with the title gets the headline", "Başlık ve devamı.\n", { title: "Başlık" }, "Başlık\n\nBaşlık ve devamı.\n\nMorvane ile düzenlendi"],
    ["leading and trailing white space is left out", "\n  Kısa metin.  \n\n", { title: "" }, "Kısa metin.\n\nMorvane ile düzenlendi"],
    ["a contribution in the kept text is credited", "Merhaba dünya\n", { attribution: attributionRecord() }, "Deneme\n\nMerhaba dünya\n\nMorvane ile düzenlendi · AI katkısı (gpt-test)"],
    [
      "a translation is credited with its source model",
      "Merhaba dünya\n",
      {
        attribution: attributionRecord({
          contributions: [
            generatedContribution({
              modelAlias: "Çevirmen",
              sourceModels: [{ model: "kaynak-model" }],
              request: { ...(generatedContribution()["request"] as object), operation: "translate" },
            }),
          ],
        }),
      },
      "Deneme\n\nMerhaba dünya\n\nMorvane ile düzenlendi · AI katkısı (kaynak-model) · Çeviri (Çevirmen)",
    ],
  ];
  for (const [name, text, extra, caption] of cases) {
    const plan = planInstagramCaption(textDoc(text, extra));
    assert.equal(plan.caption, caption, name);
    assert.equal(plan.truncated, false, name);
    assert.equal(instagramCaption(textDoc(text, extra)), caption, name);
  }
});

test("only the news sources linked from the kept text are cited, in their own order", () => {
  const early = newsSource();
  const late = newsSource({ id: "n-2", title: "Geç haber", sourceUrl: "https://haber.example/gec" });
  const second = newsSource({ id: "n-3", title: "İkinci", sourceUrl: "https://haber.example/iki" });
  const filler = "söz ".repeat(700);
  const document = doc({
    delta: {
      ops: [
        { insert: "Giriş " },
        { insert: "ikinci", attributes: { link: second["sourceUrl"] } },
        { insert: " ve " },
        { insert: "yağmur", attributes: { link: early["sourceUrl"] } },
        { insert: ` ${filler}` },
        { insert: "geç", attributes: { link: late["sourceUrl"] } },
        { insert: " son\n" },
      ],
    },
    newsSources: [early, late, second],
  });
  const plan = planInstagramCaption(document);
  assert.equal(plan.truncated, true);
  assert.ok(plan.characters <= INSTAGRAM_CAPTION_LIMIT);
  assert.ok(
    plan.caption.endsWith(
      "\n\nMorvane ile düzenlendi\n\n" +
        "Yağmur uyarısı — Heraldo · 2025-03-01 — https://haber.example/yagmur\n" +
        "İkinci — Heraldo · 2025-03-01 — https://haber.example/iki",
    ),
    plan.caption.slice(-300),
  );
  assert.ok(!plan.caption.includes("Geç haber"));
});

test("a cut never splits a character or a grapheme cluster, and code points are what is counted", () => {
  const family = "👨‍👩‍👧";
  const cases: [string, string][] = [
    ["astral letters", "𝒜𝒷 ".repeat(1_000)],
    ["emoji clusters without spaces", family.repeat(800)],
    ["one word longer than the limit", "x".repeat(3_000)],
  ];
  for (const [name, text] of cases) {
    const plan = planInstagramCaption(textDoc(`${text}\n`, { title: "" }));
    const body = text.slice(0, plan.end);
    assert.ok(plan.characters <= INSTAGRAM_CAPTION_LIMIT, name);
    assert.equal(codePoints(plan.caption), plan.characters, name);
    assert.ok(!/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(plan.caption), name);
    if (name.startsWith("emoji")) assert.equal(body.length % family.length, 0, name);
    assert.ok(plan.characters > INSTAGRAM_CAPTION_LIMIT - 30, `${name}: ${plan.characters}`);
  }
});

test("refusals", () => {
  throwsSentence(() => planInstagramCaption(textDoc(" \n\t\n")), "Instagram açıklaması için önce bir metin yaz.");
  const sources = Array.from({ length: 12 }, (_, n) =>
    newsSource({ id: `n-${n}`, title: "t".repeat(180), sourceUrl: `https://haber.example/${n}` }),
  );
  const cited = doc({
    // One letter with eleven combining marks, each linked to its own source: one cluster citing all twelve.
    delta: {
      ops: [
        ...sources.map((source, n) => ({ insert: n === 0 ? "a" : "\u0301", attributes: { link: source["sourceUrl"] } })),
        { insert: " metin\n" },
      ],
    },
    newsSources: sources,
  });
  throwsSentence(() => planInstagramCaption(cited), TOO_LONG);
});

test("an AI credit costs its place in the caption only when its contribution lies in the kept text", () => {
  const text = `Merhaba ${"söz ".repeat(600)}son\n`;
  const late = text.length - 4;
  const alias = "Uzun bir model takma adı";
  // One word of the text made by the model: the first, or the last.
  const record = (start: number) => {
    const end = text.indexOf(" ", start) === -1 ? text.length - 1 : Math.min(text.indexOf(" ", start), text.length - 1);
    return attributionRecord({
      contributions: [generatedContribution({ modelAlias: alias, text: text.slice(start, end) })],
      tokens: [{ id: "t1", contributionId: "c1", original: text.slice(start, end), start, end }],
    });
  };
  const plain = planInstagramCaption(textDoc(text, { title: "" }));
  const early = planInstagramCaption(textDoc(text, { title: "", attribution: record(0) }));
  const after = planInstagramCaption(textDoc(text, { title: "", attribution: record(late) }));
  const credit = ` · AI katkısı (${alias})`;
  assert.ok(early.caption.endsWith(`Morvane ile düzenlendi${credit}`));
  assert.ok(early.characters <= INSTAGRAM_CAPTION_LIMIT);
  // The body gives up about the credit's length, to the nearest word.
  assert.ok(plain.end - early.end >= codePoints(credit) && plain.end - early.end < codePoints(credit) + 4, `${plain.end} ${early.end}`);
  assert.deepEqual([after.end, after.caption], [plain.end, plain.caption]);
});
