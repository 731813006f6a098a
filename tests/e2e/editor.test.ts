// The editor in the real program's window, on a fresh profile of its own: the welcome document is
// shown and stored, typing is stored once per pause, text survives closing and starting again,
// and a workspace file changed behind the program is never overwritten.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { Key, type WebDriver } from "selenium-webdriver";

import { alive, openSession, type Session } from "./driver.ts";
import { waitFor } from "./profile.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const configHome = mkdtempSync(join(tmpdir(), "penwise-editor-"));
const SAVED = "Bu bilgisayara kaydedildi";
const WELCOME_START = "Bir düşünceyi yazıya dökmek";

let session: Session | undefined;

after(async () => {
  await session?.close();
  rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
});

async function startProgram(): Promise<WebDriver> {
  session = await openSession(program!, { XDG_CONFIG_HOME: configHome });
  const driver = session.driver;
  await driver.wait(async () => (await script<boolean>(driver, 'return !document.body.classList.contains("is-loading")')) === true, 20_000);
  return driver;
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

function profileFile(name: string): string {
  const [profile] = readdirSync(configHome);
  assert.ok(profile !== undefined, "the program made its profile folder");
  return join(configHome, profile, name);
}

interface StoredWorkspace {
  activeId: string;
  documents: { id: string; title: string; delta: { ops: { insert: string }[] } }[];
}

function storedWorkspace(): StoredWorkspace {
  return JSON.parse(readFileSync(profileFile("workspace.json"), "utf8")) as StoredWorkspace;
}

async function screenshot(driver: WebDriver, name: string): Promise<void> {
  writeFileSync(join(out!, name), Buffer.from(await driver.takeScreenshot(), "base64"));
}

async function closeThroughWindow(driver: WebDriver): Promise<void> {
  const pid = session!.browserPid();
  await command(driver, "e2e_close_window").catch(() => undefined);
  // The program ends once the page has stored everything; the session goes with it.
  await driver.wait(async () => {
    try {
      await driver.getTitle();
      return false;
    } catch {
      return true;
    }
  }, 20_000);
  await session!.close();
  session = undefined;
  // The next start needs the profile's locks, which the program holds until it has ended.
  await waitFor("the closed program to end", () => !alive(pid), 20_000);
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
