// The document commands in the real program's window on a fresh profile, with the user's hand in
// the file panels scripted by the test build: new, save as, save to the bound file, text export,
// opening a saved file again, the 100-document limit, find and replace under Turkish case rules,
// and the rescue save of a document whose workspace can no longer be stored.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, type WebDriver } from "selenium-webdriver";

import { openSession, type Session } from "./driver.ts";
import { windowCalls } from "./window-calls.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const configHome = mkdtempSync(join(tmpdir(), "penwise-commands-"));
const files = mkdtempSync(join(tmpdir(), "penwise-files-"));
const SAVED = "Bu bilgisayara kaydedildi";

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  session = await openSession(program!, { XDG_CONFIG_HOME: configHome });
  driver = session.driver;
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 20_000);
  await waitForStatus(SAVED);
});

after(async () => {
  await session?.close();
  rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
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
const editorText = () => script<string>('return document.querySelector(".ql-editor").innerText');
const documentCount = async () => Number(await text("document-count"));

async function waitForStatus(status: string): Promise<void> {
  await driver.wait(async () => (await text("save-status-text")) === status, 10_000, `status ${status}`);
}

async function waitForMessage(message: string): Promise<void> {
  await driver.wait(async () => (await text("message-text")) === message, 10_000, `message ${message}`);
}

async function click(id: string): Promise<void> {
  await script("document.getElementById(arguments[0]).click()", id);
}

async function typeAtEnd(typed: string): Promise<void> {
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  await driver.actions().sendKeys(typed).perform();
}

/** Chooses an export format with the panel's answer scripted to `location`. */
async function exportAs(format: string, location: string): Promise<void> {
  await command("e2e_choose", { location });
  await windowCalls(() => driver).chooseExport(format);
}

function profileFile(name: string): string {
  const [profile] = readdirSync(configHome);
  return join(configHome, profile!, name);
}

test("new, save as, save to the bound file, export text and web page, open again", async () => {
  await click("new-document");
  await driver.wait(async () => (await documentCount()) === 2, 5_000);
  await typeAtEnd("IŞIK ılık bir ışık");
  await waitForStatus(SAVED);

  const penw = join(files, "x.penw");
  await command("e2e_choose", { location: penw });
  await click("save-document");
  await waitForMessage("x.penw dosyası kaydedildi.");
  assert.ok(readFileSync(penw, "utf8").includes("IŞIK ılık bir ışık"));

  await typeAtEnd(" daha");
  await waitForStatus(SAVED);
  await script('document.getElementById("message-bar").hidden = true');
  await click("save-document");
  await driver.wait(async () => (await script<boolean>('return !document.getElementById("message-bar").hidden')) === true, 5_000);
  assert.equal(await text("message-text"), "x.penw dosyası kaydedildi.");
  assert.ok(readFileSync(penw, "utf8").includes("IŞIK ılık bir ışık daha"));
  assert.ok(existsSync(`${penw}.previous`) || existsSync(join(files, "x.penw.previous")));

  const txt = join(files, "x.txt");
  await exportAs("txt", txt);
  await waitForMessage("x.txt dosyası kaydedildi.");
  assert.ok(readFileSync(txt, "utf8").startsWith("IŞIK ılık bir ışık daha"));
  assert.equal(await script<string>('return document.getElementById("export-format").value'), "");

  const html = join(files, "x.html");
  await exportAs("html", html);
  await waitForMessage("x.html dosyası kaydedildi.");
  const page = readFileSync(html, "utf8");
  assert.match(page, /^<!doctype html>/i);
  assert.ok(page.includes("IŞIK ılık bir ışık daha"));

  await command("e2e_choose", { location: penw });
  await click("open-document");
  await driver.wait(async () => (await documentCount()) === 3, 5_000);
  assert.ok((await editorText()).startsWith("IŞIK ılık bir ışık daha"));
  await waitForStatus(SAVED);
});

test("find with Turkish case folding and replace all, undone in one step", async () => {
  const original = await editorText();
  await click("find-toggle");
  await driver.findElement({ id: "find-query" }).sendKeys("ı");
  await driver.wait(async () => (await text("find-count")) === "1 / 6", 5_000);
  await driver.findElement({ id: "replace-query" }).sendKeys("u");
  await click("replace-all");
  await waitForMessage("6 eşleşme değiştirildi. Geri al ile tek adımda geri getirebilirsin.");
  assert.ok((await editorText()).startsWith("uŞuK uluk bir uşuk daha"));
  await click("undo");
  assert.equal(await editorText(), original);
  await click("find-close");
});

test("after a real click opens a document, the keys go in at its start; a cancelled panel gives the keys back to the text", async () => {
  const opened = join(files, "odak.txt");
  writeFileSync(opened, "açılan metnin satırı\n".repeat(300));
  const count = await documentCount();
  await command("e2e_choose", { location: opened });
  await driver.findElement({ id: "open-document" }).click();
  await driver.wait(async () => (await documentCount()) === count + 1, 5_000);
  await driver.actions().sendKeys("Önce ").perform();
  await driver.wait(async () => (await editorText()).startsWith("Önce açılan metnin satırı"), 5_000, "the keys at the opened text's start");
  assert.equal(await script<number>('return document.getElementById("page-scroll").scrollTop'), 0);

  await command("e2e_choose", { location: null });
  await driver.findElement({ id: "open-document" }).click();
  await driver.wait(async () => await script<boolean>('return document.activeElement.classList.contains("ql-editor")'), 5_000, "the keys back in the text");
  assert.equal(await documentCount(), count + 1);
  await waitForStatus(SAVED);
});

test("the 101st document is refused", async () => {
  const made = await driver.executeAsyncScript<number>(`
    const done = arguments[arguments.length - 1];
    const count = () => Number(document.getElementById("document-count").textContent);
    (async () => {
      while (count() < 100) {
        const before = count();
        document.getElementById("new-document").click();
        while (count() === before) await new Promise((resolve) => setTimeout(resolve, 5));
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
      done(count());
    })();`);
  assert.equal(made, 100);
  await driver.wait(async () => !(await script<boolean>('return document.getElementById("new-document").disabled')), 1_000);
  await new Promise((resolve) => setTimeout(resolve, 100));
  await click("new-document");
  await waitForMessage("Bu ilk sürümde en fazla 100 belge saklanabilir. Mevcut belgelerinden birini kullanabilirsin.");
  assert.equal(await documentCount(), 100);
  await waitForStatus(SAVED);
});

test("a document whose workspace cannot be stored is still saved to a file", async () => {
  const workspace = profileFile("workspace.json");
  const edited = readFileSync(workspace, "utf8").replace('"title":""', '"title":"Dışarıda"');
  writeFileSync(workspace, edited);
  await typeAtEnd("Kurtarılacak metin");
  await waitForStatus("Kaydedilemedi");
  const rescue = join(files, "kurtarma.penw");
  await command("e2e_choose", { location: rescue });
  await click("save-document");
  await waitForMessage("kurtarma.penw dosyası kaydedildi. İşlem tamamlanamadı. Belge kaydedilemedi. Önceki kayıt korundu.");
  assert.ok(readFileSync(rescue, "utf8").includes("Kurtarılacak metin"));
  assert.equal(readFileSync(workspace, "utf8"), edited);
});
