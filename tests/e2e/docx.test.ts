// Word exports from the real program's window, with the user's hand in the save panel scripted by
// the test build: plain and as each article draft, the Elsevier-style draft through its
// declaration dialog, a save over an existing file, the largest document the editor holds, and one
// of as many lines as it holds (one line more is refused with the limit's sentence), and one of as
// many lines with headings, both lists and bold words, written by the export and opened again with
// every line.
// Every file is read back by python-docx (Debian's python3-docx) and passes the back end's check;
// LibreOffice reads the headings at their levels and prints the lists' numbers in the editor's
// styles, a right-to-left item's on its right, and lays out the IEEE draft's title.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { strFromU8, unzipSync } from "fflate";
import Delta, { type AttributeMap } from "quill-delta";
import type { WebDriver } from "selenium-webdriver";

import { DOCX_TOO_MANY_LINES } from "../../web/src/model/docx-archive.ts";
import { MAX_DOCUMENT_LINES } from "../../web/src/renderer/editing-session.ts";
import { exportDocxPortable } from "../../web/src/workers/docx-portable.ts";
import { openSession, withOtherWork, type Session } from "./driver.ts";
import { LibreOffice } from "./libreoffice.ts";
import { BOLD_WORD, longDocumentLine, longDocumentOps, longDocumentShape } from "./long-document.ts";
import { Profile } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const verdictTool = process.env["PENWISE_DOCX_VERDICT"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && verdictTool && out, "PENWISE_E2E_PROGRAM, PENWISE_DOCX_VERDICT and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const profile = new Profile("docx");
const files = mkdtempSync(join(tmpdir(), "penwise-docx-files-"));
const READER = join(import.meta.dirname, "docx_reader.py");

const ARTICLE_ID = "5f0c3d1e-8a65-4c44-9d4f-2f7e3a1b9c01";
const LARGE_ID = "5f0c3d1e-8a65-4c44-9d4f-2f7e3a1b9c02";
const LISTS_ID = "5f0c3d1e-8a65-4c44-9d4f-2f7e3a1b9c03";
const LONG_ID = "5f0c3d1e-8a65-4c44-9d4f-2f7e3a1b9c04";
const OVER_ID = "5f0c3d1e-8a65-4c44-9d4f-2f7e3a1b9c05";
const STRUCTURED_ID = "5f0c3d1e-8a65-4c44-9d4f-2f7e3a1b9c06";
const WRITTEN_ID = "5f0c3d1e-8a65-4c44-9d4f-2f7e3a1b9c07";
const NUMBERS_ID = "5f0c3d1e-8a65-4c44-9d4f-2f7e3a1b9c08";
const STRUCTURED_TITLE = "Elli bin satır, başlık ve listelerle";
const STRUCTURED_OPS = longDocumentOps(MAX_DOCUMENT_LINES, true, true);
const LARGE_LINES = 9_000;
// Long enough to wrap at the IEEE title's 24 points.
const LISTS_TITLE = "Çift sütunlu taslakta uzun bir makale başlığı üç satıra yayılır ve satırlar birbirine binmez";
const IEEE_TITLE_POINTS = 24;

type Op = { insert: string; attributes?: Record<string, unknown> };

const article: Op[] = [
  { insert: "Makale\nGiriş" },
  { insert: "\n", attributes: { header: 1 } },
  { insert: "Bu bir " },
  { insert: "deneme", attributes: { bold: true } },
  { insert: " metnidir.\nAlt bölüm" },
  { insert: "\n", attributes: { header: 2 } },
  { insert: "Birinci madde" },
  { insert: "\n", attributes: { list: "bullet" } },
  { insert: "İç madde" },
  { insert: "\n", attributes: { list: "bullet", indent: 1 } },
  { insert: "Sıralı madde" },
  { insert: "\n", attributes: { list: "ordered" } },
  { insert: "II. Yöntem\nBulgular burada.\nKaynakça\nYazar, A. (2024). Bir kaynak.\n" },
];

const line = (text: string, attributes?: Record<string, unknown>): Op[] => [{ insert: text }, attributes === undefined ? { insert: "\n" } : { insert: "\n", attributes }];
const ordered = (text: string, indent?: number) => line(text, indent === undefined ? { list: "ordered" } : { list: "ordered", indent });

/**
 * Ordered lists as the editor numbers them: a nested list starts again under each parent, a bullet
 * at the same level, a quote or a code line does not end a list, a paragraph or heading does; the
 * levels in numbers, letters and Roman numerals in turn, and a right-to-left item's number on its right.
 */
const lists: Op[] = [
  ...line("Numaralı listeler", { header: 1 }),
  ...ordered("Bir"),
  ...ordered("İki"),
  ...ordered("İç bir", 1),
  ...line("kod satırı", { "code-block": "plain" }),
  ...ordered("İç iki", 1),
  ...ordered("En iç", 2),
  ...ordered("Üç"),
  ...ordered("İç yeniden", 1),
  ...line("Madde", { list: "bullet" }),
  ...ordered("Madde altı", 1),
  ...ordered("Dört"),
  ...line("Alıntı satırı", { blockquote: true }),
  ...ordered("Beş"),
  ...line("Ara paragraf"),
  ...ordered("Yeni bir"),
  ...line("Sağdan iki", { list: "ordered", direction: "rtl" }),
  ...line("Kaynakça", { header: 1 }),
  ...ordered("Kaynak bir"),
  ...ordered("Kaynak iki"),
  ...ordered("Kaynak üç"),
];
const LIST_NUMBERS = [
  "1. Bir",
  "2. İki",
  "a. İç bir",
  "b. İç iki",
  "i. En iç",
  "3. Üç",
  "a. İç yeniden",
  "• Madde",
  "a. Madde altı",
  "4. Dört",
  "5. Beş",
  "1. Yeni bir",
  // Read from the left: the number stands right of the text.
  "Sağdan iki .2",
  "1. Kaynak bir",
  "2. Kaynak iki",
  "3. Kaynak üç",
];

/** Three headings, bold, a nested list, a right-to-left line without an alignment of its own and a quote. */
const written: Op[] = [
  ...line("Yazıldığı gibi", { header: 1 }),
  ...line("Bölüm", { header: 2 }),
  ...line("Alt bölüm", { header: 3 }),
  { insert: "Kalın", attributes: { bold: true } },
  ...line(" ve düz metin."),
  ...ordered("Bir"),
  ...ordered("İç bir", 1),
  ...line("İç madde", { list: "bullet", indent: 2 }),
  ...ordered("İki"),
  ...line("مرحبا بالعالم", { direction: "rtl" }),
  ...line("Alıntı satırı", { blockquote: true }),
];

/** Numbers of one to three digits, Roman numerals to "viii.", and one item at each of six levels. */
const numbers: Op[] = [
  ...Array.from({ length: 100 }, (_, at) => ordered(`Madde ${at + 1}`)).flat(),
  ...Array.from({ length: 8 }, (_, at) => ordered(`Roma ${at + 1}`, 2)).flat(),
  ...line("Düzeyler"),
  ...Array.from({ length: 6 }, (_, level) => ordered(`Düzey ${level}`, level === 0 ? undefined : level)).flat(),
];

/** About two million UTF-16 units in 9,000 lines, every tenth a heading: the editor's largest. */
function largeOps(): Op[] {
  const ops: Op[] = [];
  const line = "Uzun belgenin satırı, dışa aktarmanın sınırda da süresi içinde bittiğini gösterir. ".repeat(3).slice(0, 238);
  for (let i = 0; i < LARGE_LINES; i += 1) {
    if (i % 10 === 0) ops.push({ insert: `Bölüm ${i / 10 + 1}` }, { insert: "\n", attributes: { header: 2 } });
    else ops.push({ insert: `${line} ${String(i).padStart(4, "0")}\n` });
  }
  return ops;
}

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
  const document = (id: string, title: string, ops: Op[]) => ({
    id,
    title,
    delta: { ops },
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    origin: "created",
    language: "tr",
  });
  const workspace = {
    version: 1,
    activeId: ARTICLE_ID,
    documents: [
      document(ARTICLE_ID, "Makale", article),
      document(LARGE_ID, "Büyük belge", largeOps()),
      document(LISTS_ID, LISTS_TITLE, lists),
      // A document stored with more lines than the editor lets one grow to keeps them.
      document(LONG_ID, "Elli bin satır", longDocumentOps(MAX_DOCUMENT_LINES, true)),
      document(OVER_ID, "Bir satır fazla", longDocumentOps(MAX_DOCUMENT_LINES + 1, false)),
      document(STRUCTURED_ID, STRUCTURED_TITLE, STRUCTURED_OPS),
      document(WRITTEN_ID, "Yazıldığı gibi", written),
      document(NUMBERS_ID, "Numaralar", numbers),
    ],
  };
  const units = workspace.documents[1]!.delta.ops.reduce((sum, op) => sum + op.insert.length, 0);
  assert.ok(units > 1_980_000 && units <= 2_000_000, String(units));
  writeFileSync(profile.path("workspace.json"), JSON.stringify(workspace));
  session = await openSession(program!, profile.env);
  driver = session.driver;
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 60_000);
});

