// Word files opened in the real program's window, with the user's hand in the open panel scripted by
// the test build: a file written by python-docx (Debian's python3-docx) under a long name whose
// emoji straddles the title's limit opens with its text, formats and warnings, and the workspace the
// page stores from it passes the back end's own check; files made by LibreOffice, pandoc,
// python-docx and the program's own export open with their headings, links and lists at their
// levels, warning only of what they lose; hostile archives are refused with the Word sentence and
// the page goes on working.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, extname, join } from "node:path";
import { after, before, test } from "node:test";

import { strToU8, zipSync, type Zippable } from "fflate";
import { Key, type WebDriver } from "selenium-webdriver";

import { docxOpenRefusal } from "../../web/src/desktop/desktop-bridge.ts";
import { DOCX_TOO_DENSE, DOCX_XML_DEPTH, DOCX_XML_TAGS } from "../../web/src/model/docx-archive.ts";
import { MAX_XML_TAGS, WARNINGS, type WarningKind } from "../../web/src/model/docx-import-model.ts";
import { exportDocxPortable } from "../../web/src/workers/docx-portable.ts";
import { validDocument } from "../../web/tests/support/document-fixtures.ts";
import { openSession, type Session } from "./driver.ts";
import { LibreOffice } from "./libreoffice.ts";
import { Profile } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";
import { backendVerdict } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const profile = new Profile("docx-import");
const files = mkdtempSync(join(tmpdir(), "penwise-docx-import-files-"));
const WRITER = join(import.meta.dirname, "docx_writer.py");
const LONG_WRITER = join(import.meta.dirname, "long_docx_writer.py");
const PRODUCERS = join(import.meta.dirname, "producers");
const SAVED = "Bu bilgisayara kaydedildi";
const DOCX_OPEN_ERROR = "DOCX açılamadı. Dosyanın geçerli ve 8 MB sınırı içinde olduğunu kontrol et. Asıl dosya değiştirilmedi.";
// 199 UTF-16 units, then an emoji whose two units would be the 200th and 201st.
const TITLE_PREFIX = "Çeyrek rapor " + "x".repeat(186);

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  session = await openSession(program!, profile.env);
  driver = session.driver;
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 30_000);
  await waitForStatus(SAVED);
});

after(async () => {
  await session?.close();
  rmSync(profile.root, { recursive: true, force: true, maxRetries: 5 });
  rmSync(files, { recursive: true, force: true, maxRetries: 5 });
});

const { script, command, text, click } = windowCalls(() => driver);
const documentCount = async () => Number(await text("document-count"));

async function waitForStatus(status: string): Promise<void> {
  await driver.wait(async () => (await text("save-status-text")) === status, 20_000, `status ${status}`);
}

/** Opens `path` through the toolbar's open button; answers the message the editor then shows. */
async function open(path: string): Promise<{ message: string; detail: string; kind: string }> {
  await script('document.getElementById("message-bar").hidden = true');
  await command("e2e_choose", { location: path });
  await click("open-document");
  await driver.wait(async () => (await script<boolean>('return !document.getElementById("message-bar").hidden')) === true, 20_000);
  return script(`const bar = document.getElementById("message-bar");
    return { message: document.getElementById("message-text").textContent, detail: bar.title, kind: bar.dataset.kind };`);
}

interface StoredDocument {
  id: string;
  title: string;
  origin: string;
  language: string;
  pageLayout?: Record<string, number>;
  delta: { ops: { insert: string; attributes?: Record<string, unknown> }[] };
}

function storedWorkspace(): { text: string; active: StoredDocument } {
  const text = readFileSync(profile.path("workspace.json"), "utf8");
  const workspace = JSON.parse(text) as { activeId: string; documents: StoredDocument[] };
  return { text, active: workspace.documents.find((document) => document.id === workspace.activeId)! };
}

/** Each line of a document with its block formats, and the formats of each run of text. */
function linesOf(document: StoredDocument): { lines: [string, Record<string, unknown> | undefined][]; runs: Map<string, unknown> } {
  const lines: [string, Record<string, unknown> | undefined][] = [];
  const runs = new Map<string, unknown>();
  let line = "";
  for (const op of document.delta.ops) {
    const pieces = op.insert.split("\n");
    pieces.forEach((piece, i) => {
      if (i > 0) {
        lines.push([line, op.attributes]);
        line = "";
      }
      line += piece;
      if (piece !== "") runs.set(piece, op.attributes);
    });
  }
  return { lines, runs };
}

