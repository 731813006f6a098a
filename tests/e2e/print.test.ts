// Printing, PDF export and rich copy in the real program's window: a seeded document with Turkish
// text, a heading, a list, an AI contribution shown as a footnote and a news citation is exported
// to PDF and read back with poppler's tools and the back end's own check; a cancelled save panel
// leaves no temporary directory; a second export while one runs is refused; the print dialog,
// cancelled by the test build's hand, answers cancelled; the rich copy is read back from the X
// clipboard; a PDF keeps repeated and leading spaces where the page sets them to be kept, and writes
// list markers as the editor shows them, in its number styles and checkboxes, beside their text and
// clear of it however wide, a right-to-left item set in from the right by its level. A long
// document's PDF export and print, started by the writer's keys on the X display (xdotool), say at
// once in the message bar that the work is under way and how far it is, and the editor takes the
// writer's keys while the PDF is made, also when the export was chosen with the pointer in its
// drop-down; with the longest document of headings and lists the bar keeps counting the seconds of
// the first step, in which the writer's keys reach the editor too.
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { JSDOM } from "jsdom";
import type { WebDriver } from "selenium-webdriver";

import { renderRichClipboard } from "../../web/src/model/html-export.ts";
import { CSS, MAX_DOCUMENT_LINES } from "../../web/src/model/print-document.ts";
import { validateWorkspace } from "../../web/src/model/document-codec.ts";
import { OUTPUT_STEPS, outputProgressMessage, type OutputKind } from "../../web/src/renderer/output-progress.ts";
import { attributionRecord, documentRecord, newsSource, workspaceOf } from "../../web/tests/support/document-fixtures.ts";
import { openSession, type Session } from "./driver.ts";
import { MARKED_ITEMS, listMarkerOps } from "./list-markers.ts";
import { longDocumentLine, longDocumentOps } from "./long-document.ts";
import { Profile } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const verdictTool = process.env["PENWISE_PDF_VERDICT"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && verdictTool && out, "PENWISE_E2E_PROGRAM, PENWISE_PDF_VERDICT and PENWISE_E2E_OUT must be set (ctest sets them)");

const profile = new Profile("print");
const files = join(profile.root, "files");
const temporary = join(profile.root, "tmp");
const BUSY = "Dosya işlemi veya kapanış hâlen sürüyor.";
// Long enough that the PDF takes a few seconds to make, short enough for every test run.
const LONG_LINES = 20_000;
const SMALL_PAGE = '<!doctype html><html lang="tr"><head></head><body><p>İkinci</p></body></html>';

// "Merhaba" at the start is the AI contribution; "yağmur uyarısı" links to the news source.
const seeded = workspaceOf([
  documentRecord({
    id: "rapor-1",
    title: "Hafta raporu",
    language: "tr",
    delta: {
      ops: [
        { insert: "Merhaba dünya, şu ılık güzün notları.\nÇalışma başlığı" },
        { insert: "\n", attributes: { header: 2 } },
        { insert: "Birinci madde: ığdır" },
        { insert: "\n", attributes: { list: "bullet" } },
        { insert: "İkinci madde: öğle" },
        { insert: "\n", attributes: { list: "bullet" } },
        { insert: "Haberde " },
        { insert: "yağmur uyarısı", attributes: { link: "https://haber.example/yagmur" } },
        { insert: " var.\n" },
      ],
    },
    attribution: attributionRecord({ presentation: "footnote" }),
    newsSources: [newsSource()],
  }),
  documentRecord({ id: "uzun-1", title: "uzun", language: "tr", delta: { ops: longDocumentOps(LONG_LINES, true) } }),
  documentRecord({ id: "yapili-1", title: "yapili", language: "tr", delta: { ops: longDocumentOps(MAX_DOCUMENT_LINES, true, true) } }),
]);

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  mkdirSync(files);
  mkdirSync(temporary);
  mkdirSync(out!, { recursive: true });
  mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
  writeFileSync(profile.path("workspace.json"), JSON.stringify(validateWorkspace(seeded)));
  session = await openSession(program!, { ...profile.env, TMPDIR: temporary, PENWISE_E2E_PRINT_DIALOG: "cancel" });
  driver = session.driver;
  await driver.manage().setTimeouts({ script: 120_000 });
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 20_000);
  assert.equal(await script<boolean>('return document.getElementById("print-document").hidden'), false);
});

