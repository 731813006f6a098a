import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { emptyAttribution } from "../../src/model/attribution/index.ts";
import {
  checkedRecords,
  docxTitle,
  exportDocument,
  importDocument,
  isNativeDocumentName,
  utf8ByteLength,
  validateAttribution,
  validateDocument,
  storedWorkspacePieces,
  validatePageLayout,
  validateWorkspace,
} from "../../src/model/document-codec.ts";
import {
  isEditableFormatValue,
  isStoredFormatValue,
  storedFormatValueError,
} from "../../src/model/document-formats.ts";
import { isLanguageCode, isTextLanguage, languageLabel, LANGUAGES } from "../../src/model/languages.ts";
import { deepFreeze } from "../support/attribution-fixtures.ts";
import { CONTROL_CASES } from "../support/control-characters.ts";
import {
  attributionRecord,
  countValues,
  declaredContribution,
  documentRecord,
  generatedContribution,
  newsSource,
  workspaceOf,
  workspaceWithValues,
} from "../support/document-fixtures.ts";

type Loose = Record<string, unknown>;

function rejects(run: () => unknown, sentence: string): void {
  assert.throws(run, (error: unknown) => error instanceof Error && error.message === sentence);
}

/**
 * What a store of `value` answers: the text it stores, or its sentence. The stored text must be
 * the checked workspace's JSON, so each store's answer is compared with the full check's.
 */
async function stored(value: unknown): Promise<string> {
  let expected: string;
  try {
    expected = JSON.stringify(validateWorkspace(value));
  } catch (error) {
    expected = (error as Error).message;
  }
  let answer: string;
  try {
    answer = (await storedWorkspacePieces(value, checkedRecords(), async () => undefined)).join("");
  } catch (error) {
    answer = (error as Error).message;
  }
  assert.equal(answer, expected);
  return answer;
}

const environment = { newId: () => "new-id-1", now: () => "2025-04-01T12:00:00.000Z" };

describe("formats and languages", () => {
  test("the stored value rule gives the first failing test", () => {
    const cases: [string, unknown, string | undefined][] = [
      ["font-weight", true, "unsupported-format"],
      ["constructor", true, "unsupported-format"],
      ["bold", null, "unsupported-value"],
      ["bold", { nested: true }, "unsupported-value"],
      ["font", "x".repeat(2049), "string-too-long"],
      ["link", "https://x.example/" + "a".repeat(2031), "string-too-long"],
      ["indent", Number.NaN, "non-finite-number"],
      ["indent", Infinity, "non-finite-number"],
      ["link", "javascript:alert(1)", "unsafe-link"],
      ["link", 42, "unsafe-link"],
      ["link", "HTTPS://Example.org", undefined],
      ["link", "MailTo:ali@example.org", undefined],
      ["font", "x".repeat(2048), undefined],
      ["header", "2", undefined],
    ];
    for (const [name, value, expected] of cases) {
      assert.equal(storedFormatValueError(name, value), expected, `${name} ${String(value)}`);
      assert.equal(isStoredFormatValue(name, value), expected === undefined);
    }
  });

  test("editable values compare type and value exactly", () => {
    const cases: [string, unknown, boolean][] = [
      ["bold", true, true],
      ["bold", false, false],
      ["header", 2, true],
      ["header", "2", false],
      ["header", true, false],
      ["header", 7, false],
      ["indent", 8, true],
      ["indent", 9, false],
      ["list", "checked", true],
      ["align", "left", false],
      ["color", "#A0b1C2", true],
      ["color", "red", false],
      ["background", "#abc", false],
      ["code-block", "plain", true],
      ["code-block", true, true],
      ["code-block", "js", false],
      ["link", "mailto:x@y.z", true],
      ["link", "ftp://x", false],
      ["page-break", "before", true],
      ["direction", "ltr", false],
      ["script", "super", true],
      ["size", "normal", false],
    ];
    for (const [name, value, editable] of cases) assert.equal(isEditableFormatValue(name, value), editable, `${name} ${String(value)}`);
  });

  test("the language table and its tests", () => {
    assert.deepEqual(
      LANGUAGES.map((language) => language.code),
      ["tr", "en", "nl", "de", "fr", "es", "it", "pt", "ar", "ru", "ja", "ko", "zh"],
    );
    assert.equal(isLanguageCode("auto"), false);
    assert.equal(isTextLanguage("auto"), true);
    assert.equal(isTextLanguage("TR"), false);
    assert.equal(languageLabel("auto"), "Otomatik");
    assert.equal(languageLabel("zh"), "Çince");
  });

  test("UTF-8 lengths, lone surrogates counted as the encoder writes them", () => {
    const encoder = new TextEncoder();
    for (const text of ["", "abc", "ğüş", "€", "😀", "\ud800", "a\udc00b", "\ud83d\ude00\ud83d"]) {
      assert.equal(utf8ByteLength(text), encoder.encode(text).length, JSON.stringify(text));
    }
  });
});