function archive(parts: Record<string, string>, extra: Zippable = {}): Uint8Array {
  const types =
    '<?xml version="1.0" encoding="UTF-8"?><Types><Override PartName="/word/document.xml" ' +
    'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>';
  const entries: Zippable = { "[Content_Types].xml": strToU8(types), ...extra };
  for (const [name, xml] of Object.entries(parts)) entries[name] = strToU8(xml);
  return zipSync(entries, { level: 6 });
}

const NAMESPACES = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const documentXml = (body: string, head = "") =>
  `<?xml version="1.0" encoding="UTF-8"?>${head}<w:document ${NAMESPACES}><w:body>${body}</w:body></w:document>`;
const paragraph = (words: string, style = "") =>
  `<w:p>${style === "" ? "" : `<w:pPr><w:pStyle w:val="${style}"/></w:pPr>`}<w:r><w:t>${words}</w:t></w:r></w:p>`;

test("a Word file from python-docx opens with its text, formats, warnings and a whole title", async () => {
  const path = join(files, `${TITLE_PREFIX}😀 son.docx`);
  execFileSync("/usr/bin/python3", [WRITER, path]);
  const before = await documentCount();
  const shown = await open(path);
  assert.equal(shown.kind, "info", shown.message);
  await driver.wait(async () => (await documentCount()) === before + 1, 10_000);
  const detail = shown.detail.split("\n");
  for (const kind of ["font", "paragraph", "styles", "tables", "hidden"] as const) {
    assert.ok(detail.includes(WARNINGS[kind]), `${WARNINGS[kind]}\n${shown.detail}`);
  }
  assert.equal(shown.message, detail.slice(0, 2).join(" "));

  await waitForStatus(SAVED);
  const stored = storedWorkspace();
  assert.equal(backendVerdict(stored.text), "ok");
  const document = stored.active;
  assert.equal(document.title, TITLE_PREFIX);
  assert.equal(document.origin, "imported");
  assert.equal(document.language, "auto");
  assert.deepEqual(document.pageLayout, { width: 12240, height: 15840, top: 1440, right: 1800, bottom: 1440, left: 1800 });

  const { lines, runs } = linesOf(document);
  const blocks = new Map(lines);
  assert.deepEqual(
    lines.map(([line]) => line),
    [
      "Rapor başlığı",
      "Alt bölüm",
      "Düz metin, kalın ve eğik yazı.",
      "Birinci madde",
      "İç madde",
      "Sıralı madde",
      "İç sıralı madde",
      "Hücre bir",
      "Hücre iki",
      "Bağlantı: örnek site",
      "Görünen metin.",
      "Son sayfa.",
    ],
  );
  assert.equal(blocks.get("Rapor başlığı")?.["header"], 1);
  assert.equal(blocks.get("Alt bölüm")?.["header"], 2);
  assert.deepEqual(blocks.get("Birinci madde"), { list: "bullet" });
  assert.deepEqual(blocks.get("İç madde"), { list: "bullet", indent: 1 });
  assert.deepEqual(blocks.get("Sıralı madde"), { list: "ordered" });
  assert.deepEqual(blocks.get("İç sıralı madde"), { list: "ordered", indent: 1 });
  assert.equal(blocks.get("Son sayfa.")?.["page-break"], "before");
  assert.deepEqual(runs.get("kalın"), { bold: true });
  assert.deepEqual(runs.get("eğik"), { italic: true });
  assert.deepEqual(runs.get("örnek site"), { link: "https://example.org/rapor" });

  // What the editor shows is the same document.
  const editor = await script<string>('return document.querySelector(".ql-editor").innerText');
  assert.ok(editor.includes("Görünen metin.") && !editor.includes("gizli"), editor);
  assert.equal(await script<string>('return document.querySelector(".ql-editor h2").textContent'), "Alt bölüm");
  assert.equal(await script<string>('return document.querySelector(".ql-editor a").getAttribute("href")'), "https://example.org/rapor");
  assert.ok((await script<string>("return document.title")).startsWith(TITLE_PREFIX));
});

