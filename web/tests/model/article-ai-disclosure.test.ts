import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  DECLARATION_HEADINGS,
  INVALID_FIELDS,
  NOT_REVIEWED,
  PRIOR_DECLARATION,
  articleDisclosurePlacement,
  documentWithArticleDisclosure,
  suggestedArticleAIUse,
} from "../../src/model/article-ai-disclosure.ts";
import type { Document } from "../../src/model/document-codec.ts";
import { documentWith, edit, shown } from "../support/attribution-fixtures.ts";
import { attributionRecord, generatedContribution, validDocument } from "../support/document-fixtures.ts";

const fields = { tools: "ChatGPT", purpose: "dil düzenleme", oversight: "Her cümleyi kontrol ettim" };
const textOf = (document: Document) => document.delta.ops.map((op) => op.insert).join("");

describe("placement", () => {
  test("before the last references heading, else at the end; a prior declaration is refused", () => {
    const cases: [string, number | "end", boolean][] = [
      ["Giriş\nMetin\nKaynakça\nA\n", 12, true],
      ["Giriş\n2. References:  \nA\nIV) KAYNAKLAR\nB\n", 25, true],
      ["Giriş\nMetin\n", "end", false],
      ["Giriş\nKaynakçalar\n", "end", false],
    ];
    for (const [text, index, before] of cases) {
      const placement = articleDisclosurePlacement(validDocument({ delta: { ops: [{ insert: text }] } }));
      assert.deepEqual(placement, { index: index === "end" ? text.length : index, beforeReferences: before }, text);
    }
    for (const heading of ["AI Disclosure", "3. Declaration of generative AI in the writing process:", "Yapay zekâ kullanım beyanı"]) {
      assert.throws(() => articleDisclosurePlacement(validDocument({ delta: { ops: [{ insert: `A\n${heading}\n` }] } })), {
        message: PRIOR_DECLARATION,
      });
    }
  });
});

describe("the declared copy", () => {
  test("goes in as an edit: tokens after the place move, the inserted section is not attributed", () => {
    const state = documentWith("Sonuç ", "metni\nKaynakça", "\nA\n");
    const document = validDocument({
      delta: { ops: [{ insert: "Sonuç " }, { insert: "metni\nKaynak", attributes: { bold: true } }, { insert: "ça\nA\n" }] },
      attribution: state.record,
    });
    const copy = documentWithArticleDisclosure(document, fields, "tr", true);
    const copied = textOf(copy);
    const heading = DECLARATION_HEADINGS.tr;
    const paragraph =
      "Makale hazırlanırken ChatGPT kullanıldı. Kullanım amacı dil düzenleme. Her cümleyi kontrol ettim. Yazarlar AI destekli içeriği gözden geçirmiş, gerektiği yerlerde düzenlemiş ve makalenin tüm sorumluluğunu üstlenmiştir.\n";
    assert.equal(copied, `Sonuç metni\n${heading}\n${paragraph}Kaynakça\nA\n`);
    assert.deepEqual(copy.delta.ops.slice(1, 6), [
      { insert: "metni\n", attributes: { bold: true } },
      { insert: heading },
      { insert: "\n", attributes: { header: 1 } },
      { insert: paragraph },
      { insert: "Kaynak", attributes: { bold: true } },
    ]);
    assert.deepEqual(shown({ text: copied, record: copy.attribution! }), ["a:metni\n", "a:Kaynakça"]);
    assert.equal(textOf(document), state.text);
  });

  test("a token that straddles the place maps exactly as the editor maps the same insertion", () => {
    // A stored token may run across a line start; the place is the start of "Kaynakça".
    const text = "Sonuç metni\nKaynakça\nA\n";
    const attribution = attributionRecord({
      contributions: [generatedContribution({ text: "metni\nKaynakça" })],
      tokens: [{ id: "t1", contributionId: "c1", original: "metni\nKaynakça", start: 6, end: 20 }],
    });
    const document = validDocument({ delta: { ops: [{ insert: text }] }, attribution });
    const copy = documentWithArticleDisclosure(document, fields, "tr", true);
    const inserted = textOf(copy).slice(12, textOf(copy).length - text.length + 12);
    const typed = edit({ text, record: document.attribution! }, 12, 12, inserted);
    assert.deepEqual(copy.attribution, typed.record);
    // It keeps its own tail: its end moves with the text after the place.
    assert.equal(copy.attribution!.tokens[0]!.end, 20 + inserted.length);
  });

  test("a place inside a line gets its own line; English wording; refusals", () => {
    const document = validDocument({ delta: { ops: [{ insert: "Text" }] } });
    const copy = documentWithArticleDisclosure(document, { ...fields, oversight: "Checked all of it!" }, "en", true);
    assert.equal(
      textOf(copy),
      `Text\n${DECLARATION_HEADINGS.en}\nThe authors used ChatGPT to assist with dil düzenleme. Checked all of it! The authors reviewed the AI-assisted material, edited it where necessary, and assume full responsibility for the article.\n`,
    );
    assert.throws(() => documentWithArticleDisclosure(document, fields, "tr", "true"), { message: NOT_REVIEWED });
    for (const bad of [{ ...fields, tools: "  " }, { ...fields, purpose: "a\nb" }, { ...fields, oversight: "x".repeat(2_001) }, { ...fields, tools: "a\u202eb" }]) {
      assert.throws(() => documentWithArticleDisclosure(document, bad, "tr", true), { message: INVALID_FIELDS });
    }
  });
});

describe("suggestions", () => {
  test("tools and purposes of the contributions that still have text", () => {
    const attribution = attributionRecord({
      contributions: [
        generatedContribution({ modelAlias: "GPT Test", translationModels: [{ model: "router" }, { model: "deepl-x" }] }),
        generatedContribution({ id: "c2", request: { ...(generatedContribution()["request"] as object), operation: "summarize" } }),
      ],
    });
    const suggestion = suggestedArticleAIUse(validDocument({ attribution }), "tr");
    assert.deepEqual(suggestion, { tools: "Penwise (Morvane), GPT Test, deepl-x", purpose: "ifade ve yapıyı düzenleme, çeviri", oversight: "" });
    assert.deepEqual(suggestedArticleAIUse(validDocument(), "en"), { tools: "", purpose: "", oversight: "" });
  });
});