describe("documents", () => {
  test("every rule refuses with its own sentence", () => {
    const ops = (...list: unknown[]) => ({ delta: { ops: list } });
    const cases: [string, unknown, string][] = [
      ["not an object", [documentRecord()], "Belge kimliği geçersiz."],
      ["id with a space", documentRecord({ id: "a b" }), "Belge kimliği geçersiz."],
      ["id with _", documentRecord({ id: "a_b" }), "Belge kimliği geçersiz."],
      ["id of 81", documentRecord({ id: "a".repeat(81) }), "Belge kimliği geçersiz."],
      ["id a number", documentRecord({ id: 7 }), "Belge kimliği geçersiz."],
      ["title of 201", documentRecord({ title: "a".repeat(201) }), "Belge adı en fazla 200 karakter olabilir."],
      ["title of 100 emoji and one more", documentRecord({ title: "😀".repeat(100) + "a" }), "Belge adı en fazla 200 karakter olabilir."],
      ["no title", documentRecord({ title: undefined }), "Belge adı en fazla 200 karakter olabilir."],
      ["created not a date", documentRecord({ createdAt: "yarın" }), "Belge tarihi geçersiz."],
      ["updated empty", documentRecord({ updatedAt: "" }), "Belge tarihi geçersiz."],
      ["language", documentRecord({ language: "xx" }), "Belgenin metin dili geçersiz."],
      ["language null", documentRecord({ language: null }), "Belgenin metin dili geçersiz."],
      ["origin", documentRecord({ origin: "pasted" }), "Belge kaynağı geçersiz."],
      ["no delta", documentRecord({ delta: undefined }), "Belge içeriği geçersiz veya çok büyük."],
      ["ops not a list", documentRecord({ delta: { ops: {} } }), "Belge içeriği geçersiz veya çok büyük."],
      ["50,001 ops", documentRecord(ops(...Array(50_001).fill({ insert: "" }))), "Belge içeriği geçersiz veya çok büyük."],
      ["an embed", documentRecord(ops({ insert: { image: "x.png" } })), "Bu sürüm yalnız metin belgelerini açabilir."],
      ["an operation that is null", documentRecord(ops(null)), "Bu sürüm yalnız metin belgelerini açabilir."],
      ["2,000,001 units", documentRecord(ops({ insert: "a".repeat(1_000_000) }, { insert: "😀".repeat(500_000) + "a" })), "Belge iki milyon karakter sınırını aşıyor."],
      ["attributes null", documentRecord(ops({ insert: "a", attributes: null })), "Metin biçimi geçersiz."],
      ["attributes a list", documentRecord(ops({ insert: "a", attributes: [] })), "Metin biçimi geçersiz."],
      ["unknown format", documentRecord(ops({ insert: "a", attributes: { weight: 700 } })), "Desteklenmeyen metin biçimi."],
      ["format value null", documentRecord(ops({ insert: "a", attributes: { bold: null } })), "Desteklenmeyen metin biçimi."],
      ["format text too long", documentRecord(ops({ insert: "a", attributes: { font: "f".repeat(2049) } })), "Metin biçimi çok uzun."],
      ["format number not finite", documentRecord(ops({ insert: "a", attributes: { indent: Infinity } })), "Metin biçimi geçersiz."],
      ["unsafe link", documentRecord(ops({ insert: "a", attributes: { link: "ftp://x.example" } })), "Bağlantı adresi geçersiz."],
      ["page layout", documentRecord({ pageLayout: { width: 12240 } }), "Sayfa düzeni geçersiz."],
      ["attribution", documentRecord({ attribution: { version: 2 } }), "AI katkı geçmişi geçersiz veya çok büyük."],
      ["news sources not a list", documentRecord({ newsSources: {} }), "Haber kaynakları geçersiz veya belge sınırını aşıyor."],
      ["news source", documentRecord({ newsSources: [newsSource({ sourceUrl: "ftp://x.example" })] }), "Haber kaynağının künyesi geçersiz."],
    ];
    for (const [name, value, sentence] of cases) rejects(() => validateDocument(value), sentence);
  });

  test("the limits pass at their value", () => {
    const atLimits = documentRecord({
      id: "A".repeat(80),
      title: "😀".repeat(100),
      delta: { ops: [{ insert: "a".repeat(1_000_000) }, { insert: "😀".repeat(500_000) }] },
    });
    assert.equal(validateDocument(atLimits).delta.ops.length, 2);
    const manyOps = documentRecord({ delta: { ops: Array(50_000).fill({ insert: "" }) } });
    assert.equal(validateDocument(manyOps).delta.ops.length, 50_000);
  });

  test("a record is rebuilt from its accepted fields in a fixed order, the input untouched", () => {
    const input = deepFreeze(
      documentRecord({
        extra: "dropped",
        newsSources: [newsSource()],
        attribution: attributionRecord(),
        language: "en",
        pageLayout: { left: 1440, right: 1440, top: 1440, bottom: 1440, width: 11906, height: 16838 },
        origin: "created",
        delta: { ops: [{ insert: "Merhaba", attributes: {}, retain: 3 }, { insert: " dünya\n", attributes: { bold: true, header: "2" } }] },
      }),
    );
    const output = validateDocument(input);
    assert.deepEqual(Object.keys(output), [
      "id",
      "title",
      "delta",
      "createdAt",
      "updatedAt",
      "origin",
      "pageLayout",
      "language",
      "attribution",
      "newsSources",
    ]);
    assert.deepEqual(output.delta.ops, [{ insert: "Merhaba", attributes: {} }, { insert: " dünya\n", attributes: { bold: true, header: "2" } }]);
    assert.deepEqual(Object.keys(output.pageLayout!), ["width", "height", "top", "right", "bottom", "left"]);
    assert.notEqual(output.delta, (input as Loose)["delta"]);
    assert.deepEqual(Object.keys(validateDocument(documentRecord())), ["id", "title", "delta", "createdAt", "updatedAt"]);
  });

  test("page layouts: six whole numbers up to 22 inches with an inch of text area each way", () => {
    const layout = (extra: Loose) => ({ width: 12240, height: 15840, top: 1440, right: 5400, bottom: 1440, left: 5400, ...extra });
    assert.deepEqual(validatePageLayout(layout({})), layout({}));
    assert.deepEqual(validatePageLayout(layout({ width: 31680, height: 31680 })), layout({ width: 31680, height: 31680 }));
    for (const bad of [
      layout({ left: 5401 }),
      layout({ height: 2879, top: 720, bottom: 720 }),
      layout({ width: 31681 }),
      layout({ top: -1 }),
      layout({ top: 1.5 }),
      layout({ top: "1440" }),
      layout({ gutter: 0 }),
      { width: 12240, height: 15840, top: 1440, right: 1440, bottom: 1440 },
      null,
    ]) {
      rejects(() => validatePageLayout(bad), "Sayfa düzeni geçersiz.");
    }
  });
});