after(async () => {
  await session?.close();
  rmSync(profile.root, { recursive: true, force: true, maxRetries: 5 });
  rmSync(files, { recursive: true, force: true, maxRetries: 5 });
});

async function script<T>(code: string, ...args: unknown[]): Promise<T> {
  return (await driver.executeScript(code, ...args)) as T;
}

async function command(name: string, args: Record<string, unknown> = {}): Promise<void> {
  await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] })).then(done, done);`,
    name,
    args,
  );
}

const text = (id: string) => script<string>(`return document.getElementById(arguments[0]).textContent`, id);

async function showDocument(id: string): Promise<void> {
  await script(`document.querySelector('.document-item[data-document-id="' + arguments[0] + '"]').click()`, id);
  await driver.wait(
    async () => (await script<string>('return document.querySelector(".document-item.is-active").dataset.documentId')) === id,
    30_000,
  );
}

const choose = (format: string) => windowCalls(() => driver).chooseExport(format);

/** Exports the shown document with `choice` to `name` in the scratch folder; answers the path. */
async function exportAs(choice: string, name: string, limitMs = 20_000): Promise<string> {
  const path = join(files, name);
  await script('document.getElementById("message-bar").hidden = true');
  await command("e2e_choose", { location: path });
  await choose(choice);
  await waitForSaved(name, limitMs);
  return path;
}

async function waitForSaved(name: string, limitMs = 20_000): Promise<void> {
  await driver.wait(
    async () => (await script<boolean>('return !document.getElementById("message-bar").hidden')) === true,
    limitMs,
    `export of ${name}`,
  );
  const message = await text("message-text");
  assert.ok(message.startsWith(`${name} dosyası kaydedildi. `), message);
}

interface ReadParagraph {
  text: string;
  style: string;
  level: number | null;
  /** The number format and level text of its list level, as "lowerLetter %2.". */
  numbering: string | null;
  /** How its list level aligns the number, and its left and hanging indents in twips. */
  numberPlace: { alignment: string; left: number; hanging: number } | null;
  rightToLeft: boolean;
  bold: string[];
}
interface ReadDocx {
  paragraphs: ReadParagraph[];
  sections: { columns: number; width: number; height: number; start: string; header: { texts: string[]; fields: string[] } | null }[];
  headings: { name: string; bold: boolean | null; size: number | null; color: string | null; font: string | null }[];
  title: string;
  creator: string;
}

/** python-docx's reading of each file, and the back end's check of each. */
function readBack(...paths: string[]): ReadDocx[] {
  const verdicts = execFileSync(verdictTool!, paths, { encoding: "utf8" }).trimEnd().split("\n");
  assert.deepEqual(verdicts, paths.map(() => "ok"));
  const lines = execFileSync("/usr/bin/python3", [READER, ...paths], { encoding: "utf8", maxBuffer: 64 << 20 }).trimEnd().split("\n");
  return lines.map((line) => JSON.parse(line) as ReadDocx);
}

const texts = (read: ReadDocx) => read.paragraphs.map((paragraph) => paragraph.text);
const find = (read: ReadDocx, text: string) => read.paragraphs.find((paragraph) => paragraph.text === text)!;

test("plain and as each article draft, read back by python-docx", async () => {
  const plain = await exportAs("docx", "Makale.docx");
  const imrad = await exportAs("imrad", "Makale - IMRaD.docx");
  const apa = await exportAs("apa7", "Makale - APA7.docx");
  const ieee = await exportAs("ieee", "Makale - IEEE.docx");
  const [p, i, a, e] = readBack(plain, imrad, apa, ieee);

  assert.deepEqual(texts(p!), [
    "Makale",
    "Giriş",
    "Bu bir deneme metnidir.",
    "Alt bölüm",
    "Birinci madde",
    "İç madde",
    "Sıralı madde",
    "II. Yöntem",
    "Bulgular burada.",
    "Kaynakça",
    "Yazar, A. (2024). Bir kaynak.",
    "",
    "Morvane ile oluşturuldu",
  ]);
  assert.equal(p!.title, "Makale");
  assert.equal(p!.creator, "Morvane");
  assert.deepEqual(
    ["Giriş", "Alt bölüm", "II. Yöntem", "Kaynakça"].map((line) => find(p!, line).style),
    ["Heading 1", "Heading 2", "Normal", "Normal"],
  );
  assert.deepEqual(["Birinci madde", "İç madde", "Sıralı madde", "Giriş"].map((line) => find(p!, line).level), [0, 1, 0, null]);

  for (const draft of [i!, a!, e!]) {
    // The title paragraph replaces the first line that repeats it; the outline headings are found.
    assert.equal(texts(draft)[0], "Makale");
    assert.equal(texts(draft).filter((line) => line === "Makale").length, 1);
    for (const heading of ["Giriş", "II. Yöntem", "Kaynakça"]) assert.equal(find(draft, heading).style, "Heading 1", heading);
  }
  assert.equal(i!.sections.length, 1);
  assert.deepEqual([i!.sections[0]!.width, i!.sections[0]!.height], [11906, 16838]);
  assert.equal(i!.sections[0]!.header, null);

  assert.equal(a!.sections.length, 1);
  assert.deepEqual([a!.sections[0]!.width, a!.sections[0]!.height], [12240, 15840]);
  assert.deepEqual(a!.sections[0]!.header!.fields, ["PAGE"]);

  assert.equal(e!.sections.length, 2);
  assert.deepEqual(e!.sections.map((section) => section.columns), [1, 2]);
  assert.match(e!.sections[1]!.start, /^CONTINUOUS/);
  assert.deepEqual(texts(e!).slice(0, 2), ["Makale", "Giriş"]);
});

test("the Elsevier-style draft carries its declaration before the references; the document does not", async () => {
  const path = join(files, "Makale - AI-Beyan.docx");
  await script('document.getElementById("message-bar").hidden = true');
  await choose("elsevier-ai");
  await driver.wait(async () => (await script<boolean>('return document.getElementById("article-disclosure-dialog").open')) === true, 10_000);
  assert.equal(await text("article-disclosure-placement"), "Beyan DOCX kopyasında kaynakçanın hemen önüne eklenir.");
  await script(
    `document.getElementById("article-disclosure-tools").value = "ChatGPT";
     document.getElementById("article-disclosure-purpose").value = "dil düzenleme";
     document.getElementById("article-disclosure-oversight").value = "Her cümleyi kaynaklarıyla karşılaştırdım";
     document.getElementById("article-disclosure-reviewed").checked = true;`,
  );
  await command("e2e_choose", { location: path });
  await script('document.getElementById("article-disclosure-save").click()');
  await waitForSaved("Makale - AI-Beyan.docx");
  assert.equal(await script<boolean>('return document.getElementById("article-disclosure-dialog").open'), false);

  const [read] = readBack(path);
  const lines = texts(read!);
  const heading = "Makale hazırlığında üretken yapay zekâ ve yapay zekâ destekli araçların kullanım beyanı";
  const at = lines.indexOf(heading);
  assert.ok(at > 0, lines.join("\n"));
  assert.equal(read!.paragraphs[at]!.style, "Heading 1");
  assert.match(lines[at + 1]!, /^Makale hazırlanırken ChatGPT kullanıldı\. Kullanım amacı dil düzenleme\. Her cümleyi kaynaklarıyla karşılaştırdım\./);
  assert.equal(lines[at + 2], "Kaynakça");
  assert.equal(read!.sections[0]!.width, 11906);

  const stored = readFileSync(profile.path("workspace.json"), "utf8");
  assert.ok(!stored.includes("kullanım beyanı"));
});

test("saving over an existing export keeps the replaced file as a valid .previous", async () => {
  const path = join(files, "Makale.docx");
  const before = readFileSync(path);
  await exportAs("docx", "Makale.docx");
  assert.ok(existsSync(`${path}.previous`));
  assert.deepEqual(readFileSync(`${path}.previous`), before);
  const [current, previous] = readBack(path, `${path}.previous`);
  assert.deepEqual(texts(previous!), texts(current!));
});

test("the largest document exports within the worker's deadline", async () => {
  await showDocument(LARGE_ID);
  const path = await exportAs("docx", "Büyük belge.docx", 60_000);
  const [read] = readBack(path);
  const lines = texts(read!);
  assert.equal(lines.length, LARGE_LINES + 2);
  assert.equal(lines[0], "Bölüm 1");
  assert.equal(read!.paragraphs[0]!.style, "Heading 2");
  assert.match(lines[LARGE_LINES - 1]!, / 8999$/);
});

/** The words on page 1 of a PDF with their top edge, in reading order, from poppler's pdftotext. */
function wordsOnPageOne(pdf: string): { word: string; top: number }[] {
  const boxes = execFileSync("pdftotext", ["-f", "1", "-l", "1", "-bbox", pdf, "-"], { encoding: "utf8" });
  return [...boxes.matchAll(/<word xMin="[^"]*" yMin="([^"]*)" xMax="[^"]*" yMax="[^"]*">([^<]*)<\/word>/g)].map(([, top, word]) => ({ word: word!, top: Number(top) }));
}

/** The headings LibreOffice reads in an ODT file: "#" per outline level, a space and the heading's text. */
function odtHeadings(odt: string): string[] {
  const content = strFromU8(unzipSync(readFileSync(odt), { filter: (entry) => entry.name === "content.xml" })["content.xml"]!);
  return [...content.matchAll(/<text:h\b[^>]*\btext:outline-level="(\d)"[^>]*>(.*?)<\/text:h>/gs)].map(
    ([, level, inner]) => `${"#".repeat(Number(level))} ${inner!.replace(/<[^>]*>/g, "")}`,
  );
}

test("LibreOffice reads the headings as headings, numbers the lists as the editor does and keeps the IEEE title's lines apart", async () => {
  await showDocument(LISTS_ID);
  const exports = [
    await exportAs("docx", "Listeler.docx"),
    await exportAs("imrad", "Listeler - IMRaD.docx"),
    await exportAs("apa7", "Listeler - APA7.docx"),
    await exportAs("ieee", "Listeler - IEEE.docx"),
  ];
  // Each level in the editor's number style; the right-to-left item a right-to-left paragraph of the list.
  for (const read of readBack(...exports)) {
    assert.deepEqual(
      ["Bir", "İç bir", "En iç", "Sağdan iki", "Madde"].map((text) => [find(read, text).numbering, find(read, text).rightToLeft]),
      [["decimal %1.", false], ["lowerLetter %2.", false], ["lowerRoman %3.", false], ["decimal %1.", true], ["bullet •", false]],
    );
  }
  const office = new LibreOffice();
  try {
    // The files of the first test: plain and as article drafts, where the outline's names are headings too.
    const drafts = ["Makale.docx", "Makale - IMRaD.docx", "Makale - APA7.docx", "Makale - IEEE.docx"].map((name) => join(files, name));
    const [plainOdt, ...draftOdts] = office.convert(drafts, "odt", files);
    assert.deepEqual(odtHeadings(plainOdt!), ["# Giriş", "## Alt bölüm"]);
    for (const odt of draftOdts) assert.deepEqual(odtHeadings(odt), ["# Giriş", "## Alt bölüm", "# II. Yöntem", "# Kaynakça"], odt);
    const pdfs = office.convert(exports, "pdf", files);
    for (const pdf of pdfs) {
      const lines = execFileSync("pdftotext", ["-layout", pdf, "-"], { encoding: "utf8" }).split("\n");
      const numbered = lines.map((each) => each.trim().replace(/\s+/g, " ")).filter((each) => /^(?:[\da-z]+\.|•) | \.\d+$/.test(each));
      assert.deepEqual(numbered, LIST_NUMBERS, pdf);
    }
    const ieee = pdfs.at(-1)!;
    execFileSync("pdftoppm", ["-r", "60", "-f", "1", "-l", "1", "-png", "-singlefile", ieee, join(out, "docx-ieee-libreoffice")]);
    // The title's words come first; a line pitch below the title's size is the overlap.
    const words = wordsOnPageOne(ieee);
    const titleWords = LISTS_TITLE.split(" ");
    assert.deepEqual(words.slice(0, titleWords.length).map((each) => each.word), titleWords);
    const tops = [...new Set(words.slice(0, titleWords.length + 1).map((each) => each.top))];
    assert.ok(tops.length >= 3, `title and first body line on ${tops.length} lines`);
    for (let i = 1; i < tops.length; i += 1) {
      assert.ok(tops[i]! - tops[i - 1]! >= IEEE_TITLE_POINTS, `line ${i} starts ${tops[i]! - tops[i - 1]!} pt below the one before`);
    }
  } finally {
    office.dispose();
  }
});

interface PdfWord {
  /** Its line: the page, block, paragraph and line numbers pdftotext gives it. */
  line: string;
  text: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** Every word of `pdf` with its box in points, as pdftotext lays the pages out. */
function pdfWords(pdf: string): PdfWord[] {
  const rows = execFileSync("pdftotext", ["-tsv", pdf, "-"], { encoding: "utf8" }).trimEnd().split("\n").slice(1);
  return rows
    .map((row) => row.split("\t"))
    .filter(([level]) => level === "5")
    .map(([, page, paragraph, block, line, , left, top, width, height, , text]) => ({
      line: [page, block, paragraph, line].join("/"),
      text: text!,
      left: Number(left),
      right: Number(left) + Number(width),
      top: Number(top),
      bottom: Number(top) + Number(height),
    }));
}

/** The words of a list item whose text is `text`: its number and the first word of its text. */
function listItem(words: readonly PdfWord[], text: string): { number: PdfWord; first: PdfWord } {
  const [first, second] = text.split(" ");
  const at = words.findIndex((word, i) => word.text === first && words[i + 1]?.text === second && words[i + 1]!.line === word.line);
  assert.ok(at > 0 && words[at - 1]!.line === words[at]!.line, `${text}: no number on its line`);
  return { number: words[at - 1]!, first: words[at]! };
}

/** LibreOffice's reading of the Word file at `path`, as a PDF. */
function libreOfficePdf(path: string): string {
  const office = new LibreOffice();
  try {
    return office.convert([path], "pdf", files)[0]!;
  } finally {
    office.dispose();
  }
}

const near = (actual: number, expected: number, label: string) => assert.ok(Math.abs(actual - expected) < 0.5, `${label}: ${actual}, not ${expected}`);

test("LibreOffice sets each list number right-aligned, clear of its text, and each level 36 points in from the last, as the editor and the PDF do", async () => {
  await showDocument(NUMBERS_ID);
  const path = await exportAs("docx", "Numaralar.docx");
  const [read] = readBack(path);
  // Every level right-aligns its number at the end of a room of 720 twips, 120 before its text.
  assert.deepEqual(
    [0, 1, 2, 3, 4, 5].map((level) => find(read!, `Düzey ${level}`).numberPlace),
    [0, 1, 2, 3, 4, 5].map((level) => ({ alignment: "right", left: 720 * (level + 1), hanging: 120 })),
  );
  const pdf = libreOfficePdf(path);
  execFileSync("pdftoppm", ["-r", "60", "-png", pdf, join(out, "docx-numbers-libreoffice")]);
  const words = pdfWords(pdf);
  const items = (["Madde 1", "Madde 9", "Madde 10", "Madde 99", "Madde 100", "Roma 1", "Roma 8"] as const).map((text) => ({ text, ...listItem(words, text) }));
  assert.deepEqual(items.map(({ number }) => number.text), ["1.", "9.", "10.", "99.", "100.", "i.", "viii."]);
  for (const { text, number, first } of items) {
    // The PDF's gap, about half an em, rather than the 1.4 points of "10." or the touch of "viii.".
    assert.ok(first.left - number.right >= 4, `${text}: ${first.left - number.right} pt between number and text`);
  }
  const [one, ...others] = items.slice(0, 5);
  for (const { text, number, first } of others) {
    near(first.left, one!.first.left, `${text}'s text`);
    near(number.right, one!.number.right, `${text}'s number's end`);
  }
  const plain = words.find((word) => word.text === "Düzeyler")!;
  const levels = [0, 1, 2, 3, 4, 5].map((level) => listItem(words, `Düzey ${level}`).first.left);
  levels.forEach((left, level) => near(left - plain.left, 36 * (level + 1), `level ${level}`));
});