after(async () => {
  await session?.close();
  profile.remove();
});

async function script<T>(code: string, ...args: unknown[]): Promise<T> {
  return (await driver.executeScript(code, ...args)) as T;
}

/** A command called from the page: its value, or the sentence it was refused with. */
async function command(name: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] }))
       .then((reply) => done(JSON.parse(reply)), (error) => done({ kind: "error", error: String(error) }));`,
    name,
    args,
  );
}

const message = () => script<string>('return document.getElementById("message-text").textContent');

async function waitForMessage(expected: string): Promise<void> {
  let shown = "";
  await driver.wait(async () => (shown = await message()) === expected, 60_000).catch(() => {
    assert.fail(`the message bar shows "${shown}", not "${expected}"`);
  });
}

const choose = (format: string) => windowCalls(() => driver).chooseExport(format);

const pdfTemporaries = () => readdirSync(temporary).filter((name) => name.startsWith("penwise-pdf-"));

/** From now on the page notes every text the message bar is given, read back by `shownMessages`. */
async function watchMessages(): Promise<void> {
  await script(`window.shownMessages = [];
    if (window.watchingMessages) return;
    window.watchingMessages = true;
    new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.shownMessages.push(node.textContent);
    }).observe(document.getElementById("message-text"), { childList: true });`);
}

const shownMessages = () => script<string[]>("return window.shownMessages");

/** The step of `kind` that `text` shows and the seconds it counts, or none when it is no progress message of `kind`. */
function progressOf(kind: OutputKind, text: string): { step: number; seconds: number } | undefined {
  for (const step of OUTPUT_STEPS[kind].keys()) {
    const seconds = Array.from({ length: 600 }, (_, seconds) => outputProgressMessage(kind, step + 1, seconds)).indexOf(text);
    if (seconds >= 0) return { step: step + 1, seconds };
  }
  return undefined;
}

const progressStep = (kind: OutputKind, text: string) => progressOf(kind, text)?.step;

test("a PDF export holds the text, the footnote and the news sources on A4 pages", async () => {
  const target = join(files, "rapor.pdf");
  await command("e2e_choose", { location: target });
  await choose("pdf");
  await waitForMessage("rapor.pdf dosyası kaydedildi.");

  const text = execFileSync("pdftotext", ["-enc", "UTF-8", target, "-"], { encoding: "utf8" });
  for (const expected of ["Hafta raporu", "Merhaba", "[1]", "dünya, şu ılık güzün notları.", "Çalışma başlığı",
    "Birinci madde: ığdır", "İkinci madde: öğle", "yağmur uyarısı", "Haber kaynakları"]) {
    assert.ok(text.includes(expected), `the PDF text lacks ${expected}:\n${text}`);
  }
  const info = execFileSync("pdfinfo", [target], { encoding: "utf8" });
  assert.match(info, /Page size:\s+595(?:\.276)? x 84(?:2|1\.89) pts \(A4\)/);
  const verdict = spawnSync(verdictTool!, { input: readFileSync(target), encoding: "utf8" });
  assert.equal(verdict.stdout.trim(), "ok");
  assert.deepEqual(pdfTemporaries(), []);

  // The body and the notes in their Liberation faces, each a TrueType font cut to the glyphs it
  // draws: one whole font would weigh several hundred kilobytes.
  const fonts = execFileSync("pdffonts", [target], { encoding: "utf8" }).split("\n").slice(2).filter((line) => line !== "");
  for (const face of ["LiberationSerif", "LiberationSerif-Bold", "LiberationSans"]) {
    assert.ok(fonts.some((line) => line.split(/\s+/)[0]!.endsWith(`+${face}`)), `no ${face} in\n${fonts.join("\n")}`);
  }
  for (const line of fonts) assert.match(line, /\sCID TrueType\s+Identity-H\s+yes yes yes\s/);
  assert.ok(statSync(target).size < 60_000, `${statSync(target).size} bytes`);
});

test("a cancelled save panel writes nothing and leaves no temporary directory", async () => {
  await command("e2e_choose", { location: null });
  await script('document.getElementById("message-bar").hidden = true');
  await watchMessages();
  await choose("pdf");
  // Once the pages are being drawn the export holds the file operation; once that is free again
  // the export has ended: a print (its dialog cancelled by the test build's hand) then gets through.
  await driver.wait(async () => (await shownMessages()).some((text) => progressStep("pdf", text) === 2), 60_000, "the pages being drawn");
  await driver.wait(async () => {
    const reply = (await command("output_print_document", { html: SMALL_PAGE, suggestedName: null })) as { error?: string };
    assert.ok(reply.error === undefined || reply.error === BUSY, reply.error);
    return reply.error === undefined;
  }, 60_000);
  assert.deepEqual(readdirSync(files), ["rapor.pdf"]);
  assert.deepEqual(pdfTemporaries(), []);
  assert.equal(await script<boolean>('return document.getElementById("message-bar").hidden'), true);
});

test("a second export while one runs is refused; afterwards exporting works again", async () => {
  await command("e2e_choose", { hold: true });
  await choose("pdf");
  await driver.wait(async () => pdfTemporaries().length === 1, 60_000, "the first export's temporary PDF");
  const second = await command("output_print_document", { html: SMALL_PAGE, suggestedName: "ikinci" });
  assert.deepEqual(second, { kind: "error", error: BUSY });
  await driver.wait(async () => ((await command("e2e_cancel_held_panel")) as { value?: unknown }).value === true, 60_000);
  await driver.wait(async () => pdfTemporaries().length === 0, 30_000, "the temporary directory removed");

  const target = join(files, "ikinci.pdf");
  await command("e2e_choose", { location: target });
  const third = await command("output_print_document", { html: SMALL_PAGE, suggestedName: "ikinci" });
  assert.deepEqual(third, { kind: "value", value: { canceled: false, path: target } });
  assert.ok(execFileSync("pdftotext", ["-enc", "UTF-8", target, "-"], { encoding: "utf8" }).includes("İkinci"));
});

test("a stored document holding every C0 control exports to PDF, NUL as U+FFFD", async () => {
  const target = join(files, "denetim.pdf");
  await command("e2e_choose", { location: target });
  const controls = Array.from({ length: 0x20 }, (_, code) => String.fromCharCode(code)).join("");
  const reply = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const document = { id: "c0-1", title: "Denetim" + arguments[0], delta: { ops: [{ insert: "başı" + arguments[0] + "sonu\\n" }] },
       createdAt: "2025-03-01T10:00:00.000Z", updatedAt: "2025-03-01T10:00:00.000Z" };
     window.penwise.saveDocument(document, "pdf").then(done, (error) => done({ error: String(error) }));`,
    controls,
  );
  assert.deepEqual(reply, { canceled: false, path: target });
  const text = execFileSync("pdftotext", ["-enc", "UTF-8", target, "-"], { encoding: "utf8" });
  for (const expected of ["Denetim\uFFFD", "başı\uFFFD", "sonu"]) assert.ok(text.includes(expected), `the PDF text lacks ${expected}:\n${text}`);
});