describe("attribution records", () => {
  const text = "Merhaba dünya\n";
  const check = (extra: Loose) => validateAttribution(attributionRecord(extra), text.length);
  const withContribution = (contribution: Loose) => check({ contributions: [contribution], tokens: [] });
  const withRequest = (request: Loose) => withContribution(generatedContribution({ request }));
  const request = (extra: Loose) => ({ ...(generatedContribution()["request"] as Loose), ...extra });

  test("every rule refuses with its own sentence", () => {
    const source = "Ankara'da bugün yapılan toplantıda belediye yeni ulaşım planını açıkladı.";
    const cases: [string, () => unknown, string][] = [
      ["version 2", () => check({ version: 2 }), "AI katkı geçmişi geçersiz veya çok büyük."],
      ["unknown key", () => check({ owner: "x" }), "AI katkı geçmişi geçersiz veya çok büyük."],
      ["presentation", () => check({ presentation: "bold" }), "AI katkı geçmişi geçersiz veya çok büyük."],
      ["disclosure", () => check({ disclosure: "yes" }), "AI katkı geçmişi geçersiz veya çok büyük."],
      ["2,001 contributions", () => check({ contributions: Array(2001).fill(null) }), "AI katkı geçmişi geçersiz veya çok büyük."],
      ["contribution id twice", () => check({ contributions: [generatedContribution(), generatedContribution()] }), "AI katkı kaydı geçersiz."],
      ["contribution text empty", () => withContribution(generatedContribution({ text: "" })), "AI katkı kaydı geçersiz."],
      ["contribution date", () => withContribution(generatedContribution({ createdAt: "2025-03-01T10:00:00.000000000000000000000000000000000000000000000000000000Z" })), "AI katkı kaydı geçersiz."],
      ["contribution key", () => withContribution(generatedContribution({ score: 1 })), "AI katkı kaydı geçersiz."],
      ["model with a space", () => withContribution(generatedContribution({ model: "gpt test" })), "AI katkı kaydı geçersiz."],
      ["provider", () => withContribution(generatedContribution({ provider: "acme" })), "AI katkı kaydı geçersiz."],
      ["declared with a provider", () => withContribution(declaredContribution({ provider: "openai" })), "Kullanıcı beyanı geçersiz."],
      ["declared model not derived", () => withContribution(declaredContribution({ model: "user declared:Gemini" })), "Kullanıcı beyanı geçersiz."],
      ["declared alias untrimmed", () => withContribution(declaredContribution({ modelAlias: " Claude" })), "Kullanıcı beyanı geçersiz."],
      ["declared alias not a text", () => withContribution(declaredContribution({ model: "user declared:", modelAlias: 5 })), "Kullanıcı beyanı geçersiz."],
      ["declared alias with a control", () => withContribution(declaredContribution({ modelAlias: "a\u0007b" })), "Model adı geçersiz."],
      ["router with a model", () => withRequest(request({ mode: "router" })), "AI katkısının istek kaydı geçersiz."],
      ["direct without a model", () => withRequest(request({ modelId: undefined })), "AI katkısının istek kaydı geçersiz."],
      ["blank text", () => withRequest(request({ text: "  " })), "AI katkısının istek kaydı geçersiz."],
      ["custom without instruction", () => withRequest(request({ operation: "custom", text: "" })), "AI katkısının istek kaydı geçersiz."],
      ["target without translate", () => withRequest(request({ targetLanguage: "en" })), "AI katkısının istek kaydı geçersiz."],
      ["text language", () => withRequest(request({ textLanguage: "xx" })), "AI katkısının istek kaydı geçersiz."],
      ["request key", () => withRequest(request({ temperature: 1 })), "AI katkısının istek kaydı geçersiz."],
      ["support on a rewrite", () => withRequest(request({ support: { kind: "joke", sourceText: "" } })), "AI katkısının kaynak kaydı geçersiz."],
      ["support kind", () => withRequest(request({ operation: "support", support: { kind: "poem", sourceText: "" } })), "AI katkısının kaynak kaydı geçersiz."],
      ["news support from links only", () => withRequest(request({ operation: "support", support: { kind: "news", sourceText: "https://haber.example/a www.b.example c.example.org" } })), "AI katkısının kaynak kaydı geçersiz."],
      ["request over 56,000", () => withRequest(request({ operation: "support", text: "a".repeat(40_000), support: { kind: "joke", sourceText: "b".repeat(16_000) }, instruction: "c" })), "AI katkısının istek kaydı çok uzun."],
      ["credit alias", () => withContribution(generatedContribution({ modelAlias: "" })), "Model takma adı geçersiz."],
      ["credit list", () => withContribution(generatedContribution({ sourceModels: {} })), "Model kaynak listesi geçersiz veya çok büyük."],
      ["correction of a rewrite", () => withContribution(generatedContribution({ kind: "correction" })), "AI düzeltmesinin türü geçersiz."],
      ["unknown kind", () => withContribution(generatedContribution({ kind: "edit" })), "AI düzeltmesinin türü geçersiz."],
      ["token past the text", () => check({ tokens: [{ id: "t1", contributionId: "c1", original: "x", start: 0, end: 15 }] }), "AI katkısının metin aralığı geçersiz."],
      ["token backwards", () => check({ tokens: [{ id: "t1", contributionId: "c1", original: "x", start: 3, end: 2 }] }), "AI katkısının metin aralığı geçersiz."],
      ["token of no contribution", () => check({ tokens: [{ id: "t1", contributionId: "c9", original: "x", start: 0, end: 1 }] }), "AI katkısının metin aralığı geçersiz."],
      ["token id twice", () => check({ tokens: [{ id: "t1", contributionId: "c1", original: "x", start: 0, end: 1 }, { id: "t1", contributionId: "c1", original: "y", start: 1, end: 2 }] }), "AI katkısının metin aralığı geçersiz."],
      ["colours not a map", () => check({ modelColors: [] }), "Model renkleri geçersiz."],
      ["colour of an uncredited model", () => check({ modelColors: { "gpt-other": "#112233" } }), "Model rengi geçersiz."],
      ["colour not hex", () => check({ modelColors: { "gpt-test": "red" } }), "Model rengi geçersiz."],
      ["over 8 MB", () => check({ contributions: Array.from({ length: 130 }, (_, n) => generatedContribution({ id: `c${n}`, text: "x".repeat(64_004) })), tokens: [] }), "AI katkı geçmişi sekiz MB sınırını aşıyor."],
    ];
    for (const [name, run, sentence] of cases) {
      assert.throws(run, (error: unknown) => error instanceof Error && error.message === sentence, name);
    }
    assert.doesNotThrow(() => withRequest(request({ operation: "support", support: { kind: "news", sourceText: source } })));
  });

  test("records are rebuilt: declared credits derived, colours without inherited keys", () => {
    const record = check({
      contributions: [
        generatedContribution({ sourceModels: [{ model: "__proto__" }], kind: undefined }),
        declaredContribution(),
        declaredContribution({ id: "d2", model: "user declared:", modelAlias: undefined }),
      ],
      tokens: [],
      modelColors: JSON.parse('{"__proto__":"#aabbcc","user declared:Claude":"#001122"}'),
    });
    assert.deepEqual(record.contributions[1], declaredContribution());
    assert.deepEqual(Object.keys(record.contributions[2]!), ["id", "kind", "model", "createdAt", "text"]);
    assert.deepEqual(Object.entries(record.modelColors!), [["__proto__", "#aabbcc"], ["user declared:Claude", "#001122"]]);
    assert.equal(JSON.stringify(record.modelColors), '{"__proto__":"#aabbcc","user declared:Claude":"#001122"}');
  });

  test("a record of many tokens is counted to the byte and checked to its last token, by a store as by the full check", async () => {
    const text = `${"yapay zekâ ".repeat(1_500)}\n`;
    const tokens = Array.from({ length: 3_000 }, (_, n) => {
      const at = 11 * (n >> 1) + (n % 2) * 6;
      return { id: `t${n}`, contributionId: "c0", original: n % 2 === 0 ? "yapay" : "zekâ", start: at, end: at + (n % 2 === 0 ? 5 : 4) };
    });
    const recordOf = (last: number, extra: Loose = {}) =>
      attributionRecord({
        contributions: Array.from({ length: 129 }, (_, n) => generatedContribution({ id: `c${n}`, text: "x".repeat(n < 128 ? 60_000 : last) })),
        tokens,
        ...extra,
      });
    const workspaceWith = (attribution: Loose, extra: Loose = {}) =>
      workspaceOf([documentRecord({ delta: { ops: [{ insert: text }] }, attribution, ...extra })]);
    const last = 1_000 + 8_000_000 - utf8ByteLength(JSON.stringify(validateAttribution(recordOf(1_000), text.length)));
    const atLimit = await stored(workspaceWith(recordOf(last)));
    assert.ok(atLimit.startsWith("{"), atLimit);
    assert.equal(await stored(workspaceWith(recordOf(last + 1))), "AI katkı geçmişi sekiz MB sınırını aşıyor.");
    const late = [...tokens];
    late[2_500] = { ...late[2_500]!, end: text.length + 1 };
    assert.equal(await stored(workspaceWith(recordOf(1_000, { tokens: late }))), "AI katkısının metin aralığı geçersiz.");
    assert.equal(await stored(workspaceWith(recordOf(1_000, { tokens: late }), { title: "x".repeat(201) })), "Belge adı en fazla 200 karakter olabilir.");
  });

  test("an empty text takes only empty tokens", () => {
    const empty = { ...emptyAttribution(), contributions: [generatedContribution()] };
    const token = (end: number) => ({ id: "t1", contributionId: "c1", original: "a", start: 0, end });
    assert.equal(validateAttribution({ ...empty, tokens: [token(0)] }, 0).tokens.length, 1);
    rejects(() => validateAttribution({ ...empty, tokens: [token(1)] }, 0), "AI katkısının metin aralığı geçersiz.");
  });
});

