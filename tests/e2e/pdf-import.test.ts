// PDF import in the real program's window, with the user's hand in the file panels scripted by the
// test build: a PDF made by the program's own PDF export opens as a new document with the same
// text; a copy encrypted by qpdf, a 101-page PDF, a decompression bomb and a Type3 font whose glyphs
// draw huge images are refused with their sentences, and after each refusal the page still takes
// typing and opens the next file; the bomb and the images leave the web process near its size
// before the import. A page deflated twice and one that inflates to 70 MB open as documents.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, type WebDriver } from "selenium-webdriver";

import { validateWorkspace } from "../../web/src/model/document-codec.ts";
import { PDF_IMPORT_SENTENCES, PDF_TEXT_ONLY_WARNING } from "../../web/src/model/pdf-import.ts";
import { failureMessage } from "../../web/src/renderer/status.ts";
import { documentRecord, workspaceOf } from "../../web/tests/support/document-fixtures.ts";
import { makePdf, numberedPages } from "../../web/tests/support/pdf-fixtures.ts";
import { openSession, residentBytes, webProcessOf, type Session } from "./driver.ts";
import { Profile } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const profile = new Profile("pdf-import");
const files = join(profile.root, "files");
const MB = 1_000_000;
// A bomb may grow the web process by what one import may inflate and a little more, and when the
// import has ended the process must come back near its size before it.
const GROWTH_LIMIT = 600 * MB;
const SETTLED_LIMIT = 100 * MB;
// Images past the limit are refused before any is decoded.
const IMAGES_GROWTH_LIMIT = 100 * MB;
const megabytes = (bytes: number) => Math.round(bytes / MB);
const LINES = ["Merhaba dünya, şu ılık güzün notları.", "Çalışma başlığı", "İkinci sayfaya taşan uzun bir paragraf değil, kısa bir satır."];

const seeded = workspaceOf([
  documentRecord({
    id: "rapor-1",
    title: "Hafta raporu",
    language: "tr",
    delta: { ops: [{ insert: `${LINES.join("\n")}\n` }] },
  }),
]);

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  mkdirSync(files);
  mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
  writeFileSync(profile.path("workspace.json"), JSON.stringify(validateWorkspace(seeded)));
  session = await openSession(program!, { ...profile.env, TMPDIR: profile.root });
  driver = session.driver;
  await driver.manage().setTimeouts({ script: 120_000 });
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 20_000);
});

after(async () => {
  await session?.close();
  profile.remove();
});

const { script, command, text, click } = windowCalls(() => driver);
const editorText = () => script<string>('return document.querySelector(".ql-editor").innerText');
const documentCount = async () => Number(await text("document-count"));
const words = (value: string) => value.split(/\s+/).filter((word) => word !== "").join(" ");

async function waitForMessage(expected: string, limitMs = 60_000): Promise<void> {
  let shown = "";
  await driver.wait(async () => (shown = await text("message-text")) === expected, limitMs).catch(() => {
    assert.fail(`the message bar shows "${shown}", not "${expected}"`);
  });
}

/** Opens `path` through the open button, the panel's answer scripted. */
async function open(path: string): Promise<void> {
  await script('document.getElementById("message-bar").hidden = true; document.getElementById("message-text").textContent = ""');
  await command("e2e_choose", { location: path });
  await click("open-document");
}

/** The page still edits: a word typed at the end of the active document appears in it. */
async function stillTypes(word: string): Promise<void> {
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  await driver.actions().sendKeys(` ${word}`).perform();
  await driver.wait(async () => (await editorText()).includes(word), 10_000, `typing ${word}`);
}

let exported = "";