test("a print dialog the user cancels answers cancelled and shows nothing", async () => {
  const reply = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const document = { id: "p-1", title: "Yazdırılan", delta: { ops: [{ insert: "Şu satır\\n" }] },
       createdAt: "2025-03-01T10:00:00.000Z", updatedAt: "2025-03-01T10:00:00.000Z" };
     window.penwise.printDocument(document).then(done, (error) => done({ error: String(error) }));`,
  );
  assert.deepEqual(reply, { canceled: true });
});

test("the rich copy puts the clipboard projection's HTML and text on the X clipboard", async () => {
  await choose("html-copy");
  await waitForMessage("Biçimli metin panoya kopyalandı.");
  const stored = validateWorkspace(JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")));
  const active = stored.documents.find((document) => document.id === stored.activeId)!;
  const expected = renderRichClipboard(active);
  const read = (target: string) => execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", target], { encoding: "utf8" });
  assert.equal(read("UTF8_STRING"), expected.text);
  assert.equal(read("text/html"), expected.html);
});

test("a PDF keeps two spaces in a row and a leading space, and single spaces as they are", async () => {
  const target = join(files, "bosluk.pdf");
  await command("e2e_choose", { location: target });
  const saved = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const document = { id: "bosluk-1", title: "Boşluklar", language: "tr",
       delta: { ops: [{ insert: "tek boşluk\\niki  boşluk\\n girintili\\n" }] },
       createdAt: "2025-03-01T10:00:00.000Z", updatedAt: "2025-03-01T10:00:00.000Z" };
     window.penwise.saveDocument(document, "pdf").then(done, (error) => done({ error: String(error) }));`,
  );
  assert.deepEqual(saved, { canceled: false, path: target });
  // Word boxes as poppler lays them out: the gap before "boşluk" and the start of each line.
  const boxes = [...execFileSync("pdftotext", ["-bbox", target, "-"], { encoding: "utf8" })
    .matchAll(/<word xMin="([\d.]+)" yMin="[\d.]+" xMax="([\d.]+)" yMax="[\d.]+">([^<]*)<\/word>/g)]
    .map(([, xMin, xMax, word]) => ({ xMin: Number(xMin), xMax: Number(xMax), word: word! }));
  const at = (word: string, nth = 0) => boxes.filter((box) => box.word === word)[nth]!;
  const single = at("boşluk", 0).xMin - at("tek").xMax;
  const double = at("boşluk", 1).xMin - at("iki").xMax;
  assert.ok(single > 1 && double > 1.4 * single, `gaps ${single} and ${double}`);
  assert.ok(at("girintili").xMin > at("tek").xMin + single / 2, `${at("girintili").xMin} vs ${at("tek").xMin}`);
});

