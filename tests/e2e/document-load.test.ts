// Long documents in the real program's window, with the user's hand in the file panel scripted by
// the test build: a workspace that holds a document of 200,000 lines, stored before documents had
// a limit of lines, still starts, shows all of it, takes typing and stores it; a text file of
// 50,000 lines opens shown and editable; a file of 50,001 lines and a paste that would give the
// document one line too many are refused with their sentence, and nothing changes; a real paste of
// 20,000 lines into a new document, as text or as the markup of as many paragraphs, is shown,
// stored and undone in one step, and one of 50,001 lines or paragraphs is refused.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, type WebDriver } from "selenium-webdriver";

import { validateWorkspace } from "../../web/src/model/document-codec.ts";
import { TOO_MANY_LINES } from "../../web/src/renderer/editing-session.ts";
import { documentRecord, workspaceOf } from "../../web/tests/support/document-fixtures.ts";
import { serveClipboard } from "./clipboard.ts";
import { openSession, type Session } from "./driver.ts";
import { Profile, waitForWork } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";
import { activeOps, activeText } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const REFUSED = TOO_MANY_LINES;
const linesOf = (count: number) => Array.from({ length: count }, (_, line) => `${line} ok\n`).join("");
const paragraphsOf = (count: number) => Array.from({ length: count }, (_, line) => `<p>${line} ok</p>`).join("");
const STORED = linesOf(200_000);

const profile = new Profile("document-load");
const files = join(profile.root, "files");

let session: Session | undefined;
let driver: WebDriver;
let pid: number | undefined;

// The processor time of the heaviest step below, a start on 200,000 lines and its store, several
// times what it takes on a quiet machine: each wait has that much of the program's work for room.
const STEP_WORK_MS = 120_000;
async function waitFor(what: string, condition: () => boolean | Promise<boolean>): Promise<void> {
  if (await condition()) return;
  await waitForWork(what, (pid ??= session!.browserPid()), condition, STEP_WORK_MS);
}

before(async () => {
  mkdirSync(files);
  mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
  const stored = workspaceOf([
    documentRecord({ id: "uzun", title: "Uzun liste", delta: { ops: [{ insert: STORED }] } }),
    documentRecord({ id: "kisa", title: "Kısa not" }),
  ]);
  writeFileSync(profile.path("workspace.json"), JSON.stringify(validateWorkspace(stored)));
  session = await openSession(program!, { ...profile.env, TMPDIR: profile.root });
  driver = session.driver;
  await driver.manage().setTimeouts({ script: 120_000 });
});

after(async () => {
  await session?.close();
  profile.remove();
});

const { script, command, text, click, shown } = windowCalls(() => driver);
const documentCount = async () => Number(await text("document-count"));
const shownLines = () => script<number>('return document.querySelector(".ql-editor").children.length');
const storedText = () => activeText(readFileSync(profile.path("workspace.json"), "utf8"));
const firstLine = () => script<string>('return document.querySelector(".ql-editor").firstElementChild.textContent');

async function waitForMessage(expected: string): Promise<void> {
  let shown = "";
  await waitFor(`the message "${expected}"`, async () => (shown = await text("message-text")) === expected).catch(() => {
    assert.fail(`the message bar shows "${shown}", not "${expected}"`);
  });
}

async function clearMessage(): Promise<void> {
  await script('document.getElementById("message-bar").hidden = true; document.getElementById("message-text").textContent = ""');
}

/** Puts the caret at the start of the document and types `keys`. */
async function typeAtStart(...keys: string[]): Promise<void> {
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys(...keys).perform();
}

test("a workspace holding a document of 200,000 lines starts, shows all of it, takes typing and keeps it", async () => {
  await waitFor("the start", async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true);
  assert.equal(await shownLines(), 200_000);
  assert.equal(await script<boolean>('return document.querySelector(".ql-editor").isContentEditable'), true);
  await waitFor("the workspace stored", async () => (await text("save-status-text")) === "Bu bilgisayara kaydedildi");
  assert.equal(storedText(), STORED);

  await typeAtStart("x");
  await waitFor("the typed letter", async () => (await firstLine()) === "x0 ok");
  await waitFor("the letter stored", () => storedText() === `x${STORED}`);
  // A new line would take it further past the limit.
  await clearMessage();
  await driver.actions().sendKeys(Key.ENTER).perform();
  await waitForMessage(REFUSED);
  assert.equal(await shownLines(), 200_000);
  assert.equal(await firstLine(), "x0 ok");
  await typeAtStart(Key.DELETE);
  await waitFor("the letter deleted and stored", () => storedText() === STORED);
});