// The darkest pixel inside each box (left, top, right, bottom in pixels) of an image, as "r g b".
const DARKEST = `import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGB")
for box in sys.argv[2:]:
    print(*min(image.crop(tuple(int(value) for value in box.split(","))).getdata(), key=sum))`;

test("the program's own Word file has the editor's headings, which LibreOffice shows bold and in the text's colour, and opens again as it was written, in its language and without a warning", async () => {
  await showDocument(WRITTEN_ID);
  const path = await exportAs("docx", "Yazıldığı gibi.docx");
  const [read] = readBack(path);
  const look = (name: string) => read!.headings.find((heading) => heading.name === name);
  assert.deepEqual(
    ["Heading 1", "Heading 2", "Heading 3"].map(look),
    [20, 17, 14.5].map((size, at) => ({ name: `Heading ${at + 1}`, bold: true, size, color: null, font: null })),
  );

  const pdf = libreOfficePdf(path);
  const image = join(out, "docx-written-libreoffice");
  const dpi = 100;
  execFileSync("pdftoppm", ["-r", String(dpi), "-f", "1", "-l", "1", "-png", "-singlefile", pdf, image]);
  const words = pdfWords(pdf);
  const word = (text: string) => words.find((each) => each.text === text)!;
  const shown = ["Yazıldığı", "Bölüm", "Alt", "düz"].map(word);
  // Each heading larger than the next, the text smallest.
  const heights = shown.map(({ top, bottom }) => bottom - top);
  assert.deepEqual([...heights].sort((a, b) => b - a), heights);
  const boxes = shown.map(({ left, top, right, bottom }) => [left, top, right, bottom].map((points) => Math.round((points * dpi) / 72)).join(","));
  const darkest = execFileSync("/usr/bin/python3", ["-c", DARKEST, `${image}.png`, ...boxes], { encoding: "utf8" }).trimEnd().split("\n");
  for (const [at, pixel] of darkest.entries()) {
    const [red, green, blue] = pixel.split(" ").map(Number);
    // Black or nearly, where the writer library's headings were blue (#2e74b5).
    assert.ok(Math.max(red!, green!, blue!) < 90 && blue! - red! < 30, `${shown[at]!.text}: ${pixel}`);
  }

  const documents = Number(await text("document-count"));
  await script('const bar = document.getElementById("message-bar"); bar.hidden = true; delete bar.dataset.kind;');
  await command("e2e_choose", { location: path });
  await script('document.getElementById("open-document").click()');
  await driver.wait(async () => Number(await text("document-count")) === documents + 1, 60_000, "the open");
  assert.equal(await script<boolean>('return document.getElementById("message-bar").hidden'), true, await text("message-text"));
  type Stored = { id: string; title: string; language: string; delta: { ops: Op[] } };
  const reopened = () => {
    const workspace = JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")) as { activeId: string; documents: Stored[] };
    return workspace.documents.find((each) => each.id === workspace.activeId && each.id !== WRITTEN_ID && each.title === "Yazıldığı gibi");
  };
  await driver.wait(async () => reopened() !== undefined, 60_000, "the opened document stored");
  // Neighbouring inserts of the same formats in one, as the editor stores them.
  const merged = written.reduce((delta, { insert, attributes }) => delta.insert(insert, attributes as AttributeMap | undefined), new Delta());
  assert.deepEqual(reopened()!.delta.ops, merged.ops);
  assert.equal(reopened()!.language, "tr");
});