// Ordered lists as the editor shows them, each line as poppler reads it from left to right: [case,
// the line's text and line formats, the line read, whether its marker is its leftmost word or (right
// to left) its rightmost]. Each sub-list starts again under its parent, the outer list going on.
const LIST_LINES: [string, [string, Record<string, unknown>], string, "left" | "right"][] = [
  ...Array.from({ length: 12 }, (_, at): [string, [string, Record<string, unknown>], string, "left"] =>
    [`item ${at + 1} of twelve`, [`Madde ${at + 1}`, { list: "ordered" }], `${at + 1}. Madde ${at + 1}`, "left"]),
  ["a centred item", ["Ortadaki madde", { list: "ordered", align: "center" }], "1. Ortadaki madde", "left"],
  ["level one", ["Giriş", { list: "ordered" }], "1. Giriş", "left"],
  ["level two in letters", ["amaç", { list: "ordered", indent: 1 }], "a. amaç", "left"],
  ["level three in Roman numerals", ["ayrıntı", { list: "ordered", indent: 2 }], "i. ayrıntı", "left"],
  ["level four in numbers again", ["derin", { list: "ordered", indent: 3 }], "1. derin", "left"],
  ["level two going on", ["kapsam", { list: "ordered", indent: 1 }], "b. kapsam", "left"],
  ["level one going on", ["Yöntem", { list: "ordered" }], "2. Yöntem", "left"],
  ["level two anew under it", ["örneklem", { list: "ordered", indent: 1 }], "a. örneklem", "left"],
  ["level one after it", ["Bulgular", { list: "ordered" }], "3. Bulgular", "left"],
  // A right-to-left line reads its marker "1." from the right.
  ["a right-to-left item", ["Sağdan madde", { list: "ordered", direction: "rtl" }], "Sağdan madde .1", "right"],
  ["a right-to-left item aligned right", ["Sağa yaslı", { list: "ordered", direction: "rtl", align: "right" }], "Sağa yaslı .2", "right"],
];