test("a text file of 50,000 lines opens shown and editable; one of 50,001 is refused and nothing changes", async () => {
  writeFileSync(join(files, "elli-bin.txt"), linesOf(50_000));
  writeFileSync(join(files, "bir-fazla.txt"), linesOf(50_001));
  await command("e2e_choose", { location: join(files, "elli-bin.txt") });
  await click("open-document");
  await waitFor("the opened document", async () => (await documentCount()) === 3 && (await shownLines()) === 50_000);
  await typeAtStart("y");
  await waitFor("the typed letter", async () => (await firstLine()) === "y0 ok");
  await waitFor("the opened document stored", async () => (await text("save-status-text")) === "Bu bilgisayara kaydedildi");
  const stored = readFileSync(profile.path("workspace.json"), "utf8");

  await clearMessage();
  await command("e2e_choose", { location: join(files, "bir-fazla.txt") });
  await click("open-document");
  await waitForMessage(REFUSED);
  assert.equal(await documentCount(), 3);
  assert.equal(await script<string>('return document.getElementById("document-title").value'), "elli-bin");
  assert.equal(await shownLines(), 50_000);
  assert.equal(readFileSync(profile.path("workspace.json"), "utf8"), stored);
});

test("a paste that would give the document one line too many is refused and nothing changes", async () => {
  const stored = readFileSync(profile.path("workspace.json"), "utf8");
  // The clipboard's owner serves the text until it is stopped.
  const owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-i"], { stdio: ["pipe", "ignore", "ignore"] });
  owner.stdin.end("fazla\n");
  try {
    await clearMessage();
    await typeAtStart();
    await driver.actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
    await waitForMessage(REFUSED);
  } finally {
    owner.kill();
  }
  assert.equal(await shownLines(), 50_000);
  assert.equal(await firstLine(), "y0 ok");
  assert.equal(readFileSync(profile.path("workspace.json"), "utf8"), stored);
  // Typing goes on.
  await typeAtStart("z");
  await waitFor("the typed letter", async () => (await firstLine()) === "zy0 ok");
});

/** Ctrl+V at the start of the document while xclip serves `contents` (as `target`, when named), until the editor or the message bar shows a change. */
async function paste(contents: string, target?: string): Promise<void> {
  const owner = await serveClipboard(contents, target);
  try {
    await clearMessage();
    await typeAtStart();
    await driver.actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
    await waitFor("the paste taken", async () => (await shownLines()) !== 1 || (await shown("message-bar")));
  } finally {
    owner.kill();
  }
}

test("a real paste of 20,000 lines is shown, stored and undone in one step; one of 50,001 lines is refused", async () => {
  await click("new-document");
  await waitFor("the new document", async () => (await documentCount()) === 4 && (await shownLines()) === 1);
  const pasted = linesOf(20_000);
  await paste(pasted);
  assert.equal(await shownLines(), 20_001);
  assert.equal(await script<string>('return document.querySelector(".ql-editor").lastElementChild.previousElementSibling.textContent'), "19999 ok");
  await waitFor("the paste stored", () => storedText() === `${pasted}\n`);

  await click("undo");
  await waitFor("the paste undone", async () => (await shownLines()) === 1);
  assert.equal(await script<boolean>('return document.getElementById("undo").disabled'), true, "the paste was more than one undo step");
  await waitFor("the undo stored", () => storedText() === "\n");

  const stored = readFileSync(profile.path("workspace.json"), "utf8");
  await paste(linesOf(50_001));
  await waitForMessage(REFUSED);
  assert.equal(await shownLines(), 1);
  assert.equal(readFileSync(profile.path("workspace.json"), "utf8"), stored);
});

test("a real paste of the markup of 20,000 paragraphs is shown, stored as plain lines and undone in one step; one of 50,001 is refused", async () => {
  assert.equal(await shownLines(), 1);
  await paste(paragraphsOf(20_000), "text/html");
  assert.equal(await shownLines(), 20_000);
  assert.equal(await script<string>('return document.querySelector(".ql-editor").lastElementChild.textContent'), "19999 ok");
  // One run of text in no format: nothing the markup did not give.
  await waitFor("the paste stored", () => storedText() === linesOf(20_000));
  assert.deepEqual(activeOps(readFileSync(profile.path("workspace.json"), "utf8")), [{ insert: linesOf(20_000) }]);

  await click("undo");
  await waitFor("the paste undone", async () => (await shownLines()) === 1);
  assert.equal(await script<boolean>('return document.getElementById("undo").disabled'), true, "the paste was more than one undo step");
  await waitFor("the undo stored", () => storedText() === "\n");

  const stored = readFileSync(profile.path("workspace.json"), "utf8");
  await paste(paragraphsOf(50_001), "text/html");
  await waitForMessage(REFUSED);
  assert.equal(await shownLines(), 1);
  assert.equal(readFileSync(profile.path("workspace.json"), "utf8"), stored);
});