describe("workspaces", () => {
  test("shape and list rules", async () => {
    const cases: [unknown, string][] = [
      [null, "Belge alanı geçersiz."],
      [{ ...workspaceOf([]), version: 2 }, "Belge alanı geçersiz."],
      [{ ...workspaceOf([]), activeId: 3 }, "Belge alanı geçersiz."],
      [workspaceOf(Array.from({ length: 101 }, (_, n) => documentRecord({ id: `d${n}` }))), "Belge alanı geçersiz."],
      [workspaceOf([documentRecord(), documentRecord()]), "Belge listesi tutarsız."],
      [workspaceOf([documentRecord()], "other"), "Belge listesi tutarsız."],
      [workspaceOf([documentRecord({ id: "a b" })]), "Belge kimliği geçersiz."],
    ];
    for (const [value, sentence] of cases) {
      rejects(() => validateWorkspace(value), sentence);
      assert.equal(await stored(value), sentence);
    }
    assert.deepEqual(validateWorkspace({ ...workspaceOf([], "anything"), version: 1.0 }), { version: 1, activeId: "anything", documents: [] });
    assert.equal(validateWorkspace(workspaceOf(Array.from({ length: 100 }, (_, n) => documentRecord({ id: `d${n}` })))).documents.length, 100);
  });

  test("no more JSON values than the back end reads: 1,000,000 pass, one more is a full workspace", async () => {
    const atLimit = workspaceWithValues(1_000_000);
    assert.equal(countValues(atLimit), 1_000_000);
    assert.equal(countValues(validateWorkspace(atLimit)), 1_000_000);
    const over = workspaceWithValues(1_000_001);
    assert.equal(countValues(over), 1_000_001);
    rejects(() => validateWorkspace(over), "Yerel belge alanı doldu. Belgelerini dosyaya kaydet.");
    assert.equal(await stored(atLimit), JSON.stringify(validateWorkspace(atLimit)));
    assert.equal(await stored(over), "Yerel belge alanı doldu. Belgelerini dosyaya kaydet.");
  });

  test("at most 32,000,000 bytes of compact JSON", async () => {
    const documents = Array.from({ length: 17 }, (_, n) =>
      documentRecord({ id: `d${n}`, title: "", delta: { ops: [{ insert: "a".repeat(n < 16 ? 1_999_000 : 0) }] } }),
    );
    const workspace = workspaceOf(documents);
    const last = ((documents[16]!["delta"] as Loose)["ops"] as Loose[])[0]!;
    const spare = 32_000_000 - utf8ByteLength(JSON.stringify(validateWorkspace(workspace)));
    last["insert"] = "a".repeat(spare);
    assert.equal(utf8ByteLength(JSON.stringify(validateWorkspace(workspace))), 32_000_000);
    assert.equal(utf8ByteLength(await stored(workspace)), 32_000_000);
    last["insert"] = "a".repeat(spare + 1);
    rejects(() => validateWorkspace(workspace), "Yerel belge alanı doldu. Belgelerini dosyaya kaydet.");
    assert.equal(await stored(workspace), "Yerel belge alanı doldu. Belgelerini dosyaya kaydet.");
  });
});

