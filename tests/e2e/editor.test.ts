// The editor in the real program's window, on a fresh profile of its own: the welcome document is
// shown and stored, typing is stored once per pause, text survives closing and starting again,
// a workspace file changed behind the program is never overwritten, and typing into a document
// long enough for the editor to keep it in pieces is stored as the screen shows it. Keys typed
// right after a start go into the document's start, unless the writer moved the focus elsewhere
// while the page loaded, and into another document's start when the writer picks it in the list
// with the mouse, and after a choice or Escape in a drop-down or picker of the window, whose arrows
// choose nothing until Return; the size and font pickers show the format where the writer clicks.
// Each list marker, however wide, stands clear of its item's text, on the text's side.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { after, test } from "node:test";
import { isDeepStrictEqual } from "node:util";

import { Key, type WebDriver } from "selenium-webdriver";

import { alive, openSession, type Session } from "./driver.ts";
import { waitFor, waitForWork } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";
import { validateWorkspace } from "../../web/src/model/document-codec.ts";
import { documentRecord, workspaceOf } from "../../web/tests/support/document-fixtures.ts";
import { LONG_RTL_TEXT, MARKED_ITEMS, listMarkerOps } from "./list-markers.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const configHome = mkdtempSync(join(tmpdir(), "penwise-editor-"));
const longHome = mkdtempSync(join(tmpdir(), "penwise-editor-long-"));
const startHome = mkdtempSync(join(tmpdir(), "penwise-editor-start-"));
const formatsHome = mkdtempSync(join(tmpdir(), "penwise-editor-formats-"));
const listHome = mkdtempSync(join(tmpdir(), "penwise-editor-list-"));
const dropDownHome = mkdtempSync(join(tmpdir(), "penwise-editor-drop-downs-"));
const markersHome = mkdtempSync(join(tmpdir(), "penwise-editor-markers-"));
const homes = [configHome, longHome, startHome, formatsHome, listHome, dropDownHome, markersHome];
const SAVED = "Bu bilgisayara kaydedildi";
const WELCOME_START = "Bir düşünceyi yazıya dökmek";

let session: Session | undefined;

after(async () => {
  await session?.close();
  for (const home of homes) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
});

async function startProgram(home = configHome): Promise<WebDriver> {
  session = await openSession(program!, { XDG_CONFIG_HOME: home });
  const driver = session.driver;
  await waitForLoaded(driver);
  return driver;
}

async function waitForLoaded(driver: WebDriver): Promise<void> {
  await driver.wait(async () => (await script<boolean>(driver, 'return !document.body.classList.contains("is-loading")')) === true, 20_000);
}

async function script<T>(driver: WebDriver, code: string, ...args: unknown[]): Promise<T> {
  return (await driver.executeScript(code, ...args)) as T;
}

