import assert from "node:assert/strict";
import { test } from "node:test";
import { declareContribution, emptyAttribution, recordContribution, type Attribution } from "../../src/model/attribution/index.ts";
import { disclosureText, environmentCredit, exportAttributedText, readDisclosure } from "../../src/model/disclosure.ts";
import { deepFreeze, generated } from "../support/attribution-fixtures.ts";

const PARAGRAPH = "Yapay zekâ bu paragrafı yazdı.  ";

/** "Başlık\n", one generated paragraph with trailing spaces, then an empty line. */
function oneParagraph(presentation: Attribution["presentation"]): { text: string; record: Attribution } {
  const contribution = generated("g", PARAGRAPH, { provider: "gateway", model: "penmod-1", modelAlias: "Penmod" });
  const record = recordContribution({ ...emptyAttribution(), presentation }, contribution, 7, PARAGRAPH);
  return { text: `Başlık\n${PARAGRAPH}\n\n`, record: deepFreeze(record) };
}

test("the environment credit names how the document began", () => {
  assert.equal(environmentCredit("created"), "Morvane ile oluşturuldu");
  assert.equal(environmentCredit("imported"), "Morvane ile düzenlendi");
  assert.equal(environmentCredit(undefined), "Morvane ile düzenlendi");
});

test("the disclosure line lists model and translator credits of the visible text", () => {
  const text = "Bir iki üç\n";
  let record = recordContribution(emptyAttribution(), generated("a", "Bir", { modelAlias: "Model A" }), 0, "Bir");
  record = recordContribution(record, generated("t", "iki", { model: "tr", sourceModels: [{ model: "src" }] }, "translate"), 4, "iki");
  record = deepFreeze(declareContribution(record, text, 8, 10, "d", "2025-01-01T00:00:00Z", "Araç"));
  assert.equal(disclosureText(record, text, "created"), "Morvane ile oluşturuldu · AI katkısı (Model A, src, Araç (beyan)) · Çeviri (tr)");
  assert.equal(disclosureText(record, text, "imported", { start: 0, end: 3 }), "Morvane ile düzenlendi · AI katkısı (Model A)");
  assert.equal(disclosureText(emptyAttribution(), text, "created"), "Morvane ile oluşturuldu");
});

test("a disclosure line reads back with whether it credits a model; other lines do not read", () => {
  const cases: [string, { credits: boolean } | undefined][] = [
    ["Morvane ile oluşturuldu", { credits: false }],
    ["Morvane ile düzenlendi · AI katkısı (Model A)", { credits: true }],
    ["Morvane ile oluşturuldu · AI katkısı (Model A, src, Araç (beyan)) · Çeviri (tr)", { credits: true }],
    ["Morvane ile düzenlendi · Çeviri (tr)", { credits: true }],
    ["Morvane ile", undefined],
    ["Morvane ile düzenlendi ", undefined],
    ["Morvane ile düzenlendi · Çeviri (tr) · AI katkısı (Model A)", undefined],
    ["Morvane ile düzenlendi · AI katkısı ()", undefined],
    ["Morvane ile düzenlendi · AI katkısı (A) · AI katkısı (B)", undefined],
    ["Morvane ile düzenlendi · Not (A)", undefined],
  ];
  for (const [line, reading] of cases) assert.deepEqual(readDisclosure(line), reading, line);
});

test("a footnote export marks the paragraph after its last non-space character and cites it", () => {
  const { text, record } = oneParagraph("footnote");
  assert.equal(
    exportAttributedText(text, record, "created"),
    "Başlık\nYapay zekâ bu paragrafı yazdı.[1]  \n\n" +
      "Morvane ile oluşturuldu · AI katkısı (Penmod) · [1] AI katkısı — model: Penmod; bağlantı: Morvane Gateway.\n",
  );
});

test("other presentations export the text and the disclosure without marks or notes", () => {
  const { text, record } = oneParagraph("color");
  assert.equal(exportAttributedText(text, record, "imported"), `Başlık\n${PARAGRAPH}\n\nMorvane ile düzenlendi · AI katkısı (Penmod)\n`);
});

test("notes follow in record order with the role, the connection and the source remark", () => {
  const text = "çeviri destek beyan kayıp\n";
  let record: Attribution = { ...emptyAttribution(), presentation: "footnote" };
  record = recordContribution(record, generated("lost", "kayıp"), 20, "kayıp");
  record = recordContribution(record, generated("t", "çeviri", { provider: "custom", model: "tr-1" }, "translate"), 0, "çeviri");
  const support = generated("s", "destek", { provider: "anthropic", model: "claude" }, "support");
  support.request.support = { kind: "news", sourceText: "  bir kaynak metni  " };
  record = recordContribution(record, support, 7, "destek");
  record = declareContribution(record, text, 14, 19, "d", "2025-01-01T00:00:00Z", "");
  const edited = text.replace("kayıp", "kayıx");
  assert.equal(
    exportAttributedText(edited, deepFreeze(record), "created"),
    "çeviri[2] destek[3] beyan[4] kayıx\n\n" +
      "Morvane ile oluşturuldu · AI katkısı (claude, Araç veya model belirtilmedi (beyan)) · Çeviri (tr-1) · " +
      "[2] Çeviri — model: tr-1; bağlantı: custom. · " +
      "[3] AI katkısı — model: claude; bağlantı: anthropic; kullanıcı tarafından sağlanan kaynak metni kullanıldı. · " +
      "[4] AI katkısı — Araç veya model belirtilmedi (beyan)\n",
  );
});