describe("import and export", () => {
  test("native names: the text after the last dot, not at the start", () => {
    const cases: [string, boolean][] = [
      ["a.penw", true],
      ["A.PENWISE", true],
      ["x.y.Penw", true],
      [".penw", false],
      ["penw", false],
      ["a.penw.txt", false],
      ["a.penwx", false],
    ];
    for (const [name, native] of cases) assert.equal(isNativeDocumentName(name), native, name);
  });

  test("plain text becomes a new imported document; no C0 control but TAB and LF gets in", () => {
    const document = importDocument("bir\r\niki\rüç", "Notlar.MD", environment);
    assert.deepEqual(document, {
      id: "new-id-1",
      title: "Notlar",
      delta: { ops: [{ insert: "bir\niki\nüç\n" }] },
      createdAt: "2025-04-01T12:00:00.000Z",
      updatedAt: "2025-04-01T12:00:00.000Z",
      origin: "imported",
      attribution: emptyAttribution(),
    });
    assert.equal(importDocument("x\n", "a.txt.txt", environment).title, "a.txt");
    for (const { name, char, stored } of CONTROL_CASES) {
      assert.deepEqual(importDocument(`x${char}y${char}\r\n`, "a.txt", environment).delta.ops, [{ insert: `x${stored}y${stored}\n` }], name);
    }
    assert.equal(importDocument("", "boş.markdown", environment).delta.ops[0]!.insert, "\n");
    assert.equal(importDocument("x", "a".repeat(250) + ".txt", environment).title, "a".repeat(200));
  });

  test("a title cut at 200 units never keeps half of a character", () => {
    const title = importDocument("x", "a".repeat(199) + "😀b.txt", environment).title;
    assert.equal(title, "a".repeat(199));
    assert.equal(importDocument("x", "a".repeat(198) + "😀b.txt", environment).title, "a".repeat(198) + "😀");
  });

  test("a Word file's title drops its folders and ending and keeps whole characters", () => {
    const cases: [string, string][] = [
      ["Rapor.docx", "Rapor"],
      ["/home/ayşe/Belgeler/Rapor.DOCX", "Rapor"],
      ["C:\\Belgeler\\Rapor.docx", "Rapor"],
      ["rapor.docx.docx", "rapor.docx"],
      ["notlar.doc", "notlar.doc"],
      [".docx", ""],
      ["a".repeat(250) + ".docx", "a".repeat(200)],
      ["a".repeat(199) + "😀b.docx", "a".repeat(199)],
      ["a".repeat(198) + "😀b.docx", "a".repeat(198) + "😀"],
      ["/x/" + "😀".repeat(101) + ".docx", "😀".repeat(100)],
    ];
    for (const [name, title] of cases) {
      assert.equal(docxTitle(name), title, name);
      assert.equal(validateDocument(documentRecord({ title: docxTitle(name) })).title, title, name);
    }
  });

  test("import refusals", () => {
    const file = (document: unknown, extra: Loose = {}) =>
      JSON.stringify({ format: "penwise-document", version: 1, document, ...extra });
    const cases: [string, string, string][] = [
      ["a".repeat(8_000_001), "big.txt", "Dosya bu sürüm için çok büyük."],
      ["ş".repeat(4_000_001), "big.penw", "Dosya bu sürüm için çok büyük."],
      ["{", "a.penw", "Penwise dosyası okunamadı."],
      ["\ufeff" + file(documentRecord()), "a.json", "Penwise dosyası okunamadı."],
      [file(documentRecord(), { version: 2 }), "a.PENWISE", "Desteklenmeyen Penwise dosyası."],
      [file(documentRecord(), { format: "other" }), "a.json", "Desteklenmeyen Penwise dosyası."],
      ["[]", "a.JSON", "Desteklenmeyen Penwise dosyası."],
      [file(documentRecord({ id: "has space" })), "a.json", "Belge kimliği geçersiz."],
      ["a".repeat(2_000_000), "long.txt", "Belge iki milyon karakter sınırını aşıyor."],
    ];
    for (const [contents, name, sentence] of cases) rejects(() => importDocument(contents, name, environment), sentence);
  });

  test("a native file keeps its document under a new id", () => {
    const stored = documentRecord({ id: "old", origin: "created", language: "tr" });
    const document = importDocument(JSON.stringify({ format: "penwise-document", version: 1.0, document: stored }), "a.penw", environment);
    assert.deepEqual(document, { ...stored, id: "new-id-1" });
    assert.equal(Object.keys(document)[0], "id");
  });

  test("the native file: two-space JSON with a final line feed, at most 8 MB", () => {
    const document = documentRecord({ unknown: 1 });
    const text = exportDocument(document, "penwise");
    const expected = { ...documentRecord() };
    assert.equal(text, `${JSON.stringify({ format: "penwise-document", version: 1, document: expected }, null, 2)}\n`);
    assert.deepEqual(importDocument(text, "a.penw", environment), { ...expected, id: "new-id-1" });
    const big = documentRecord({ delta: { ops: [{ insert: "\u0001".repeat(1_400_000) }] } });
    rejects(() => exportDocument(big, "penwise"), "Belge dosyası sekiz MB sınırını aşıyor. İçeriği birkaç belgeye ayır.");
    rejects(() => exportDocument(documentRecord({ id: "" }), "txt"), "Belge kimliği geçersiz.");
  });

  test("the text export: disclosure line, then the sources still linked in the text", () => {
    const linked = newsSource();
    const unlinked = newsSource({ id: "n-2", sourceUrl: "https://haber.example/eski", publishedAt: null });
    const ops = [{ insert: "Yağmur geliyor" }, { insert: "haber", attributes: { link: linked["sourceUrl"] } }, { insert: "\n\n" }];
    assert.equal(exportDocument(documentRecord({ delta: { ops } }), "txt"), "Yağmur geliyorhaber\n\n");
    assert.equal(exportDocument(documentRecord({ delta: { ops }, newsSources: [unlinked] }), "txt"), "Yağmur geliyorhaber\n\n");
    assert.equal(
      exportDocument(documentRecord({ delta: { ops }, newsSources: [unlinked, linked] }), "txt"),
      "Yağmur geliyorhaber\n\nHaber kaynakları\nYağmur uyarısı — Heraldo · 2025-03-01 — https://haber.example/yagmur\n",
    );
    assert.equal(
      exportDocument(documentRecord({ origin: "created", attribution: emptyAttribution(), delta: { ops } }), "txt"),
      "Yağmur geliyorhaber\n\nMorvane ile oluşturuldu\n",
    );
  });

  test("the instagram preset writes the caption, and only with the text format", () => {
    const document = documentRecord({ title: "Yağmur", origin: "created", attribution: emptyAttribution(), delta: { ops: [{ insert: "Yağmur geliyor.\n" }] } });
    assert.equal(exportDocument(document, "txt", "instagram"), "Yağmur\n\nYağmur geliyor.\n\nMorvane ile oluşturuldu");
    rejects(() => exportDocument(document, "penwise", "instagram"), "Bu dosya biçimi için geçerli bir dışa aktarma şablonu seç.");
    rejects(() => exportDocument(document, "txt", "apa7"), "Bu dosya biçimi için geçerli bir dışa aktarma şablonu seç.");
    rejects(() => exportDocument(documentRecord({ delta: { ops: [{ insert: " \n" }] } }), "txt", "instagram"), "Instagram açıklaması için önce bir metin yaz.");
  });
});