test("a PDF writes each list marker as the editor shows it, whole on the page and beside its text, on the text's side", async () => {
  const target = join(files, "listeler.pdf");
  await command("e2e_choose", { location: target });
  // Lists of one kind apart: a paragraph between them starts the numbers again.
  const breaks = new Set(["a centred item", "level one", "a right-to-left item"]);
  const ops = LIST_LINES.flatMap(([name, [text, attributes]]) => [
    ...(breaks.has(name) ? [{ insert: "Ara paragraf\n" }] : []),
    { insert: text },
    { insert: "\n", attributes },
  ]);
  const saved = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const document = { id: "listeler-1", title: "Listeler", language: "tr", delta: { ops: arguments[0] },
       createdAt: "2025-03-01T10:00:00.000Z", updatedAt: "2025-03-01T10:00:00.000Z" };
     window.penwise.saveDocument(document, "pdf").then(done, (error) => done({ error: String(error) }));`,
    ops,
  );
  assert.deepEqual(saved, { canceled: false, path: target });
  execFileSync("pdftoppm", ["-r", "80", "-f", "1", "-l", "1", "-png", "-singlefile", target, join(out!, "print-lists")]);

  // The words of page one by line, each line from left to right.
  const bbox = new JSDOM(execFileSync("pdftotext", ["-f", "1", "-l", "1", "-bbox", target, "-"], { encoding: "utf8" })).window.document;
  const pageWidth = Number(bbox.querySelector("page")!.getAttribute("width"));
  const lines = new Map<number, { xMin: number; xMax: number; word: string }[]>();
  for (const word of Array.from(bbox.querySelectorAll("word"))) {
    const [xMin, yMin, xMax] = ["xMin", "yMin", "xMax"].map((name) => Number(word.getAttribute(name)));
    const y = Math.round(yMin!);
    lines.set(y, [...(lines.get(y) ?? []), { xMin: xMin!, xMax: xMax!, word: word.textContent! }]);
  }
  const read = [...lines.values()].map((words) => words.sort((a, b) => a.xMin - b.xMin));
  // A marker that starts in the page's margin is cut.
  const margin = (Number(/@page\{size:A4;margin:(\d+)mm\}/.exec(CSS)![1]) / 25.4) * 72;
  const faults: string[] = [];
  for (const [name, , expected, side] of LIST_LINES) {
    const words = read.find((line) => line.map((each) => each.word).join(" ") === expected);
    if (words === undefined) {
      faults.push(`${name}: no line "${expected}"`);
      continue;
    }
    const [marker, text] = side === "left" ? [words[0]!, words[1]!] : [words.at(-1)!, words.at(-2)!];
    // Beside its text: less than the text's size of 11 pt apart.
    const gap = side === "left" ? text.xMin - marker.xMax : marker.xMin - text.xMax;
    if (!(gap > 0 && gap < 11)) faults.push(`${name}: ${gap.toFixed(1)} pt between the marker and its text`);
    if (marker.xMin < margin - 0.5 || marker.xMax > pageWidth - margin + 0.5) {
      faults.push(`${name}: the marker at ${marker.xMin.toFixed(1)}–${marker.xMax.toFixed(1)} pt, past the margin`);
    }
  }
  assert.deepEqual(faults, [], read.map((line) => line.map((each) => each.word).join(" ")).join("\n"));
});

test("a PDF marks checked and unchecked items as the editor does, keeps wide numbers clear of their text, and sets right-to-left items in by their level, their second line under their text", async () => {
  const target = join(files, "liste-isaretleri.pdf");
  await command("e2e_choose", { location: target });
  const saved = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const document = { id: "isaretler-1", title: "Liste işaretleri", language: "tr", delta: { ops: arguments[0] },
       createdAt: "2025-03-01T10:00:00.000Z", updatedAt: "2025-03-01T10:00:00.000Z" };
     window.penwise.saveDocument(document, "pdf").then(done, (error) => done({ error: String(error) }));`,
    listMarkerOps(),
  );
  assert.deepEqual(saved, { canceled: false, path: target });
  const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [target], { encoding: "utf8" }))![1]);
  for (const page of [1, pages]) {
    execFileSync("pdftoppm", ["-r", "80", "-f", String(page), "-l", String(page), "-png", "-singlefile", target, join(out!, `print-list-markers-${page}`)]);
  }

  // Every line of every page, in reading order, its words from left to right: a word belongs to
  // the line its middle stands in, since a number and Arabic letters reach different heights.
  const bbox = new JSDOM(execFileSync("pdftotext", ["-bbox", target, "-"], { encoding: "utf8" })).window.document;
  const pageWidth = Number(bbox.querySelector("page")!.getAttribute("width"));
  type Word = { xMin: number; xMax: number; word: string };
  const lines: Word[][] = [];
  for (const page of Array.from(bbox.querySelectorAll("page"))) {
    const rows: { yMin: number; yMax: number; words: Word[] }[] = [];
    const words = Array.from(page.querySelectorAll("word")).map((word) => {
      const [xMin, yMin, xMax, yMax] = ["xMin", "yMin", "xMax", "yMax"].map((name) => Number(word.getAttribute(name)));
      return { xMin: xMin!, yMin: yMin!, xMax: xMax!, yMax: yMax!, word: word.textContent! };
    });
    for (const { yMin, yMax, ...word } of words.sort((a, b) => a.yMin - b.yMin)) {
      const row = rows.find((each) => (yMin + yMax) / 2 > each.yMin && (yMin + yMax) / 2 < each.yMax);
      if (row === undefined) rows.push({ yMin, yMax, words: [word] });
      else row.words.push(word);
    }
    lines.push(...rows.sort((a, b) => a.yMin - b.yMin).map((row) => row.words.sort((a, b) => a.xMin - b.xMin)));
  }
  const text = (line: { word: string }[]) => line.map((each) => each.word).join(" ");
  // The right-to-left items are the lines after their paragraph: the item, its sub-item, the long item's two lines.
  const rtlStart = lines.findIndex((line) => text(line) === "Sağdan sola liste") + 1;
  const rtlLines = new Map([["a right-to-left item", 0], ["a right-to-left sub-item", 1], ["a long right-to-left item", 2]]);
  const margin = (Number(/@page\{size:A4;margin:(\d+)mm\}/.exec(CSS)![1]) / 25.4) * 72;
  // The text's size as the page sets it: a sub-item's text stands 3 em further in than its parent's.
  const textLeft = (line: string) => lines.find((words) => text(words) === line)?.[1]?.xMin ?? NaN;
  const step = textLeft("a. Alt madde") - textLeft("1. Madde 1");
  const em = step / 3;
  const faults: string[] = [];
  const textRight = new Map<string, number>();
  for (const { name, text: itemText, marker: expected, side } of MARKED_ITEMS) {
    const words = side === "left" ? lines.find((line) => text(line) === `${expected} ${itemText}`) : lines[rtlStart + rtlLines.get(name)!];
    if (words === undefined || words.length < 2) {
      faults.push(`${name}: no line "${expected} ${itemText}"`);
      continue;
    }
    const [marker, rest] = side === "left" ? [words[0]!, words.slice(1)] : [words.at(-1)!, words.slice(0, -1)];
    if (side === "right" && marker.word.replace(".", "") !== expected.replace(".", "")) faults.push(`${name}: the marker "${marker.word}", not "${expected}"`);
    const gap = side === "left" ? rest[0]!.xMin - marker.xMax : marker.xMin - Math.max(...rest.map((word) => word.xMax));
    // Clear of the text by a fifth of the text's size at least, and beside it.
    if (!(gap >= 0.2 * em && gap < em)) faults.push(`${name}: ${gap.toFixed(1)} pt between the marker and its text`);
    // On the right a marker stands in its list's room, inside the page's margin.
    if (side === "right" && marker.xMax > pageWidth - margin + 0.5) faults.push(`${name}: the marker ends at ${marker.xMax.toFixed(1)} pt, past the margin`);
    textRight.set(name, Math.max(...rest.map((word) => word.xMax)));
  }
  // A level deeper stands as far in from the right as a left-to-right sub-item does from the left.
  const inset = textRight.get("a right-to-left item")! - textRight.get("a right-to-left sub-item")!;
  if (!(Math.abs(inset - step) <= 0.5)) faults.push(`a right-to-left sub-item ends ${inset.toFixed(1)} pt left of its parent's end, not ${step.toFixed(1)} pt`);
  // The long item's second line hangs under its text, not under its marker.
  const second = lines[rtlStart + 3];
  const secondRight = second === undefined ? NaN : Math.max(...second.map((word) => word.xMax));
  const firstRight = textRight.get("a long right-to-left item")!;
  if (!(Math.abs(secondRight - firstRight) <= 1)) {
    faults.push(`a long right-to-left item's second line ends at ${secondRight.toFixed(1)} pt, its text's first line at ${firstRight.toFixed(1)} pt`);
  }
  assert.deepEqual(faults, [], lines.slice(rtlStart - 1).map(text).join("\n"));
});