test("a long Word file from python-docx opens whole", async () => {
  const path = join(files, "Uzun rapor.docx");
  execFileSync("/usr/bin/python3", [LONG_WRITER, "plain", "2000", path]);
  const before = await documentCount();
  const shown = await open(path);
  assert.equal(shown.detail, WARNINGS.font, shown.message);
  await driver.wait(async () => (await documentCount()) === before + 1, 20_000);
  await driver.wait(async () => storedWorkspace().active.title === "Uzun rapor", 20_000);
  const { lines, runs } = linesOf(storedWorkspace().active);
  assert.equal(lines.length, 2_000);
  lines.forEach(([line, block], n) => {
    assert.equal(line, `Paragraf ${n + 1}: uzun bir belgenin sıradan cümlesi, kalın bir söz ve eğik bir söz ile biter.`);
    assert.equal(block, undefined);
  });
  assert.deepEqual(runs.get("kalın"), { bold: true });
  assert.deepEqual(runs.get("eğik"), { italic: true });
  const shownInEditor = await script<number[]>(`const editor = document.querySelector(".ql-editor");
    return [editor.children.length, editor.querySelectorAll("strong").length, editor.querySelectorAll("em").length];`);
  assert.deepEqual(shownInEditor, [2_000, 2_000, 2_000]);
});

// python-docx's file with its parts written again by the XML library it is built on, as other writers
// may write them: the document in UTF-16 after its byte order mark, with a run's text in a CDATA
// section and a comment, both holding ampersands, and the styles in UTF-16 big-endian without a mark.
const REWRITTEN_IN_UTF16 = `import sys, zipfile, docx
from lxml import etree
from docx.oxml.ns import qn
path = sys.argv[1]
document = docx.Document()
document.add_paragraph("Birinci paragraf")
document.add_paragraph().add_run("yer tutucu").bold = True
document.save(path)
with zipfile.ZipFile(path) as source:
    entries = [(info, source.read(info)) for info in source.infolist()]
with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as target:
    for info, data in entries:
        if info.filename == "word/document.xml":
            root = etree.fromstring(data)
            [text] = [t for t in root.iter(qn("w:t")) if t.text == "yer tutucu"]
            text.text = etree.CDATA("Ar & Ge <Ltd.>")
            root.find(qn("w:body")).insert(0, etree.Comment(" Ar & Ge "))
            data = etree.tostring(root, xml_declaration=True, encoding="UTF-16", standalone=True)
        elif info.filename == "word/styles.xml":
            data = etree.tostring(etree.fromstring(data), xml_declaration=True, encoding="UTF-16BE", standalone=True)
        target.writestr(info, data)`;

test("a Word file whose parts are in UTF-16, with ampersands in a CDATA section and a comment, opens with its text", async () => {
  const path = join(files, "UTF-16.docx");
  execFileSync("/usr/bin/python3", ["-c", REWRITTEN_IN_UTF16, path]);
  const before = await documentCount();
  const shown = await open(path);
  assert.equal(shown.detail, WARNINGS.font, shown.message);
  await driver.wait(async () => (await documentCount()) === before + 1, 20_000);
  await driver.wait(async () => storedWorkspace().active.title === "UTF-16", 20_000);
  assert.deepEqual(storedWorkspace().active.delta.ops, [
    { insert: "Birinci paragraf\n" },
    { insert: "Ar & Ge <Ltd.>", attributes: { bold: true } },
    { insert: "\n" },
  ]);
  const shownInEditor = await script<string[]>('return [...document.querySelectorAll(".ql-editor strong")].map((node) => node.textContent);');
  assert.deepEqual(shownInEditor, ["Ar & Ge <Ltd.>"]);
});

test("a file refused for one of the import's limits says which limit", async () => {
  const refused: [string, Uint8Array, string][] = [
    ["iç içe.docx", archive({ "word/document.xml": documentXml(paragraph(`${"<w:sdt>".repeat(63)}${"</w:sdt>".repeat(63)}`)) }), DOCX_XML_DEPTH],
    ["etiketler.docx", archive({ "word/document.xml": documentXml("<w:p/>".repeat(MAX_XML_TAGS)) }), DOCX_XML_TAGS],
    ["uzun metin.docx", archive({ "word/document.xml": documentXml(paragraph("a".repeat(2_000_001))) }), DOCX_TOO_DENSE],
  ];
  const count = await documentCount();
  for (const [name, bytes, reason] of refused) {
    const path = join(files, name);
    writeFileSync(path, bytes);
    const shown = await open(path);
    assert.equal(shown.kind, "error", name);
    assert.ok(shown.message.endsWith(docxOpenRefusal(reason)), `${name}: ${shown.message}`);
    assert.equal(await documentCount(), count, name);
    assert.deepEqual(new Uint8Array(readFileSync(path)), bytes, name);
  }
});

