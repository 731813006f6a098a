import assert from "node:assert/strict";
import { test } from "node:test";

import { emptyAttribution, recordContribution, type Contribution, type DeclaredContribution } from "../../src/model/attribution/index.ts";
import { displayModelId, inspectContribution, lineageLabel, type InspectedDocument } from "../../src/model/provenance-inspection.ts";
import { deepFreeze, generated } from "../support/attribution-fixtures.ts";
import { newsSource } from "../support/document-fixtures.ts";
import type { NewsSource } from "../../src/model/news-provenance.ts";

const EMPTY: InspectedDocument = { delta: { ops: [] } };

function rows(contribution: Contribution): [string, string][] {
  return inspectContribution(deepFreeze(contribution), EMPTY)!.rows.map((row) => [row.label, row.value]);
}

test("a recorded contribution lists what applies to it, in order", () => {
  const translation = generated("c1", "Hallo", {
    provider: "gateway",
    model: "gpt-4o",
    modelAlias: "Hızlı model",
    sourceModels: [{ model: "router" }, { model: "m-1", alias: "Eski" }, { model: "user declared:", }],
    translationModels: [{ model: "deepl", alias: "deepl" }],
  }, "translate");
  const withTarget = { ...translation, request: { ...translation.request, mode: "connector" as const, targetLanguage: "de" } };
  assert.deepEqual(rows(withTarget), [
    ["Yazılım", "Penwise (Morvane)"],
    ["Bağlantı servisi", "Morvane Gateway"],
    ["Model kimliği", "gpt-4o"],
    ["Model takma adı", "Hızlı model"],
    ["İşlem", "Çeviri"],
    ["Penmod", "Connector"],
    ["Çeviri dili", "Almanca"],
    ["Önceki kaynak modelleri", "Kayıtlı model kimliği yok, Eski (m-1), Araç veya model belirtilmedi (beyan)"],
    ["Önceki çeviri modelleri", "deepl"],
  ]);

  const support = generated("c2", "Metin", { model: "OpenRouter/Auto", modelAlias: "OpenRouter/Auto" }, "support");
  const withSource = { ...support, request: { ...support.request, support: { kind: "history", sourceText: "Kaynak metin" } } };
  assert.deepEqual(rows(withSource).slice(2), [
    ["Model kimliği", "Kayıtlı model kimliği yok"],
    ["İşlem", "Destekleyici metin hazırlama"],
    ["Penmod", "Doğrudan"],
    ["Destek türü", "Tarihsel olay"],
    ["Kaynak girdisi", "Kaynak metni eklendi"],
  ]);
  const blankSource = { ...support, request: { ...support.request, support: { kind: "joke", sourceText: " \n " } } };
  assert.deepEqual(rows(blankSource).slice(-1), [["Destek türü", "Espri"]]);
  assert.equal(inspectContribution(support, EMPTY)!.kind, "recorded");
});

test("a declaration shows only what the user declared", () => {
  const declared: DeclaredContribution = { id: "d1", kind: "declared", model: "user declared:Claude", modelAlias: "Claude", createdAt: "2025-03-01T10:00:00Z", text: "x" };
  assert.deepEqual(inspectContribution(declared, EMPTY), {
    kind: "declared",
    rows: [
      { label: "Katkı kaydı", value: "Beyan edilen katkı" },
      { label: "Beyan edilen araç veya model", value: "Claude" },
    ],
    sources: [],
  });
  const { modelAlias: _, ...unnamed } = declared;
  assert.deepEqual(rows({ ...unnamed, model: "user declared:" })[1], ["Beyan edilen araç veya model", "Belirtilmedi"]);
  assert.equal(inspectContribution(null, EMPTY), null);
});

test("model ids and lineage labels", () => {
  for (const word of ["router", "CONNECTOR", "Brace", "lcm", "auto", "openrouter/AUTO"]) assert.equal(displayModelId(word), "Kayıtlı model kimliği yok");
  for (const model of ["gpt-4o", "routers", "openrouter/auto-x"]) assert.equal(displayModelId(model), model);
  assert.equal(lineageLabel({ model: "m-1" }), "m-1");
  assert.equal(lineageLabel({ model: "m-1", alias: "m-1" }), "m-1");
  assert.equal(lineageLabel({ model: "auto", alias: "Otomatik" }), "Otomatik (Kayıtlı model kimliği yok)");
  assert.equal(lineageLabel({ model: "user declared:Gemini", alias: "Gemini" }), "Gemini (beyan)");
});

// ---------------------------------------------------------------------------------------------
// The article behind a news-based text: only while the text and its citation line are intact.

const SUMMARY = "Kentte yağmur bekleniyor.";
const source = newsSource() as unknown as NewsSource;
const CAPTION = "Haber kaynağı: Heraldo · 2025-03-01";

function newsDocument(options: { caption?: string; link?: string; sourceText?: string; summary?: string } = {}): {
  contribution: Contribution;
  document: InspectedDocument;
} {
  const base = generated("c1", SUMMARY, {}, "support");
  const contribution: Contribution = {
    ...base,
    request: { ...base.request, support: { kind: "news", sourceText: options.sourceText ?? `Özet için kaynak\n  ${source.sourceUrl}  \nson` } },
  };
  const attribution = recordContribution(emptyAttribution(), contribution, 0, SUMMARY);
  const summary = options.summary ?? SUMMARY;
  const caption = options.caption ?? CAPTION;
  const document: InspectedDocument = {
    delta: {
      ops: [
        { insert: `${summary}\n` },
        { insert: caption.slice(0, 5), attributes: { link: source.sourceUrl } },
        { insert: caption.slice(5), attributes: { link: options.link ?? source.sourceUrl } },
        { insert: "\n" },
      ],
    },
    attribution,
    newsSources: [newsSource({ id: "other", sourceUrl: "https://haber.example/baska" }) as unknown as NewsSource, source],
  };
  return { contribution, document };
}

test("a news-based text names its article while its citation line stands", () => {
  const { contribution, document } = newsDocument();
  assert.deepEqual(inspectContribution(contribution, deepFreeze(document))!.sources, [
    { title: "Yağmur uyarısı", publication: "Heraldo", publishedAt: "2025-03-01T08:30:00+03:00" },
  ]);
  const broken: [string, ReturnType<typeof newsDocument>][] = [
    ["edited caption", newsDocument({ caption: "Haber kaynağı: Heraldo" })],
    ["two links over the caption", newsDocument({ link: "https://haber.example/baska" })],
    ["link not a line of the source text", newsDocument({ sourceText: `Kaynak: ${source.sourceUrl}` })],
    ["edited summary", newsDocument({ summary: "Kentte kar bekleniyor." })],
  ];
  for (const [name, { contribution: edited, document: changed }] of broken) {
    assert.deepEqual(inspectContribution(edited, changed)!.sources, [], name);
  }
  const { newsSources: _, ...uncited } = document;
  assert.deepEqual(inspectContribution(contribution, uncited)!.sources, []);
});