test("a document of as many lines as the editor holds is saved with every line; one line more is refused with the limit's sentence", async () => {
  await showDocument(LONG_ID);
  const path = await exportAs("docx", "Elli bin satır.docx", 120_000);
  const [read] = readBack(path);
  const lines = Array.from({ length: MAX_DOCUMENT_LINES }, (_, line) => longDocumentLine(line + 1));
  // The document's lines, then the closing matter's empty line and disclosure.
  assert.deepEqual(texts(read!).slice(0, MAX_DOCUMENT_LINES), lines);
  assert.equal(read!.paragraphs.length, MAX_DOCUMENT_LINES + 2);
  const boldLines = read!.paragraphs.flatMap((paragraph, at) => (paragraph.bold.length > 0 ? [[at + 1, paragraph.bold.join("")]] : []));
  assert.deepEqual(boldLines, Array.from({ length: MAX_DOCUMENT_LINES / 10 }, (_, tenth) => [(tenth + 1) * 10, BOLD_WORD]));

  const office = new LibreOffice();
  try {
    const [text] = office.convert([path], "txt:Text (encoded):UTF8", files);
    assert.deepEqual(readFileSync(text!, "utf8").replace(/^\uFEFF/, "").split("\n").slice(0, MAX_DOCUMENT_LINES + 1), [...lines, ""]);
  } finally {
    office.dispose();
  }

  // The refusal comes before the save panel, which is given no answer: an export that reached it would fail there.
  await showDocument(OVER_ID);
  await script('document.getElementById("message-bar").hidden = true');
  await choose("docx");
  await driver.wait(async () => (await script<boolean>('return !document.getElementById("message-bar").hidden')) === true, 60_000, "the refusal");
  const shown = await script<{ message: string; kind: string }>(
    'return { message: document.getElementById("message-text").textContent, kind: document.getElementById("message-bar").dataset.kind }',
  );
  assert.equal(shown.kind, "error", shown.message);
  assert.ok(shown.message.endsWith(DOCX_TOO_MANY_LINES), shown.message);
});