/** The stored document line by line: "#" per heading level, two spaces per list level, links as [text](address). */
function outline(document: StoredDocument): string[] {
  const lines: string[] = [];
  let text = "";
  for (const op of document.delta.ops) {
    const link = op.attributes?.["link"];
    op.insert.split("\n").forEach((piece, i) => {
      if (i > 0) {
        const { header, list, indent } = op.attributes ?? {};
        const mark = typeof header === "number" ? `${"#".repeat(header)} ` : list === undefined ? "" : `${"  ".repeat(Number(indent ?? 0))}${list === "ordered" ? "1." : "-"} `;
        lines.push(mark + text);
        text = "";
      }
      if (piece !== "") text += typeof link === "string" ? `[${piece}](${link})` : piece;
    });
  }
  return lines;
}

/** What LibreOffice, pandoc and python-docx make of the inputs in producers/, and the program's own exports, by file name. */
async function producerFiles(): Promise<Map<string, string>> {
  const made = new Map<string, string>();
  const office = new LibreOffice();
  try {
    const inputs = [["LibreOffice HTML", "lists.html"], ["LibreOffice ODT", "lists.fodt"]].map(([name, input]) => {
      const path = join(files, `${name}${extname(input!)}`);
      copyFileSync(join(PRODUCERS, input!), path);
      return path;
    });
    for (const path of office.convert(inputs, "docx:MS Word 2007 XML", files)) made.set(basename(path), path);
  } finally {
    office.dispose();
  }
  made.set("pandoc.docx", join(files, "pandoc.docx"));
  execFileSync("pandoc", ["--output", made.get("pandoc.docx")!, join(PRODUCERS, "lists.md")]);
  // A numbered list that starts at 5 in the text pandoc reads: its Word list starts there too.
  made.set(FROM_FIVE, join(files, FROM_FIVE));
  execFileSync("pandoc", ["--from", "markdown", "--output", made.get(FROM_FIVE)!], { input: "Metin\n\n5. Beş\n6. Altı\n7. Yedi\n" });
  made.set("python-docx.docx", join(files, "python-docx.docx"));
  execFileSync("/usr/bin/python3", [WRITER, made.get("python-docx.docx")!]);
  for (const [name, setting] of SECTION_FILES) {
    made.set(name, join(files, name));
    execFileSync("/usr/bin/python3", ["-c", SECTION_SETTING, made.get(name)!, setting]);
  }
  for (const preset of [undefined, "imrad", "apa7", "ieee", "elsevier-ai"]) {
    const { bytes } = await exportDocxPortable(validDocument({ title: "Rapor", origin: "created", delta: { ops: OWN_EXPORT } }), preset);
    const name = `Penwise ${preset ?? "düz"}.docx`;
    made.set(name, join(files, name));
    writeFileSync(made.get(name)!, bytes);
  }
  return made;
}

// python-docx's own template with one setting of its one section: two columns, page numbers
// starting at a number, a continuous section start, a different first page with or without a
// header of its own.
const SECTION_SETTING = `import sys, docx
from docx.enum.section import WD_SECTION
from docx.oxml import OxmlElement
from docx.oxml.ns import qn
path, setting = sys.argv[1:3]
document = docx.Document()
document.add_paragraph("Tek bölümlü metin")
section = document.sections[0]
if setting == "columns":
    section._sectPr.find(qn("w:cols")).set(qn("w:num"), "2")
elif setting.startswith("page numbers from "):
    numbers = OxmlElement("w:pgNumType")
    numbers.set(qn("w:start"), setting.split()[-1])
    section._sectPr.find(qn("w:cols")).addprevious(numbers)
elif setting == "continuous":
    section.start_type = WD_SECTION.CONTINUOUS
elif setting.startswith("different first page"):
    section.different_first_page_header_footer = True
    if setting.endswith("with its header"):
        section.first_page_header.paragraphs[0].text = "Kapak"
document.save(path)`;
const SECTION_FILES: [string, string][] = [
  ["python-docx iki sütun.docx", "columns"],
  ["python-docx sayfa 1.docx", "page numbers from 1"],
  ["python-docx sayfa 3.docx", "page numbers from 3"],
  ["python-docx bitişik bölüm.docx", "continuous"],
  ["python-docx ilk sayfa.docx", "different first page"],
  ["python-docx ilk sayfa üst bilgi.docx", "different first page with its header"],
];