function xdotool(...args: string[]): void {
  execFileSync("xdotool", args);
}

/**
 * The long document `id` of `lines` lines shown, the writer's hand in its text and the caret at
 * its start; from now on the page notes every text the message bar is given and what the bar
 * shows when the word `typed` first reaches the editor (`typedWhile`, "" for a closed bar).
 */
async function longDocumentUnderTheHand({ id = "uzun-1", lines = LONG_LINES, typed = "zqzq" } = {}): Promise<void> {
  await script(`document.querySelector('.document-item[data-document-id="' + arguments[0] + '"]').click()`, id);
  await driver.wait(async () => (await script<boolean>(
    `return document.querySelector(".document-item.is-active").dataset.documentId === arguments[0] &&
       document.querySelector(".ql-editor").lastElementChild.textContent === arguments[1]`, id, longDocumentLine(lines))) === true,
    120_000, "the long document shown");
  // The middle of the editor's part of the window: off by the window's menu bar, still in the text.
  const [x, y] = await script<number[]>(
    `const r = document.querySelector(".ql-editor").getBoundingClientRect();
     return [window.screenX + r.left + r.width / 2, window.screenY + (Math.max(r.top, 0) + Math.min(r.bottom, innerHeight)) / 2];`);
  xdotool("mousemove", String(Math.round(x!)), String(Math.round(y!)));
  xdotool("click", "1");
  await script(`const editor = document.querySelector(".ql-editor");
    getSelection().collapse(editor.querySelector("p").firstChild, 0);
    window.typedWhile = null;
    new MutationObserver((records) => {
      if (window.typedWhile !== null || !records.some((record) => record.target.textContent.includes(arguments[0]))) return;
      window.typedWhile = document.getElementById("message-bar").hidden ? "" : document.getElementById("message-text").textContent;
    }).observe(editor, { childList: true, subtree: true, characterData: true });`, typed);
  await watchMessages();
}