test("a PDF made by the PDF export opens as a new plain-text document with the same text", async () => {
  exported = join(files, "Hafta raporu.pdf");
  await command("e2e_choose", { location: exported });
  await script(
    `const select = document.getElementById("export-format");
     select.value = "pdf";
     select.dispatchEvent(new Event("change"));`,
  );
  await waitForMessage("Hafta raporu.pdf dosyası kaydedildi.");

  await open(exported);
  await driver.wait(async () => (await documentCount()) === 2, 60_000, "the imported document");
  await waitForMessage(PDF_TEXT_ONLY_WARNING);
  const imported = words(await editorText());
  for (const line of LINES) assert.ok(imported.includes(words(line)), `the imported text lacks "${line}":\n${imported}`);

  // The back end stored it: the workspace file holds the new document, readable by the page's rule.
  await driver.wait(async () => {
    const stored = validateWorkspace(JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")));
    return stored.documents.some((document) => document.title === "Hafta raporu" && document.origin === "imported");
  }, 30_000, "the imported document in the stored workspace");
});

test("an encrypted PDF shows the password sentence and the page stays usable", async () => {
  const locked = join(files, "şifreli.pdf");
  execFileSync("qpdf", ["--encrypt", "okuyucu", "sahip", "256", "--", exported, locked]);
  await open(locked);
  await waitForMessage(failureMessage(new Error(PDF_IMPORT_SENTENCES.password_required)));
  assert.equal(await documentCount(), 2);
  await stillTypes("şifresiz");
});

test("a PDF of 101 pages shows the limit sentence and the page stays usable", async () => {
  const long = join(files, "uzun.pdf");
  writeFileSync(long, makePdf(numberedPages(101)));
  await open(long);
  await waitForMessage(failureMessage(new Error(PDF_IMPORT_SENTENCES.limit_exceeded)));
  assert.equal(await documentCount(), 2);
  await stillTypes("sınırda");

  // The next file opens as before.
  await open(exported);
  await driver.wait(async () => (await documentCount()) === 3, 60_000, "the second import");
  await stillTypes("yeniden");
});

/**
 * Opens `path`, which must be refused with `sentence` within 30 seconds, and waits until the web
 * process is back near its size before; answers how far it grew meanwhile.
 */
async function refusedGrowth(path: string, sentence: string): Promise<number> {
  const web = webProcessOf(session!);
  const before = residentBytes(web);
  let peak = before;
  const watch = setInterval(() => (peak = Math.max(peak, residentBytes(web))), 25);
  try {
    await open(path);
    await waitForMessage(failureMessage(new Error(sentence)), 30_000);
  } finally {
    clearInterval(watch);
  }
  let after = residentBytes(web);
  await driver
    .wait(async () => (after = residentBytes(web)) - before < SETTLED_LIMIT, 30_000)
    .catch(() => assert.fail(`the web process holds ${megabytes(after - before)} MB more than before the import`));
  return peak - before;
}

test("a decompression bomb ends with the limit sentence well before the deadline and the memory comes back", async () => {
  const bomb = join(files, "bomba.pdf");
  // About 6 MB whose page content inflates to 6 GiB.
  writeFileSync(bomb, makePdf([{ lines: ["Bomba"], inflatedSpaces: 6 * 2 ** 30 }]));
  // Only a worker that answers before the conversion client's 15-second deadline shows the limit
  // sentence; a later end shows the timeout's. Most of the time goes to moving the 6 MB file into
  // the page, as for any file of that size (bench/pdf-import.window.ts prints the figures).
  const growth = await refusedGrowth(bomb, PDF_IMPORT_SENTENCES.decoded_limit_exceeded);
  assert.ok(growth < GROWTH_LIMIT, `the web process grew by ${megabytes(growth)} MB`);
  assert.equal(await documentCount(), 3);
  await stillTypes("bombasız");
});

test("glyphs of a Type3 font that draw 12,000-pixel images end with the limit sentence and the memory stays", async () => {
  const images = join(files, "resimli yazı tipi.pdf");
  // About 7 KB: four JPEG headers of 12,000 × 12,000 pixels, drawn by the glyphs of one line.
  writeFileSync(images, makePdf([{ lines: ["Resimli"] }], { glyphImages: new Array(4).fill({ pixels: 12_000 }) }));
  const growth = await refusedGrowth(images, PDF_IMPORT_SENTENCES.decoded_limit_exceeded);
  assert.ok(growth < IMAGES_GROWTH_LIMIT, `the web process grew by ${megabytes(growth)} MB`);
  assert.equal(await documentCount(), 3);
  await stillTypes("resimsiz");
});

test("a page deflated twice and a page that inflates to 70 MB open as documents", async () => {
  const cases: [string, Uint8Array, string][] = [
    ["iki kez.pdf", makePdf([{ lines: ["Iki kez sikistirilmis"], deflatedTwice: true }]), "Iki kez sikistirilmis"],
    ["yetmis.pdf", makePdf([{ lines: ["Yetmis megabayt"], inflatedSpaces: 70 * MB }]), "Yetmis megabayt"],
  ];
  const refused: string[] = [];
  for (const [name, bytes, line] of cases) {
    writeFileSync(join(files, name), bytes);
    await open(join(files, name));
    let shown = "";
    await driver.wait(async () => (shown = await text("message-text")) !== "", 60_000, name);
    if (shown !== PDF_TEXT_ONLY_WARNING) {
      refused.push(`${name}: "${shown}"`);
      continue;
    }
    assert.equal(words(await editorText()), line, name);
  }
  assert.deepEqual(refused, []);
});