/** Calls a command of the program's test build from the page. */
async function command<T>(driver: WebDriver, name: string): Promise<T> {
  const reply = await driver.executeAsyncScript<string>(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: arguments[0], args: {} })).then(done, (e) => done(String(e)));`,
    name,
  );
  return (JSON.parse(reply) as { value: T }).value;
}

const saveStatus = (driver: WebDriver) => script<string>(driver, 'return document.getElementById("save-status-text").textContent');
const editorText = (driver: WebDriver) => script<string>(driver, 'return document.querySelector(".ql-editor").innerText');

async function waitForStatus(driver: WebDriver, status: string): Promise<void> {
  await driver.wait(async () => (await saveStatus(driver)) === status, 10_000, `status ${status}`);
}

/** Puts the caret at the end of the text and types there. */
async function typeAtEnd(driver: WebDriver, text: string): Promise<void> {
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  await driver.actions().sendKeys(text).perform();
}

function profileFile(name: string, home = configHome): string {
  const [profile] = readdirSync(home);
  assert.ok(profile !== undefined, "the program made its profile folder");
  return join(home, profile, name);
}

interface StoredWorkspace {
  activeId: string;
  documents: { id: string; title: string; delta: { ops: { insert: string }[] } }[];
}

function storedWorkspace(home = configHome): StoredWorkspace {
  return JSON.parse(readFileSync(profileFile("workspace.json", home), "utf8")) as StoredWorkspace;
}

async function screenshot(driver: WebDriver, name: string): Promise<void> {
  writeFileSync(join(out!, name), Buffer.from(await driver.takeScreenshot(), "base64"));
}

// The processor time of a close, several times what it takes on a quiet machine.
const CLOSE_WORK_MS = 30_000;

async function closeThroughWindow(driver: WebDriver): Promise<void> {
  const pid = session!.browserPid();
  await command(driver, "e2e_close_window").catch(() => undefined);
  // The program ends once the page has stored everything: work that a busy machine stretches. The
  // next start needs the profile's locks, which the program holds until it has ended.
  await waitForWork("the closed program's end", pid, () => !alive(pid), CLOSE_WORK_MS);
  await session!.close();
  session = undefined;
}

test("a fresh profile shows the welcome document and stores it", async () => {
  const driver = await startProgram();
  await waitForStatus(driver, SAVED);
  const shown = await script<Record<string, unknown>>(
    driver,
    `return {
      title: document.getElementById("document-title").value,
      entries: [...document.querySelectorAll("#document-list .document-item strong")].map((e) => e.textContent),
      count: document.getElementById("document-count").textContent,
      words: document.getElementById("word-count").textContent,
      editable: document.querySelector(".ql-editor").isContentEditable,
      windowTitle: document.title,
    }`,
  );
  assert.deepEqual(shown, {
    title: "İlk sayfa",
    entries: ["İlk sayfa"],
    count: "1",
    words: "26 kelime",
    editable: true,
    windowTitle: "İlk sayfa — Morvane",
  });
  assert.ok((await editorText(driver)).startsWith(WELCOME_START));
  const stored = storedWorkspace();
  assert.equal(stored.documents.length, 1);
  assert.equal(stored.documents[0]!.title, "İlk sayfa");
  assert.equal(stored.activeId, stored.documents[0]!.id);
  assert.equal(await command<number>(driver, "e2e_stores"), 1);
});

test("ten quick keystrokes are stored once, and the text survives closing and starting again", async () => {
  let driver = session!.driver;
  const before = await command<number>(driver, "e2e_stores");
  await typeAtEnd(driver, "Kısa notum");
  await waitForStatus(driver, SAVED);
  assert.equal(await command<number>(driver, "e2e_stores"), before + 1);
  const stored = storedWorkspace().documents[0]!.delta.ops.map((op) => op.insert).join("");
  assert.ok(stored.endsWith("Kısa notum\n"), stored);
  await screenshot(driver, "editor-typed.png");

  await typeAtEnd(driver, " ve son");
  await closeThroughWindow(driver);
  driver = await startProgram();
  assert.ok((await editorText(driver)).includes("Kısa notum ve son"));
  assert.equal(await saveStatus(driver), SAVED);
});

test("a workspace file changed behind the program is never overwritten", async () => {
  const driver = session!.driver;
  const path = profileFile("workspace.json");
  const edited = storedWorkspace();
  edited.documents[0]!.title = "Dışarıda değişti";
  const bytes = JSON.stringify(edited);
  writeFileSync(path, bytes);
  await typeAtEnd(driver, "!");
  await waitForStatus(driver, "Kaydedilemedi");
  const message = await script<string>(driver, 'return document.getElementById("message-text").textContent');
  assert.equal(message, "İşlem tamamlanamadı. Belge kaydedilemedi. Önceki kayıt korundu.");
  assert.equal(readFileSync(path, "utf8"), bytes);
  await screenshot(driver, "editor-store-failed.png");
});

/** About 28,000 units of Turkish paragraphs: the editor keeps a text run this long in pieces of 4,096. */
function longTurkishParagraphs(): string[] {
  const words = ["ağaç", "çiçek", "göğüs", "ışık", "İstanbul", "şehir", "ölçü", "üzüm", "yoğurt", "kâğıt", "değil", "sözcük"];
  return Array.from({ length: 80 }, (_, p) => Array.from({ length: 60 }, (_, w) => words[(p * 7 + w * 5) % words.length]).join(" ") + ".");
}

/** The text the screen shows: the editor's paragraphs, each with its line break. */
const screenText = (driver: WebDriver) =>
  script<string>(driver, 'return [...document.querySelectorAll(".ql-editor > *")].map((line) => line.textContent + "\\n").join("")');

function storedText(home: string): string {
  const stored = storedWorkspace(home);
  return stored.documents.find((doc) => doc.id === stored.activeId)!.delta.ops.map((op) => op.insert).join("");
}

/** Puts the caret at `index` of the document's text, given as its paragraphs. */
async function placeCaret(driver: WebDriver, paragraphs: readonly string[], index: number): Promise<void> {
  let line = 0;
  let start = 0;
  while (start + paragraphs[line]!.length < index) {
    start += paragraphs[line]!.length + 1;
    line += 1;
  }
  await script(
    driver,
    `const editor = document.querySelector(".ql-editor");
     editor.focus();
     const range = document.createRange();
     range.setStart(editor.children[arguments[0]].firstChild, arguments[1]);
     getSelection().removeAllRanges();
     getSelection().addRange(range);`,
    line,
    index - start,
  );
  // The editor takes the new selection from the browser's selection change event.
  await driver.sleep(200);
}

test("spaces and letters typed into the middle of a long Turkish document are stored as the screen shows them", async () => {
  // The profile folder the program made for the first profile names the one it looks for here.
  const profileName = basename(dirname(profileFile("workspace.json")));
  await session!.close();
  session = undefined;
  const paragraphs = longTurkishParagraphs();
  const original = `${paragraphs.join("\n")}\n`;
  assert.ok(original.length > 8_192);
  const id = "7d3f7a53-8a65-4c44-9d4f-2f7e3a1b9c01";
  const workspace = validateWorkspace({
    version: 1,
    activeId: id,
    documents: [
      {
        id,
        title: "Uzun belge",
        delta: { ops: [{ insert: original }] },
        createdAt: "2026-01-01T00:00:00.000Z",
        updatedAt: "2026-01-01T00:00:00.000Z",
        origin: "created",
        language: "tr",
      },
    ],
  });
  mkdirSync(join(longHome, profileName));
  writeFileSync(join(longHome, profileName, "workspace.json"), JSON.stringify(workspace));

  let driver = await startProgram(longHome);
  assert.equal(await screenText(driver), original);
  // On a piece's edge, and in the middle of a piece further on; the later place first, so that
  // the earlier typing does not move it.
  let expected = original;
  for (const [index, typed, erased] of [
    [14_000, " ş İ  ğü x ", 1],
    [8_192, "  yeni söz ", 0],
  ] as const) {
    await placeCaret(driver, paragraphs, index);
    await driver.actions().sendKeys(typed).perform();
    for (let n = 0; n < erased; n += 1) await driver.actions().sendKeys(Key.BACK_SPACE).perform();
    expected = expected.slice(0, index) + typed.slice(0, typed.length - erased) + expected.slice(index);
  }
  await waitForStatus(driver, SAVED);
  const shown = await screenText(driver);
  // The browser writes a space typed next to another as a no-break space.
  assert.equal(shown.replace(/\u00a0/g, " "), expected);
  assert.equal(storedText(longHome), shown);

  await closeThroughWindow(driver);
  driver = await startProgram(longHome);
  assert.equal(await screenText(driver), shown);
  assert.equal(storedText(longHome), shown);
});

/** Writes a workspace of `documents`, the first one active, into the profile folder of `home`. */
function seedWorkspace(home: string, documents: Record<string, unknown>[]): void {
  const profileName = basename(dirname(profileFile("workspace.json")));
  mkdirSync(join(home, profileName), { recursive: true });
  writeFileSync(join(home, profileName, "workspace.json"), JSON.stringify(workspaceOf(documents)));
}

/** Where the window shows the caret: in the document's text, in another control, or nowhere. */
const focusedControl = (driver: WebDriver) =>
  script<string>(driver, 'const focused = document.activeElement; return focused === document.body ? "" : focused.id || focused.className');

/** Whether the document's title stands in view, the page scrolled to its top. */
const titleInView = (driver: WebDriver) =>
  script<boolean>(
    driver,
    `const box = document.getElementById("document-title").getBoundingClientRect();
     const view = document.getElementById("page-scroll").getBoundingClientRect();
     return document.getElementById("page-scroll").scrollTop === 0 && box.top >= view.top && box.bottom <= view.bottom`,
  );

test("keys typed as soon as the program has started go into the document's start, at the first start and the next", async () => {
  await session?.close();
  session = undefined;
  let driver = await startProgram(startHome);
  // A fresh profile stores its welcome document first; the writer types once the caret shows.
  await driver.wait(async () => (await focusedControl(driver)) === "ql-editor", 10_000, "the caret in the document");
  await driver.actions().sendKeys("Önce bu ").perform();
  assert.ok((await editorText(driver)).startsWith(`Önce bu ${WELCOME_START}`), await editorText(driver));
  assert.equal(await titleInView(driver), true, "the title stays in view");
  await waitForStatus(driver, SAVED);
  await screenshot(driver, "editor-typed-at-start.png");

  await closeThroughWindow(driver);
  driver = await startProgram(startHome);
  await driver.actions().sendKeys("Sonra şu ").perform();
  assert.ok((await editorText(driver)).startsWith(`Sonra şu Önce bu ${WELCOME_START}`), await editorText(driver));
  assert.equal(await titleInView(driver), true, "the title stays in view");
  await closeThroughWindow(driver);
});

test("a focus the writer gives another control while the page loads stays there", async () => {
  await session?.close();
  session = await openSession(program!, { XDG_CONFIG_HOME: startHome, PENWISE_E2E_HOLD_LOAD: "1" });
  const driver = session.driver;
  await driver.wait(async () => (await script<string>(driver, "return document.readyState")) === "complete", 20_000);
  assert.equal(await script<boolean>(driver, 'return document.body.classList.contains("is-loading")'), true, "the page still loads");
  await driver.actions().sendKeys(Key.TAB).perform();
  const chosen = await focusedControl(driver);
  assert.notEqual(chosen, "", "the Tab key gave a control the focus");
  assert.equal(await command<boolean>(driver, "e2e_release_load"), true);
  await waitForLoaded(driver);
  const text = await editorText(driver);
  await driver.actions().sendKeys("xyz").perform();
  assert.equal(await focusedControl(driver), chosen);
  assert.equal(await editorText(driver), text, "the keys did not reach the document");
});

test("a document the writer picks in the list with the mouse takes the keys typed next at its start, its title in view", async () => {
  await session?.close();
  session = undefined;
  const first = "6c1d7f8a-4e3b-4d2c-8f9a-1b2c3d4e5f01";
  const picked = "6c1d7f8a-4e3b-4d2c-8f9a-1b2c3d4e5f02";
  seedWorkspace(listHome, [
    documentRecord({ id: first, title: "Birinci belge", delta: { ops: [{ insert: "Birinci belgenin metni.\n" }] } }),
    documentRecord({ id: picked, title: "Seçilen belge", delta: { ops: [{ insert: "Seçilen belgenin metni.\n" }] } }),
  ]);
  const driver = await startProgram(listHome);
  const [left, top, right, bottom] = await script<number[]>(
    driver,
    "const r = document.querySelector(`.document-item[data-document-id=\"${arguments[0]}\"]`).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];",
    picked,
  );
  const offset = await windowCalls(() => driver).screenOffset();
  execFileSync("xdotool", ["mousemove", String(Math.round((left! + right!) / 2 + offset.x)), String(Math.round((top! + bottom!) / 2 + offset.y)), "click", "1"]);
  await driver.wait(async () => (await editorText(driver)).startsWith("Seçilen belgenin"), 10_000, "the picked document shown");
  execFileSync("xdotool", ["type", "--delay", "20", "Listeden secildi "]);
  await waitFor("the keys stored in the picked document", () => {
    const stored = storedWorkspace(listHome);
    const text = stored.documents.find((doc) => doc.id === picked)!.delta.ops.map((op) => op.insert).join("");
    return stored.activeId === picked && text.replace(/\u00a0/g, " ") === "Listeden secildi Seçilen belgenin metni.\n";
  });
  assert.equal(await titleInView(driver), true, "the title stays in view");
  assert.deepEqual(storedWorkspace(listHome).documents.find((doc) => doc.id === first)!.delta.ops, [{ insert: "Birinci belgenin metni.\n" }]);
  await screenshot(driver, "editor-typed-after-list-pick.png");
});