test("a long document's PDF export says at once that it is under way and each step it reaches, and the editor takes keys meanwhile", async () => {
  const target = join(files, "uzun.pdf");
  await command("e2e_choose", { location: target });
  await longDocumentUnderTheHand();
  xdotool("key", "ctrl+shift+e");
  // Once the pages are being drawn the page has handed its copy of the document over.
  await driver.wait(async () => (await shownMessages()).some((text) => progressStep("pdf", text) === 2), 60_000, "the pages being drawn");
  xdotool("type", "--delay", "20", "zqzq");
  await waitForMessage("uzun.pdf dosyası kaydedildi.");

  const shown = await shownMessages();
  assert.equal(shown[0], outputProgressMessage("pdf", 1, 0), "the first step at once");
  const steps = shown.slice(0, -1).map((text) => progressStep("pdf", text));
  assert.deepEqual([...new Set(steps)], [1, 2, 3], shown.join("\n"));
  assert.equal(shown.at(-1), "uzun.pdf dosyası kaydedildi.");
  // Guards what the window already did: the writer's keys reach the editor while the PDF is made.
  const typedWhile = await script<string | null>("return window.typedWhile");
  assert.ok(typedWhile !== null && progressStep("pdf", typedWhile) !== undefined, `the keys arrived under "${typedWhile}"`);

  const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [target], { encoding: "utf8" }))?.[1]);
  assert.ok(pages >= LONG_LINES / 40, `${pages} pages`);
  const text = execFileSync("pdftotext", ["-enc", "UTF-8", target, "-"], { encoding: "utf8" });
  for (const line of [longDocumentLine(1), longDocumentLine(LONG_LINES)]) assert.ok(text.includes(line), `the PDF lacks ${line}`);
  assert.ok(!text.includes("zqzq"), "the PDF holds the document as it was handed over");
});

