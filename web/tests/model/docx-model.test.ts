import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, test } from "node:test";

import { Document as WordDocument, HeadingLevel, LevelFormat, Packer, Paragraph, Tab, TextRun } from "docx";
import { strToU8, zipSync } from "fflate";

import type { Document } from "../../src/model/document-codec.ts";
import {
  DOCX_EXPANDED_TOO_LARGE,
  DOCX_INPUT_TOO_LARGE,
  DOCX_MAX_EXPANDED_BYTES,
  DOCX_TOO_MANY_LINES,
  readDocxArchiveWithInflater,
} from "../../src/model/docx-archive.ts";
import {
  ARTICLE_WARNING,
  BASIC_WARNING,
  CHECK_LIST_WARNING,
  EMOJI_WARNING,
  FORMAT_WARNING,
  LINE_BREAK_WARNING,
  LINK_WARNING,
  LIST_KINDS,
  buildDocxModel,
} from "../../src/model/docx-model.ts";
import { paragraphXml, runXml, type ParagraphFormat, type RunFormat } from "../../src/model/docx-body.ts";
import { INVALID_PRESET, validateExportPreset } from "../../src/model/export-presets.ts";
import { MAX_DOCUMENT_LINES } from "../../src/renderer/editing-session.ts";
import { conversionRefusal, exportDocxPortable, inflateBounded } from "../../src/workers/docx-portable.ts";
import { attributionRecord, validDocument } from "../support/document-fixtures.ts";

type Ops = Document["delta"]["ops"];

// python-docx's view of each file: the first paragraph's text and the title property.
const READ_FIRST_LINE_AND_TITLE =
  "import docx, json, sys\n" +
  "files = [docx.Document(path) for path in sys.argv[1:]]\n" +
  "print(json.dumps([[f.paragraphs[0].text, f.core_properties.title] for f in files]))\n";

// What an export holds is checked here without its time budget, which the benchmarks measure.
const NO_DEADLINE = Number.POSITIVE_INFINITY;

async function exported(ops: Ops, preset?: string, extra: Record<string, unknown> = {}) {
  const result = await exportDocxPortable(validDocument({ delta: { ops }, ...extra }), preset, Date.now, NO_DEADLINE);
  const { xml } = readDocxArchiveWithInflater(result.bytes, inflateBounded, NO_DEADLINE);
  const body = xml.get("word/document.xml")!;
  const paragraphs = [...body.matchAll(/<w:p\/>|<w:p>.*?<\/w:p>|<w:p [^>]*>.*?<\/w:p>/gs)].map(([p]) => ({
    xml: p,
    text: [...p.matchAll(/<w:t(?: [^>]*)?>([^<]*)<\/w:t>/g)].map(([, t]) => t).join(""),
  }));
  return { ...result, xml, body, paragraphs, names: readDocxArchiveWithInflater(result.bytes, inflateBounded, NO_DEADLINE).names };
}

const rejectsWith = (promise: Promise<unknown>, sentence: string) =>
  assert.rejects(promise, (error: unknown) => error instanceof Error && error.message === sentence);