test("the size and font pickers show the format where the writer clicks, and nothing of the document shown before", async () => {
  await session?.close();
  session = undefined;
  const word = "5b0c6f7e-3d2a-4c1b-9e8f-0a1b2c3d4e01";
  const plain = "5b0c6f7e-3d2a-4c1b-9e8f-0a1b2c3d4e02";
  seedWorkspace(formatsHome, [
    documentRecord({
      id: word,
      title: "Word'den",
      delta: { ops: [{ insert: "Büyük başlık", attributes: { size: "large", font: "serif" } }, { insert: "\nDüz paragraf\n" }] },
    }),
    documentRecord({ id: plain, title: "Düz belge", delta: { ops: [{ insert: "Sade metin\n" }] } }),
  ]);
  const driver = await startProgram(formatsHome);
  /** What the pickers' labels show on the screen. */
  const shown = () =>
    script<string[]>(
      driver,
      `return ["ql-font", "ql-size"].map((name) =>
         getComputedStyle(document.querySelector("#toolbar .ql-picker." + name + " .ql-picker-label"), "::before").content)`,
    );
  /**
   * A click, and a wait for the pickers to show `expected`: the editor reads the new caret from the
   * browser's selection change, a moment later. Without `expected` the pickers are not to change,
   * and the moment is waited out.
   */
  const click = async (css: string, expected?: readonly string[]) => {
    await driver.findElement({ css }).click();
    if (expected === undefined) await driver.sleep(300);
    else await driver.wait(async () => isDeepStrictEqual(await shown(), expected), 10_000).catch(() => undefined);
  };
  const heading = ".ql-editor .ql-size-large";
  const paragraph = ".ql-editor > p:nth-child(2)";
  for (const [css, expected] of [
    [heading, ['"Serif"', '"Büyük"']],
    [paragraph, ['"Varsayılan"', '"Normal"']],
    [heading, ['"Serif"', '"Büyük"']],
  ] as const) {
    await click(css, expected);
    assert.deepEqual(await shown(), expected, css);
  }
  await click(paragraph, ['"Varsayılan"', '"Normal"']);
  await screenshot(driver, "editor-pickers-plain-text.png");
  await driver.actions().sendKeys(Key.END, " yeni").perform();
  await waitForStatus(driver, SAVED);
  const typed = storedWorkspace(formatsHome).documents[0]!.delta.ops.find((op) => op.insert.includes("yeni"));
  assert.deepEqual(Object.keys(typed ?? {}), ["insert"], "the typed text is stored without a size or font");

  await click(heading, ['"Serif"', '"Büyük"']);
  const entries = await driver.findElements({ css: "#document-list .document-item" });
  await entries[1]!.click();
  await driver.wait(async () => (await editorText(driver)).startsWith("Sade metin"), 10_000);
  assert.deepEqual(await shown(), ['"Varsayılan"', '"Normal"'], "after the switch");
  await click(".ql-editor > p");
  assert.deepEqual(await shown(), ['"Varsayılan"', '"Normal"'], "in the other document's text");
});