const OWN_EXPORT = [
  { insert: "Rapor\nGiriş" },
  { insert: "\n", attributes: { header: 1 } },
  { insert: "Bu bir deneme metnidir, " },
  { insert: "bağlantı", attributes: { link: "https://example.org/" } },
  { insert: ".\nMadde" },
  { insert: "\n", attributes: { list: "bullet" } },
  { insert: "İç madde" },
  { insert: "\n", attributes: { list: "bullet", indent: 1 } },
  { insert: "Bir" },
  { insert: "\n", attributes: { list: "ordered" } },
  { insert: "İç bir" },
  { insert: "\n", attributes: { list: "ordered", indent: 1 } },
  { insert: "İki" },
  { insert: "\n", attributes: { list: "ordered" } },
  { insert: "Kaynakça" },
  { insert: "\n", attributes: { header: 1 } },
  { insert: "Kaynak bir" },
  { insert: "\n", attributes: { list: "ordered" } },
  { insert: "Kaynak iki" },
  { insert: "\n", attributes: { list: "ordered" } },
];

const PRODUCED = [
  "# Rapor başlığı",
  "## Alt bölüm",
  "Düz metin ve [bir bağlantı](https://example.org/rapor).",
  "- Birinci madde",
  "  - İç madde",
  "    - En iç madde",
  "- İkinci madde",
  "1. Sıralı bir",
  "  1. Sıralı iç",
  "1. Sıralı iki",
];
// The program's own file ends with the document's last line: the empty line and the disclosure line
// its export closes with are the export's.
const OWN = [
  "Rapor",
  "# Giriş",
  "Bu bir deneme metnidir, [bağlantı](https://example.org/).",
  "- Madde",
  "  - İç madde",
  "1. Bir",
  "  1. İç bir",
  "1. İki",
  "# Kaynakça",
  "1. Kaynak bir",
  "1. Kaynak iki",
];
const TABLE_AND_END = ["Hücre bir", "Hücre iki", "Son paragraf."];
const FROM_FIVE = "pandoc beşten.docx";

// The warnings each file earns: LibreOffice's footnote and tables, the producers' heading fonts and
// paragraph spacing, a list starting at 5, the article layouts' sizes, spacing, header and columns, a
// second column.
// None for a notes part holding only separators, for a numbering that only restarts a list or shows
// no number, nor for the section settings Word's template and LibreOffice write at their defaults.
const PRODUCER_TABLE: [string, string[], WarningKind[]][] = [
  ["LibreOffice HTML.docx", [...PRODUCED, ...TABLE_AND_END], ["font", "paragraph", "annotations", "tables"]],
  ["LibreOffice ODT.docx", [...PRODUCED, ...TABLE_AND_END], ["font", "styles", "paragraph", "annotations", "tables"]],
  ["pandoc.docx", [...PRODUCED, "Son paragraf."], ["font", "paragraph", "styles"]],
  // The editor numbers the list from 1.
  [FROM_FIVE, ["Metin", "1. Beş", "1. Altı", "1. Yedi"], ["font", "paragraph", "lists"]],
  [
    "python-docx.docx",
    [
      "# Rapor başlığı",
      "## Alt bölüm",
      "Düz metin, kalın ve eğik yazı.",
      "- Birinci madde",
      "  - İç madde",
      "1. Sıralı madde",
      "  1. İç sıralı madde",
      "Hücre bir",
      "Hücre iki",
      "Bağlantı: [örnek site](https://example.org/rapor)",
      "Görünen metin.",
      "Son sayfa.",
    ],
    ["font", "paragraph", "styles", "tables", "hidden"],
  ],
  // One setting of the only section each: page numbers from 1, a continuous start and a different
  // first page without a header of its own change nothing there.
  ["python-docx iki sütun.docx", ["Tek bölümlü metin"], ["font", "layout"]],
  ["python-docx sayfa 1.docx", ["Tek bölümlü metin"], ["font"]],
  ["python-docx sayfa 3.docx", ["Tek bölümlü metin"], ["font", "layout"]],
  ["python-docx bitişik bölüm.docx", ["Tek bölümlü metin"], ["font"]],
  ["python-docx ilk sayfa.docx", ["Tek bölümlü metin"], ["font"]],
  ["python-docx ilk sayfa üst bilgi.docx", ["Tek bölümlü metin"], ["layout", "font"]],
  // The program's own heading styles are the editor's headings: nothing is lost.
  ["Penwise düz.docx", OWN, []],
  ["Penwise imrad.docx", OWN, ["paragraph", "font"]],
  ["Penwise apa7.docx", OWN, ["layout", "paragraph"]],
  ["Penwise ieee.docx", OWN, ["font", "paragraph", "layout"]],
  ["Penwise elsevier-ai.docx", OWN, ["paragraph", "font"]],
];