describe("DOCX export", () => {
  test("an empty document as APA 7: outline, centred title, double spacing, page-number header", async () => {
    const out = await exported([{ insert: "\n" }], "apa7", { title: "" });
    const headings = out.paragraphs.filter((p) => p.xml.includes('<w:pStyle w:val="Heading1"/>')).map((p) => p.text);
    assert.deepEqual(headings, ["Özet", "Anahtar kelimeler", "Giriş", "Yöntem", "Bulgular", "Tartışma", "Kaynakça"]);
    assert.equal(out.paragraphs[0]!.text, "Makale başlığı");
    assert.match(out.paragraphs[0]!.xml, /<w:jc w:val="center"\/>/);
    assert.match(out.xml.get("word/styles.xml")!, /w:line="480"/);
    const header = out.names.find((name) => /^word\/header\d*\.xml$/.test(name));
    assert.ok(header, out.names.join(" "));
    assert.match(out.body, /<w:pgSz w:w="12240" w:h="15840"/);
    assert.deepEqual(out.warnings, [ARTICLE_WARNING, BASIC_WARNING]);
  });

  test("the title is not repeated under a preset when the first line equals it; without a preset it is", async () => {
    const ops = [{ insert: "  Deneme \nGövde\n" }];
    const article = await exported(ops, "imrad");
    assert.deepEqual(article.paragraphs.slice(0, 2).map((p) => p.text), ["Deneme", "Gövde"]);
    const plain = await exported(ops);
    assert.deepEqual(plain.paragraphs.slice(0, 2).map((p) => p.text), ["  Deneme ", "Gövde"]);
  });

  test("IEEE: numbered headings are recognised, list lines are not, and the body has two columns", async () => {
    const out = await exported(
      [{ insert: "II. Methods\nMethods" }, { insert: "\n", attributes: { list: "bullet" } }, { insert: "BULGULAR\nMetin\n" }],
      "ieee",
      { language: "en" },
    );
    const style = (text: string) => out.paragraphs.find((p) => p.text === text)!.xml;
    assert.match(style("II. Methods"), /Heading1/);
    assert.doesNotMatch(style("Methods"), /Heading1/);
    assert.match(style("BULGULAR"), /Heading1/);
    assert.match(style("Metin"), /<w:jc w:val="both"\/>/);
    assert.match(out.body, /<w:type w:val="continuous"\/>.*<w:cols w:space="360" w:num="2"\/>|<w:cols w:space="360" w:num="2"\/>.*<w:type w:val="continuous"\/>/s);
  });

  test("lists, indents, runs, and links refused with a warning", async () => {
    const out = await exported([
      { insert: "Madde" },
      { insert: "\n", attributes: { list: "bullet", indent: 3 } },
      { insert: "Girintili" },
      { insert: "\n", attributes: { indent: 3 } },
      { insert: "Onay" },
      { insert: "\n", attributes: { list: "checked" } },
      { insert: "gizli", attributes: { link: "https://ali:parola@example.com/" } },
      { insert: "açık", attributes: { link: "https://example.com/a", bold: true, color: "#ff0000", font: "serif" } },
      { insert: "a\tb", attributes: { code: true, script: "super" } },
      { insert: "\r\nSon\n" },
      { insert: "Z", attributes: { size: "12px" } },
    ]);
    assert.match(out.paragraphs[0]!.xml, /<w:ilvl w:val="3"\/>/);
    assert.match(out.paragraphs[1]!.xml, /<w:ind w:left="1080"\/>/);
    const links = out.xml.get("word/_rels/document.xml.rels")!;
    assert.match(links, /https:\/\/example\.com\/a/);
    assert.doesNotMatch(links, /parola/);
    assert.match(out.paragraphs[3]!.xml, /gizli/);
    assert.match(out.paragraphs[3]!.xml, /<w:rFonts w:ascii="Times New Roman"/);
    assert.match(out.paragraphs[3]!.xml, /<w:color w:val="ff0000"\/>/);
    assert.match(out.paragraphs[3]!.xml, /<w:rStyle w:val="PenwiseInlineCode"\/>.*<w:tab\/>/s);
    assert.deepEqual(out.warnings, [BASIC_WARNING, LINK_WARNING, LINE_BREAK_WARNING, FORMAT_WARNING, CHECK_LIST_WARNING]);
  });

  test("each ordered list and each nested list restarts at 1 on a numbering instance of its own, and goes on across a quote or code line", async () => {
    const line = (text: string, list?: string, indent?: number) => [
      { insert: text },
      { insert: "\n", ...(list === undefined ? {} : { attributes: { list, ...(indent === undefined ? {} : { indent }) } }) },
    ];
    const block = (text: string, attributes: Record<string, string | boolean | number>) => [{ insert: text }, { insert: "\n", attributes }];
    const out = await exported([
      ...line("Bir", "ordered"),
      ...block("Alıntı", { blockquote: true }),
      ...line("İki", "ordered"),
      ...line("İç bir", "ordered", 1),
      ...block("Kod", { "code-block": "plain" }),
      ...line("İç iki", "ordered", 1),
      ...line("Üç", "ordered"),
      // Under a new parent the nested list starts again, also when the parent is a bullet.
      ...line("İç yeniden", "ordered", 1),
      ...line("Madde", "bullet"),
      ...line("Madde altı", "ordered", 1),
      // A bullet at the same level does not end the ordered list; a plain line or a heading does.
      ...line("Dört", "ordered"),
      ...line("Ara paragraf"),
      ...line("Kaynak bir", "ordered"),
      ...line("Kaynak iki", "ordered"),
      ...block("Ek", { header: 2 }),
      ...line("Ek bir", "ordered"),
    ]);
    const numbering = out.xml.get("word/numbering.xml")!;
    const abstractOf = new Map([...numbering.matchAll(/<w:num w:numId="(\d+)"><w:abstractNumId w:val="(\d+)"\/>(.*?)<\/w:num>/gs)].map(([, id, abstract, overrides]) => [id!, { abstract: abstract!, overrides: overrides! }]));
    const numIdOf = (text: string) => /<w:numId w:val="(\d+)"\/>/.exec(out.paragraphs.find((p) => p.text === text)!.xml)?.[1];
    const lists = [["Bir", "İki", "Üç", "Dört"], ["İç bir", "İç iki"], ["İç yeniden"], ["Madde altı"], ["Kaynak bir", "Kaynak iki"], ["Ek bir"]];
    const ids = lists.map((items) => {
      const ids = new Set(items.map(numIdOf));
      assert.equal(ids.size, 1, items.join(", "));
      return [...ids][0]!;
    });
    assert.equal(new Set(ids).size, lists.length);
    assert.equal(new Set(ids.map((id) => abstractOf.get(id)!.abstract)).size, 1);
    for (const id of ids) {
      const starts = [...abstractOf.get(id)!.overrides.matchAll(/<w:lvlOverride w:ilvl="(\d)"><w:startOverride w:val="1"\/><\/w:lvlOverride>/g)];
      assert.deepEqual(starts.map(([, level]) => Number(level)), [0, 1, 2, 3, 4, 5, 6, 7, 8]);
    }
    assert.ok(!ids.includes(numIdOf("Madde")!));
    assert.equal(numIdOf("Ara paragraf"), undefined);
  });

  test("the article layouts' line spacing is a multiple of the line, not an exact height", async () => {
    for (const preset of ["imrad", "apa7", "ieee", "elsevier-ai"]) {
      const spacings = [...(await exported([{ insert: "Metin\n" }], preset)).xml.get("word/styles.xml")!.matchAll(/<w:spacing [^>]*w:line="[^>]*>/g)];
      assert.ok(spacings.length >= 7, preset);
      for (const [spacing] of spacings) assert.match(spacing, /w:lineRule="auto"/, `${preset}: ${spacing}`);
    }
  });

  test("closing matter: the disclosure line and the visible news sources", async () => {
    const out = await exported([{ insert: "Merhaba dünya 😀\n" }], undefined, { attribution: attributionRecord() });
    const texts = out.paragraphs.map((p) => p.text);
    assert.deepEqual(texts.slice(-2), ["", "Morvane ile düzenlendi · AI katkısı (gpt-test)"]);
    assert.ok(out.warnings.includes(EMOJI_WARNING));
    assert.match(out.xml.get("word/styles.xml")!, /w:styleId="PenwiseQuote"/);
    assert.match(out.xml.get("word/numbering.xml")!, /w:val="%9\."/);
  });

  test("every C0 control a stored document holds exports as U+FFFD, TAB and line ends as themselves; python-docx reads it", async () => {
    const directory = mkdtempSync(join(tmpdir(), "penwise-docx-controls-"));
    try {
      const paths: string[] = [];
      const expected: string[][] = [];
      for (let code = 0; code < 0x20; code += 1) {
        const c = String.fromCharCode(code);
        const out = await exported([{ insert: `x${c}y\n` }], undefined, { title: `a${c}b` });
        const path = join(directory, `${code}.docx`);
        writeFileSync(path, out.bytes);
        paths.push(path);
        // An XML reader reads a carriage return in the title property as a line feed.
        const title = code === 0x09 ? "a\tb" : code === 0x0a || code === 0x0d ? "a\nb" : "a\uFFFDb";
        const text = code === 0x09 ? "x\ty" : code === 0x0a || code === 0x0d ? "x" : "x\uFFFDy";
        expected.push([text, title]);
      }
      const read = execFileSync("/usr/bin/python3", ["-c", READ_FIRST_LINE_AND_TITLE, ...paths], { encoding: "utf8" });
      assert.deepEqual(JSON.parse(read), expected);
    } finally {
      rmSync(directory, { recursive: true, force: true });
    }
  });

  test("as many lines as the editor holds are exported, each a paragraph", async () => {
    const ops: Ops = [{ insert: "Satır\r\n".repeat(MAX_DOCUMENT_LINES / 2) }, { insert: "kalın", attributes: { bold: true } }, { insert: "\r".repeat(MAX_DOCUMENT_LINES / 2 - 1) }, { insert: "son" }];
    const { bytes } = await exportDocxPortable(validDocument({ delta: { ops } }), undefined, () => Date.now() + 60_000);
    const body = readDocxArchiveWithInflater(bytes, inflateBounded).xml.get("word/document.xml")!;
    // The document's lines and the closing matter's empty line and disclosure.
    assert.equal(body.match(/<w:p[ />]/g)?.length, MAX_DOCUMENT_LINES + 2);
  });

  test("a document of more lines than the editor holds is refused before any line is built, whatever the time left", () => {
    const cases: [string, Ops][] = [
      ["line feeds", [{ insert: "\n".repeat(MAX_DOCUMENT_LINES + 1) }]],
      ["carriage returns alone or before a line feed", [{ insert: "a\r\n".repeat(MAX_DOCUMENT_LINES) }, { insert: "b\r" }]],
      ["text after the last line feed", [{ insert: "a\n".repeat(MAX_DOCUMENT_LINES) }, { insert: "b", attributes: { bold: true } }]],
    ];
    for (const [label, ops] of cases) {
      assert.throws(() => buildDocxModel(validDocument({ delta: { ops } }), Date.now() - 1), { message: DOCX_TOO_MANY_LINES }, label);
    }
  });

  test("the expanded size of the export's own archive is refused with its sentence, passed on to the page", () => {
    const spaces = new Uint8Array(DOCX_MAX_EXPANDED_BYTES + 1).fill(0x20);
    const archive = zipSync({ "[Content_Types].xml": strToU8("<Types/>"), "word/document.xml": spaces });
    let failure: unknown;
    try {
      readDocxArchiveWithInflater(archive, inflateBounded, NO_DEADLINE);
    } catch (error) {
      failure = error;
    }
    assert.deepEqual(conversionRefusal("export", failure), { code: "conversion_failed", sentence: DOCX_EXPANDED_TOO_LARGE });
  });

  test("refusals: too large input, a preset of another format", async () => {
    const link = `https://example.com/${"a".repeat(2_000)}`;
    const big = validDocument({ delta: { ops: [...Array.from({ length: 4_000 }, () => ({ insert: "a", attributes: { link } })), { insert: "\n" }] } });
    await rejectsWith(exportDocxPortable(big), DOCX_INPUT_TOO_LARGE);
    assert.throws(() => validateExportPreset("instagram", "docx"), { message: INVALID_PRESET });
    assert.equal(validateExportPreset(undefined, "docx"), undefined);
  });

  test("paragraphs and runs written straight are byte for byte what the writer library writes of the same options", async () => {
    const texts = ["Satır", "  boşluklu  ", "& < > \" ' ]]>", "😀 \u{10000} \uFFFD", "x".repeat(5_000), "a\tb\t", "\t"];
    const every: RunFormat = {
      style: "Kod",
      font: "Courier New",
      bold: true,
      italics: true,
      strike: true,
      color: "ff0000",
      size: 36,
      underline: { type: "single" },
      shading: { type: "clear", fill: "00ff00", color: "auto" },
      superScript: true,
    };
    const runs: [string, RunFormat][][] = [
      [],
      [[texts[0]!, {}]],
      texts.map((text) => [text, {}]),
      texts.map((text, i) => [text, [every, { bold: true }, { subScript: true }, { font: "Times New Roman", size: 18 }][i % 4]!]),
    ];
    const list = { reference: "liste", level: 3, instance: 4 };
    const formats: ParagraphFormat[] = [
      {},
      { heading: HeadingLevel.HEADING_2 },
      { numbering: list },
      { numbering: { reference: "liste", level: 0 }, style: "Alıntı", pageBreakBefore: true },
      { heading: HeadingLevel.HEADING_6, numbering: list, alignment: "both" },
      { alignment: "right", bidirectional: true, indent: { left: 720, hanging: 720 } },
      { alignment: "center", bidirectional: true, indent: { firstLine: 720 }, pageBreakBefore: true },
      { alignment: "right", indent: { left: 1080 } },
    ];
    for (const format of formats) {
      for (const line of runs) {
        const children = line.map(([text, run]) => {
          const pieces: (string | Tab)[] = [];
          text.split("\t").forEach((piece, i) => {
            if (i > 0) pieces.push(new Tab());
            if (piece !== "") pieces.push(piece);
          });
          return new TextRun({ ...run, children: pieces });
        });
        const word = new WordDocument({
          numbering: { config: [{ reference: "liste", levels: [{ level: 0, format: LevelFormat.DECIMAL }] }] },
          sections: [{ children: [new Paragraph({ ...format, children })] }],
        });
        const document = readDocxArchiveWithInflater(new Uint8Array(await Packer.toArrayBuffer(word)), inflateBounded).xml.get("word/document.xml")!;
        const library = /<w:body>(.*)<w:sectPr>/s.exec(document)![1]!;
        const listIds = ({ reference, instance = 0 }: { reference: string; instance?: number }) =>
          word.Numbering.ConcreteNumbering.find((made) => made.reference === reference && made.instance === instance)!.numId;
        const ours = paragraphXml(format, line.map(([text, run]) => runXml(text, run)).join(""), listIds);
        assert.equal(ours, library, JSON.stringify({ format, line: line.map(([text, run]) => [text.slice(0, 20), run]) }));
      }
    }
  });

  test("the lists' numbering written straight is byte for byte what the writer library writes of the same lists", async () => {
    const item = (text: string, list: string, indent?: number) => [{ insert: text }, { insert: "\n", attributes: { list, ...(indent === undefined ? {} : { indent }) } }];
    const out = await exported([
      ...item("Madde", "bullet"),
      ...item("Bir", "ordered"),
      ...item("İki", "ordered"),
      { insert: "Ara\n" },
      ...item("Yeni", "ordered"),
      ...item("Alt", "ordered", 1),
      ...item("Derin", "bullet", 2),
    ]);
    // The library makes a list's numbering as it meets the list's first paragraph.
    const word = new WordDocument({ numbering: { config: LIST_KINDS }, sections: [{ children: [] }] });
    const lists = [["penwise-bullet", 0], ["penwise-ordered", 0], ["penwise-ordered", 1], ["penwise-ordered", 2]] as const;
    for (const [reference, instance] of lists) word.Numbering.createConcreteNumberingInstance(reference, instance);
    const library = (await readDocxArchiveWithInflater(new Uint8Array(await Packer.toArrayBuffer(word)), inflateBounded)).xml;
    assert.equal(out.xml.get("word/numbering.xml"), library.get("word/numbering.xml"));
    const id = (at: number) => word.Numbering.ConcreteNumbering.find(({ reference, instance }) => reference === lists[at]![0] && instance === lists[at]![1])!.numId;
    const named = out.paragraphs.slice(0, 7).map((p) => /<w:numId w:val="(\d+)"\/>/.exec(p.xml)?.[1]);
    assert.deepEqual(named, [id(0), id(1), id(1), undefined, id(2), id(3), id(0)].map((each) => each?.toString()));
  });

  test("a paragraph with a link, which the writer library writes, keeps its place among those written straight, and its list its id", async () => {
    const out = await exported([
      { insert: "Önce" },
      { insert: "\n", attributes: { list: "ordered" } },
      { insert: "Ara\nBir" },
      { insert: "\n", attributes: { list: "ordered" } },
      { insert: "İki ve " },
      { insert: "bağlantı", attributes: { link: "https://example.com/" } },
      { insert: "\n", attributes: { list: "ordered" } },
      { insert: "Üç" },
      { insert: "\n", attributes: { list: "ordered" } },
      { insert: "bağlantı", attributes: { link: "https://example.org/", bold: true } },
      { insert: "\nSonra" },
      { insert: "\n", attributes: { list: "ordered" } },
    ]);
    assert.deepEqual(out.paragraphs.map((p) => p.text).slice(0, 7), ["Önce", "Ara", "Bir", "İki ve bağlantı", "Üç", "bağlantı", "Sonra"]);
    const ids = out.paragraphs.map((p) => /<w:numId w:val="(\d+)"\/>/.exec(p.xml)?.[1]);
    assert.equal(new Set(ids.slice(2, 5)).size, 1);
    assert.match(out.paragraphs[3]!.xml, /<w:numId w:val="\d+"\/>.*<w:hyperlink /s);
    assert.match(out.paragraphs[5]!.xml, /<w:hyperlink [^>]*><w:r><w:rPr><w:b\/><w:bCs\/><\/w:rPr>/);
    assert.doesNotMatch(out.body, /penwise-/);
    // The three lists, the library's and those written straight, each have a numbering of their own.
    const lists = [ids[0]!, ids[2]!, ids[6]!];
    assert.equal(new Set(lists).size, 3);
    const numbering = out.xml.get("word/numbering.xml")!;
    const ordered = /<w:num w:numId="(\d+)"><w:abstractNumId w:val="(\d+)"\/>/g;
    const abstracts = new Map([...numbering.matchAll(ordered)].map(([, num, abstract]) => [num!, abstract!]));
    assert.equal(new Set(lists.map((list) => abstracts.get(list))).size, 1);
    assert.notEqual(abstracts.get(lists[0]!), undefined);
    assert.equal(abstracts.size, 4);
  });

  test("a passed deadline ends the export", () => {
    assert.throws(() => buildDocxModel(validDocument(), Date.now() - 1), { message: "DOCX dönüştürme süre sınırını aştı. Daha küçük bir belge dene." });
  });
});
