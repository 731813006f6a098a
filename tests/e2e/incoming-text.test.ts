// Text that comes into the real program's window from outside: a real paste through the X
// clipboard (xclip serving plain text or markup, Ctrl+V in the editor) leaves no control character
// in the document, in "workspace.json" or in a text export; a text file over the document's two
// million characters is refused with that limit's sentence, a file that cannot be read with the
// generic one, and neither opens.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, type WebDriver } from "selenium-webdriver";

import { openSession, type Session } from "./driver.ts";
import { Profile, waitFor } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";
import { activeText } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const SAVED = "Bu bilgisayara kaydedildi";
// BEL, ESC, VT, FF, DEL, two C1 controls and the two non-characters.
const CONTROLS = "\u0007\u001b\u000b\u000c\u007f\u0085\u009b\ufffe\uffff";
const NOT_IN_A_DOCUMENT = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\ufffe\uffff]/;

const profile = new Profile("incoming-text");
const files = join(profile.root, "files");

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  mkdirSync(files);
  session = await openSession(program!, { ...profile.env, TMPDIR: profile.root });
  driver = session.driver;
  await waitFor("the editor", async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true);
});

after(async () => {
  await session?.close();
  profile.remove();
});

const { script, command, text, click, chooseExport } = windowCalls(() => driver);
const editorText = () => script<string>('return document.querySelector(".ql-editor").innerText');
const documentCount = async () => Number(await text("document-count"));
const storedText = () => activeText(readFileSync(profile.path("workspace.json"), "utf8"));

async function waitForMessage(expected: string): Promise<void> {
  let shown = "";
  await waitFor(`the message "${expected}"`, async () => (shown = await text("message-text")) === expected).catch(() => {
    assert.fail(`the message bar shows "${shown}", not "${expected}"`);
  });
}

async function clearMessage(): Promise<void> {
  await script('document.getElementById("message-bar").hidden = true; document.getElementById("message-text").textContent = ""');
}

/** Ctrl+A and Ctrl+V in the editor while xclip serves `contents` as `target` on the clipboard. */
async function pasteOver(target: string, contents: string): Promise<void> {
  const owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", target, "-i"], { stdio: ["pipe", "ignore", "ignore"] });
  owner.stdin.end(contents);
  try {
    const served = () => spawnSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { encoding: "utf8", timeout: 5_000 }).stdout;
    await waitFor(`xclip serving ${target}`, () => (served() ?? "").split("\n").includes(target));
    await driver.findElement({ css: ".ql-editor" }).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys("a").sendKeys("v").keyUp(Key.CONTROL).perform();
    await waitFor("the pasted text", async () => (await editorText()).includes("son"));
  } finally {
    owner.kill();
  }
}

test("a real paste of plain text or markup leaves no control character in the document, its store or its text export", async () => {
  // Markup turns the VT and FF between the others into one space, as it does any white space.
  const cases = [
    { target: "UTF8_STRING", contents: `baş${CONTROLS}son`, expected: `baş${"\uFFFD".repeat(9)}son` },
    {
      target: "text/html",
      contents: `<meta charset="utf-8"><p>baş<b>${CONTROLS}</b>&#x1b;&#x7;son</p>`,
      expected: `baş\uFFFD\uFFFD ${"\uFFFD".repeat(7)}son`,
    },
  ];
  for (const { target, contents, expected } of cases) {
    await pasteOver(target, contents);
    await waitFor(`the paste of ${target} stored`, async () => (await text("save-status-text")) === SAVED && storedText().includes(expected));
    const shown = await editorText();
    const stored = storedText();
    for (const [where, value] of [["shown", shown], ["stored", stored]] as const) {
      assert.equal(NOT_IN_A_DOCUMENT.exec(value), null, `${target} ${where}: ${JSON.stringify(value)}`);
      assert.ok(value.includes(expected), `${target} ${where}: ${JSON.stringify(value)}`);
    }
    const name = `${target.replace("/", "-")}.txt`;
    const exported = join(files, name);
    await clearMessage();
    await command("e2e_choose", { location: exported });
    await chooseExport("txt");
    await waitForMessage(`${name} dosyası kaydedildi.`);
    assert.equal(NOT_IN_A_DOCUMENT.exec(readFileSync(exported, "utf8")), null, `${target} exported`);
  }
});

test("a text file over two million characters is refused with that limit's sentence, an unreadable one with the generic sentence", async () => {
  const over = "İşlem tamamlanamadı. Belge iki milyon karakter sınırını aşıyor.";
  const cases = [
    { name: "uzun.txt", bytes: Buffer.from("a".repeat(2_000_001)), message: over },
    { name: "uzun.md", bytes: Buffer.from(`${"ş".repeat(1_000_000)}\n`.repeat(2)), message: over },
    { name: "bozuk.txt", bytes: Buffer.from([0x61, 0xff, 0x62]), message: "İşlem tamamlanamadı. Dosya açılamadı. Asıl dosya değiştirilmedi." },
  ];
  const count = await documentCount();
  const stored = readFileSync(profile.path("workspace.json"), "utf8");
  for (const { name, bytes, message } of cases) {
    writeFileSync(join(files, name), bytes);
    await clearMessage();
    await command("e2e_choose", { location: join(files, name) });
    await click("open-document");
    await waitForMessage(message);
    assert.equal(await documentCount(), count, name);
  }
  assert.equal(readFileSync(profile.path("workspace.json"), "utf8"), stored);
});