test("keys typed while a long PDF export chosen with the pointer in Dışa aktar… runs go into the document, not into the drop-down", async () => {
  const target = join(files, "uzun-listeden.pdf");
  await command("e2e_choose", { location: target });
  await longDocumentUnderTheHand({ typed: "kqkq" });
  const hand = windowCalls(() => driver);
  await hand.openList("export-format");
  // From "Dışa aktar…" past "Word belgesi (.docx)" to "PDF belgesi (.pdf)".
  await hand.keysInList("Down", "Down", "Return");
  await driver.wait(async () => (await shownMessages()).some((text) => progressStep("pdf", text) === 2), 60_000, "the pages being drawn");
  xdotool("type", "--delay", "20", "kqkq");
  await waitForMessage("uzun-listeden.pdf dosyası kaydedildi.");
  const typedWhile = await script<string | null>("return window.typedWhile");
  assert.ok(typedWhile !== null && progressStep("pdf", typedWhile) !== undefined, `the keys arrived under "${typedWhile}"`);
  assert.equal(await script<string>('return document.getElementById("export-format").value'), "");
  assert.equal(await script<string>("return document.activeElement.className"), "ql-editor");
});

test("the longest document with headings and lists, nothing in its text positioned, is exported to PDF, and keys typed in its export's first step reach the editor before the export ends", async () => {
  const target = join(files, "yapili.pdf");
  await command("e2e_choose", { location: target });
  await longDocumentUnderTheHand({ id: "yapili-1", lines: MAX_DOCUMENT_LINES });
  // Nothing in the text is positioned: each such box would be a paint layer of its own, and every
  // frame of the page (each second the bar counts, each key) walks all of them.
  const positioned = await script<string[]>(
    `return [...document.querySelectorAll(".ql-editor *")].filter((element) => getComputedStyle(element).position !== "static")
       .slice(0, 3).map((element) => element.outerHTML.slice(0, 80));`);
  assert.deepEqual(positioned, []);
  xdotool("key", "ctrl+shift+e");
  await driver.wait(async () => (await shownMessages()).some((text) => progressStep("pdf", text) === 1), 60_000, "the first step shown");
  xdotool("type", "--delay", "20", "zqzq");
  // On a busy machine the export of the longest document takes minutes: its end is the first text
  // of the bar that is no step of it.
  let ended = "";
  await driver.wait(async () => progressStep("pdf", (ended = await message())) === undefined, 300_000, "the export ended");
  assert.equal(ended, "yapili.pdf dosyası kaydedildi.");

  const typedWhile = await script<string | null>("return window.typedWhile");
  assert.ok(typedWhile !== null && progressStep("pdf", typedWhile) !== undefined, `the keys arrived under "${typedWhile}"`);

  const text = execFileSync("pdftotext", ["-enc", "UTF-8", target, "-"], { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 });
  for (const line of [longDocumentLine(1), longDocumentLine(MAX_DOCUMENT_LINES)]) assert.ok(text.includes(line), `the PDF lacks ${line}`);
});

test("a long document's print says at once that it is under way, and nothing is left in the bar once its dialog is cancelled", async () => {
  await script('document.getElementById("message-bar").hidden = true');
  await longDocumentUnderTheHand();
  xdotool("key", "ctrl+p");
  // The bar closes as the print dialog opens, the file operation held, or as the print ends; once the
  // file operation is free again the print has ended: a print of a small page then gets through.
  await driver.wait(async () => (await shownMessages()).length > 0 && (await script<boolean>('return document.getElementById("message-bar").hidden')),
    60_000, "the bar shown, then closed");
  await driver.wait(async () => {
    const reply = (await command("output_print_document", { html: SMALL_PAGE, suggestedName: null })) as { error?: string };
    assert.ok(reply.error === undefined || reply.error === BUSY, reply.error);
    return reply.error === undefined;
  }, 120_000);
  await driver.wait(async () => (await script<boolean>('return document.getElementById("message-bar").hidden')) === true, 10_000,
    "the bar closed once the print ended");
  const shown = await shownMessages();
  assert.equal(shown[0], outputProgressMessage("print", 1, 0), "the first step at once");
  assert.deepEqual(shown.map((text) => progressStep("print", text)).filter((step) => step !== 1), [], shown.join("\n"));
});