test("after a choice or Escape in a drop-down the keys typed next go into the document at its caret, never into the drop-down", async () => {
  await session?.close();
  session = undefined;
  const calls = join(dropDownHome, "calls");
  seedWorkspace(dropDownHome, [documentRecord({ title: "Açılır listeler", language: "tr", delta: { ops: [{ insert: "Belgenin metni.\n" }] } })]);
  session = await openSession(program!, { XDG_CONFIG_HOME: dropDownHome, PENWISE_E2E_CALLS: calls });
  const driver = session.driver;
  await waitForLoaded(driver);
  await driver.wait(async () => (await focusedControl(driver)) === "ql-editor", 10_000, "the caret in the document");
  execFileSync("xdotool", ["key", "ctrl+End"]);
  const hand = windowCalls(() => driver);
  /** What a drop-down or picker shows: its value, or the value of the picker's chosen item. */
  const shown = (css: string) =>
    script<string>(
      driver,
      `const control = document.querySelector(arguments[0]);
       return control instanceof HTMLSelectElement ? control.value : control.querySelector(".ql-picker-label").dataset.value ?? ""`,
      css,
    );
  /** The text language the document is shown in, and the kind of paragraph the caret is in. */
  const language = () => script<string>(driver, 'return document.querySelector(".ql-editor").lang');
  const paragraph = () => script<string>(driver, 'return document.querySelector(".ql-editor").lastElementChild.tagName');
  /** The exports the page asked the back end for: each opens a save dialog. */
  const exports = () => readFileSync(calls, "utf8").split("\n").filter((call) => /^(save_|output_|copy_rich)/.test(call)).length;
  const messageBarShown = () => script<boolean>(driver, 'return !document.getElementById("message-bar").hidden');
  const pointAt = async (css: string) => {
    const offset = await hand.screenOffset();
    const [x, y] = await script<number[]>(driver, "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [(r.left + r.right) / 2, (r.top + r.bottom) / 2];", css);
    execFileSync("xdotool", ["mousemove", String(Math.round(x! + offset.x)), String(Math.round(y! + offset.y)), "click", "1"]);
  };
  /**
   * How the writer reaches the drop-down: its list opened with the pointer, the list of one of the
   * toolbar's pickers opened with the pointer, or the keys moved onto it with Tab from the control
   * before it.
   */
  type Reach = { list: string } | { picker: string } | { tab: string; from: string };
  const control = (reach: Reach) => ("list" in reach ? `#${reach.list}` : "picker" in reach ? `#toolbar .ql-picker.${reach.picker}` : `#${reach.tab}`);
  async function open(reach: Reach): Promise<void> {
    if ("list" in reach) return hand.openList(reach.list);
    if ("picker" in reach) {
      await pointAt(`${control(reach)} .ql-picker-label`);
      await waitFor(`the list of ${reach.picker} open`, () => script<boolean>(driver, 'return document.querySelector(arguments[0]).classList.contains("ql-expanded")', control(reach)));
      return;
    }
    await script(driver, "document.querySelector(arguments[0]).focus()", reach.from);
    execFileSync("xdotool", ["key", "Tab"]);
    await waitFor(`the keys on ${reach.tab}`, async () => (await focusedControl(driver)) === reach.tab);
  }
  interface Case {
    name: string;
    reach: Reach;
    /** Keys pressed first that are to choose nothing, and the option the drop-down shows after them. */
    moves?: { keys: string[]; shown: string };
    keys: string[];
    /** Where the pointer clicks after the keys. */
    beside?: string;
    typed: string;
    chosen: string;
    language: string;
    paragraph?: string;
    exported?: true;
  }
  const languageList = { list: "document-language" };
  const exportList = { list: "export-format" };
  const languageByTab = { tab: "document-language", from: "#toolbar .ql-clean" };
  const exportByTab = { tab: "export-format", from: "#save-document" };
  // Each drop-down would take the typed letters as a choice: "ali" picks a language, "pdf" a PDF
  // export again; a picker would keep them.
  const cases: Case[] = [
    { name: "a language chosen in Metin dili", reach: languageList, keys: ["Down", "Return"], typed: "ali", chosen: "en", language: "en" },
    { name: "Escape in the list of Metin dili", reach: languageList, keys: ["Escape"], typed: "ali", chosen: "en", language: "en" },
    { name: "Escape in the list of Dışa aktar…", reach: exportList, keys: ["Escape"], typed: "pdf", chosen: "", language: "en" },
    { name: "PDF belgesi (.pdf) chosen in Dışa aktar…, its dialog cancelled", reach: exportList, keys: ["Down", "Down", "Return"], typed: "pdf", chosen: "", language: "en", exported: true },
    { name: "Down and Escape on Dışa aktar… reached with Tab", reach: exportByTab, moves: { keys: ["Down"], shown: "docx" }, keys: ["Escape"], typed: "pdf", chosen: "", language: "en" },
    { name: "arrows and Return on Metin dili reached with Tab", reach: languageByTab, moves: { keys: ["Down", "Down"], shown: "de" }, keys: ["Return"], typed: "ali", chosen: "de", language: "de" },
    { name: "an arrow and Escape on Metin dili reached with Tab", reach: languageByTab, moves: { keys: ["Up"], shown: "nl" }, keys: ["Escape"], typed: "ali", chosen: "de", language: "de" },
    { name: "Escape in the paragraph picker", reach: { picker: "ql-header" }, keys: ["Escape"], typed: "qwe", chosen: "", language: "de", paragraph: "P" },
    { name: "Escape in the font picker", reach: { picker: "ql-font" }, keys: ["Escape"], typed: "qwe", chosen: "", language: "de" },
    { name: "Escape in the size picker", reach: { picker: "ql-size" }, keys: ["Escape"], typed: "qwe", chosen: "", language: "de" },
    { name: "a click beside the paragraph picker", reach: { picker: "ql-header" }, keys: [], beside: "#page-ruler", typed: "qwe", chosen: "", language: "de", paragraph: "P" },
    { name: "Down, Down and Return in the paragraph picker", reach: { picker: "ql-header" }, keys: ["Down", "Down", "Return"], typed: "qwe", chosen: "2", language: "de", paragraph: "H2" },
  ];
  let text = "Belgenin metni.";
  for (const { name, reach, moves, keys, beside, typed, chosen, language: shownLanguage, paragraph: kind, exported } of cases) {
    const asked = exports();
    const languageBefore = await language();
    if (exported) await hand.command("e2e_choose", { location: null });
    await open(reach);
    if (moves !== undefined) {
      execFileSync("xdotool", ["key", ...moves.keys]);
      await waitFor(`${name}: the option moved to shown`, async () => (await shown(control(reach))) === moves.shown);
      assert.equal(await focusedControl(driver), control(reach).slice(1), `${name}: the keys stay on the drop-down`);
      assert.equal(await language(), languageBefore, `${name}: no language chosen`);
      assert.equal(exports(), asked, `${name}: no export started`);
    }
    if ("list" in reach) await hand.keysInList(...keys);
    else if (keys.length > 0) execFileSync("xdotool", ["key", ...keys]);
    if (beside !== undefined) await pointAt(beside);
    if (exported) {
      // The export shows its first step at once and nothing once its dialog is cancelled.
      await waitFor(`${name}: the export asked for`, () => exports() === asked + 1);
      await waitFor(`${name}: the export over`, async () => !(await messageBarShown()));
    }
    execFileSync("xdotool", ["type", "--delay", "20", typed]);
    text += typed;
    await waitFor(`${name}: "${typed}" in the document`, async () => (await editorText(driver)).trimEnd() === text, 10_000).catch(async () => {
      assert.fail(`${name}: the document holds "${(await editorText(driver)).trimEnd()}", the drop-down ${await shown(control(reach))}`);
    });
    assert.equal(await shown(control(reach)), chosen, name);
    assert.equal(await focusedControl(driver), "ql-editor", name);
    assert.equal(await language(), shownLanguage, name);
    if (kind !== undefined) assert.equal(await paragraph(), kind, name);
  }
  assert.equal(exports(), 1, "the typed letters opened no dialog");
  await screenshot(driver, "editor-keys-after-drop-downs.png");
});