test("files from LibreOffice, pandoc, python-docx and the program's own export open with their lists and only the warnings they earn", async () => {
  const made = await producerFiles();
  for (const [name, lines, kinds] of PRODUCER_TABLE) {
    const count = await documentCount();
    await script('document.getElementById("message-bar").hidden = true');
    await command("e2e_choose", { location: made.get(name)! });
    await click("open-document");
    await driver.wait(async () => (await documentCount()) === count + 1, 20_000, name);
    const detail = await script<string>('const bar = document.getElementById("message-bar"); return bar.hidden ? "" : bar.title;');
    const shown = detail === "" ? [] : detail.split("\n");
    assert.deepEqual(shown, kinds.map((kind) => WARNINGS[kind]), name);
    const title = basename(name, ".docx");
    await driver.wait(async () => storedWorkspace().active.title === title, 20_000, `${name} stored`);
    assert.deepEqual(outline(storedWorkspace().active), lines, name);
  }
});

test("hostile archives are refused with the Word sentence and the page keeps working", async () => {
  const bomb = "<w:p/>".repeat(6_000_000);
  const laughs =
    '<!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">' +
    '<!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">]>';
  const hostile: [string, Uint8Array][] = [
    ["zip-bomb.docx", archive({ "word/document.xml": documentXml(bomb) })],
    ["xml-bomb.docx", archive({ "word/document.xml": documentXml(paragraph("&lol3;"), laughs) })],
    ["dtd.docx", archive({ "word/document.xml": documentXml(paragraph("x"), '<!DOCTYPE w:document SYSTEM "file:///etc/passwd">') })],
  ];
  const count = await documentCount();
  for (const [name, bytes] of hostile) {
    assert.ok(bytes.length < 8_000_000, `${name}: ${bytes.length}`);
    const path = join(files, name);
    writeFileSync(path, bytes);
    const shown = await open(path);
    assert.equal(shown.kind, "error", name);
    assert.ok(shown.message.endsWith(DOCX_OPEN_ERROR), `${name}: ${shown.message}`);
    assert.equal(await documentCount(), count, name);
    assert.deepEqual(new Uint8Array(readFileSync(path)), bytes, name);
  }

  // A style that is its own grandparent is cut off with the styles warning; the rest opens.
  const styles =
    `<w:styles ${NAMESPACES}>` +
    '<w:style w:type="paragraph" w:styleId="A"><w:name w:val="A"/><w:basedOn w:val="B"/><w:rPr><w:b/></w:rPr></w:style>' +
    '<w:style w:type="paragraph" w:styleId="B"><w:name w:val="B"/><w:basedOn w:val="A"/></w:style></w:styles>';
  const cycle = join(files, "döngü.docx");
  writeFileSync(cycle, archive({ "word/document.xml": documentXml(paragraph("Döngülü stil", "A")), "word/styles.xml": styles }));
  const shown = await open(cycle);
  assert.equal(shown.message, WARNINGS.styles);
  await driver.wait(async () => (await documentCount()) === count + 1, 10_000);
  await waitForStatus(SAVED);
  assert.deepEqual(storedWorkspace().active.delta.ops, [{ insert: "Döngülü stil", attributes: { bold: true } }, { insert: "\n" }]);

  // The page still takes typing and stores it.
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  await driver.actions().sendKeys(" sürüyor").perform();
  await driver.wait(async () => storedWorkspace().active.delta.ops.map((op) => op.insert).join("").includes("sürüyor"), 20_000);
});