test("a document of as many lines as the editor holds, with headings, both lists and bold words, written as Word by the program's export opens again through the open button with every line, every core of the machine busy", async () => {
  // The bytes the export's worker answers, made here by its own module without the worker's time
  // budget: this test is about the open, and the export's time is the benchmark's.
  const stored = JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")) as { documents: { id: string }[] };
  const path = join(files, `${STRUCTURED_TITLE}.docx`);
  const { bytes } = await exportDocxPortable(stored.documents.find((each) => each.id === STRUCTURED_ID), undefined, Date.now, Number.POSITIVE_INFINITY);
  writeFileSync(path, bytes);
  const documents = Number(await text("document-count"));
  // The refusal of the test before stays in the bar until another message.
  await script('const bar = document.getElementById("message-bar"); bar.hidden = true; delete bar.dataset.kind;');
  await command("e2e_choose", { location: path });
  const settled = async () =>
    Number(await text("document-count")) === documents + 1 || (await script<string | undefined>('return document.getElementById("message-bar").dataset.kind')) === "error";
  // With every core busy, as when the writer builds or exports beside the program.
  await withOtherWork(async () => {
    await script('document.getElementById("open-document").click()');
    await driver.wait(settled, 120_000, "the open");
  }, availableParallelism());
  assert.equal(Number(await text("document-count")), documents + 1, await text("message-text"));
  type Stored = { id: string; title: string; delta: { ops: Op[] } };
  const reopened = () => {
    const workspace = JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")) as { activeId: string; documents: Stored[] };
    return workspace.documents.find((each) => each.id === workspace.activeId && each.title === STRUCTURED_TITLE);
  };
  await driver.wait(async () => reopened() !== undefined, 60_000, "the opened document stored");
  assert.deepEqual(longDocumentShape(reopened()!.delta.ops), longDocumentShape(STRUCTURED_OPS));
});