/** The leftmost and rightmost columns in `box` (window pixels) of a screenshot that hold ink: pixels darker than the paper. */
function inkColumns(file: string, box: { left: number; top: number; right: number; bottom: number }): [number, number] | undefined {
  const code = `import sys
from PIL import Image
shot = Image.open(sys.argv[1]).convert("L").crop(tuple(int(n) for n in sys.argv[2:6]))
columns = [x for x in range(shot.width) if any(shot.getpixel((x, y)) < 160 for y in range(shot.height))]
print(f"{columns[0]} {columns[-1] + 1}" if columns else "")`;
  const args = [file, ...[box.left, box.top, box.right, box.bottom].map((n) => String(Math.round(n)))];
  const found = execFileSync("/usr/bin/python3", ["-c", code, ...args], { encoding: "utf8" }).trim();
  if (found === "") return undefined;
  const [from, to] = found.split(" ").map(Number);
  return [box.left + from!, box.left + to!];
}

test("each list marker, however wide, stands clear of its item's text and inside the text's column, on the text's side", async () => {
  await session?.close();
  session = undefined;
  const id = "5b0c6f7e-3d2a-4c1b-9e8f-0a1b2c3d4e21";
  seedWorkspace(markersHome, [documentRecord({ id, title: "Liste işaretleri", delta: { ops: listMarkerOps() } })]);
  const driver = await startProgram(markersHome);
  await driver.wait(async () => (await script<string>(driver, 'return [...document.querySelectorAll(".ql-editor li")].at(-1)?.textContent')) === LONG_RTL_TEXT, 20_000);
  await script(driver, "document.activeElement.blur()");
  for (const [at, name] of [["1000", "numbers"], ["11", "levels"], ["last", "right-to-left"]]) {
    await script(driver, `[...document.querySelectorAll(".ql-editor li")].at(arguments[0] === "last" ? -1 : Number(arguments[0]))
      .scrollIntoView({ block: "center", behavior: "instant" })`, at);
    await screenshot(driver, `editor-list-markers-${name}.png`);
  }
  // Only the markers drawn: the items' text takes its room but shows no ink, and no caret shows.
  await script(driver, `const style = document.createElement("style");
    style.textContent = ".ql-editor li { color: transparent !important } .ql-editor li > .ql-ui { color: #000 !important }";
    document.head.append(style);`);

  interface Box {
    left: number;
    right: number;
    top: number;
    bottom: number;
  }
  interface Placed {
    /** Window pixels per CSS pixel. */
    scale: number;
    em: number;
    /** The item's text, line by line from the top: each line's boxes joined. */
    rows: Box[];
    column: { left: number; right: number };
    paper: { left: number; right: number };
  }
  const placed = new Map<string, Placed>();
  const faults: string[] = [];
  for (const item of MARKED_ITEMS) {
    const where = await script<Placed | null>(
      driver,
      `const item = [...document.querySelectorAll(".ql-editor li")].find((li) => li.textContent === arguments[0]);
       if (!item) return null;
       item.scrollIntoView({ block: "center", behavior: "instant" });
       const range = document.createRange();
       range.selectNodeContents(item);
       range.setStartAfter(item.querySelector(".ql-ui"));
       const rows = [];
       for (const rect of [...range.getClientRects()].filter((rect) => rect.width > 0).sort((a, b) => a.top - b.top)) {
         const row = rows.at(-1);
         if (row && rect.top < row.bottom - 2) Object.assign(row, { left: Math.min(row.left, rect.left), right: Math.max(row.right, rect.right) });
         else rows.push({ left: rect.left, right: rect.right, top: rect.top, bottom: rect.bottom });
       }
       const editor = document.querySelector(".ql-editor").getBoundingClientRect();
       const paper = document.querySelector(".page").getBoundingClientRect();
       return { scale: devicePixelRatio, em: parseFloat(getComputedStyle(item).fontSize), rows,
         column: { left: editor.left, right: editor.right }, paper: { left: paper.left, right: paper.right } };`,
      item.text,
    );
    if (where === null || where.rows.length === 0) {
      faults.push(`${item.name}: no item "${item.text}"`);
      continue;
    }
    placed.set(item.name, where);
    const file = join(out!, `editor-list-marker-${placed.size}.png`);
    writeFileSync(file, await driver.takeScreenshot(), "base64");
    const { scale, em, rows: [first], column, paper } = where;
    const ink = inkColumns(file, { left: paper.left * scale, top: first!.top * scale, right: paper.right * scale, bottom: first!.bottom * scale });
    if (ink === undefined) {
      faults.push(`${item.name}: no marker drawn`);
      continue;
    }
    const [inkLeft, inkRight] = ink.map((x) => x / scale) as [number, number];
    const gap = item.side === "left" ? first!.left - inkRight : inkLeft - first!.right;
    // Clear of the text by a fifth of the text's size at least, and within an indent step of it.
    if (!(gap >= 0.2 * em && gap < 3 * em)) faults.push(`${item.name}: ${(gap / em).toFixed(2)} em between the marker and its text`);
    if (inkLeft < column.left - 0.5 || inkRight > column.right + 0.5) {
      faults.push(`${item.name}: the marker at ${inkLeft}–${inkRight} px, outside the text's column ${column.left}–${column.right} px`);
    }
  }
  const main = placed.get("a right-to-left item");
  const sub = placed.get("a right-to-left sub-item");
  if (main && sub) {
    const inset = (main.rows[0]!.right - sub.rows[0]!.right) / main.em;
    if (Math.abs(inset - 3) > 0.05) faults.push(`a right-to-left sub-item ends ${inset.toFixed(2)} em left of its parent's end, not 3 em`);
  }
  const long = placed.get("a long right-to-left item");
  if (long) {
    const [first, second] = long.rows;
    if (second === undefined) faults.push("a long right-to-left item takes one line");
    else if (Math.abs(second.right - first!.right) > 0.5) {
      faults.push(`a long right-to-left item's second line ends at ${second.right} px, its first at ${first!.right} px`);
    }
  }
  assert.deepEqual(faults, []);
});