describe("stored pieces", () => {
  const store = async (text: string, reuse = checkedRecords()) => {
    const workspace = { version: 1, activeId: "doc-1", documents: [documentRecord({ delta: { ops: [{ insert: text }] } })] };
    const pieces = await storedWorkspacePieces(workspace, reuse, async () => undefined);
    assert.equal(pieces.join(""), JSON.stringify(validateWorkspace(workspace)));
    for (const piece of pieces) {
      assert.ok(!/[\uD800-\uDBFF]$/.test(piece) && !/^[\uDC00-\uDFFF]/.test(piece), "a piece splits a character");
    }
    return pieces;
  };

  test("an edit in a long document changes only the pieces around it", async () => {
    const lines = Array.from({ length: 4_000 }, (_, n) => `Satır ${n}: ${"ığüşöç 東京 😀 ".repeat(1 + (n % 9))}`);
    const before = await store(`${lines.join("\n")}\n`);
    assert.ok(before.length > 20, `${before.length} pieces`);
    for (const at of [0, 1_000, 2_500, 3_999]) {
      const edited = [...lines];
      edited[at] = `${edited[at]!.slice(0, 5)}x${edited[at]!.slice(5)}`;
      const after = await store(`${edited.join("\n")}\n`);
      const known = new Set(before);
      assert.ok(after.filter((piece) => !known.has(piece)).length <= 3, `edit at line ${at}`);
    }
  });

  test("a long text without line breaks is cut too, never inside a character", async () => {
    for (const unit of ["a", "😀", "a😀", '"\\\u0001ş']) {
      const pieces = await store(`${unit.repeat(150_001)}\n`);
      assert.ok(pieces.length > 3, `${unit}: ${pieces.length} pieces`);
    }
  });
});
