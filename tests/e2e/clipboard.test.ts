// The editor and the X clipboard in the real program's window: a copy or a cut writes its markup
// with ordinary spaces, which LibreOffice reads as such, and a paste of it brings back what was
// copied; a copy or a cut of nothing leaves the clipboard another program (xclip) owns as it was.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Key, type WebDriver } from "selenium-webdriver";

import { SAVE_STATUS } from "../../web/src/renderer/status.ts";
import { pasteOver, readSelection, serveClipboard } from "./clipboard.ts";
import { openSession, type Session } from "./driver.ts";
import { LibreOffice } from "./libreoffice.ts";
import { Profile, waitFor } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";
import { activeOps } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const profile = new Profile("clipboard");

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  session = await openSession(program!, { ...profile.env, TMPDIR: profile.root });
  driver = session.driver;
  await waitFor("the editor", async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true);
});

after(async () => {
  await session?.close();
  profile.remove();
});

const { script, text } = windowCalls(() => driver);
const storedOps = () => JSON.stringify(activeOps(readFileSync(profile.path("workspace.json"), "utf8")));
const stored = async () => {
  await waitFor("the document stored", async () => (await text("save-status-text")) === SAVE_STATUS.saved);
  return storedOps();
};
const keys = (key: string) => driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();

/** The editor's text from `start` on, `length` long (a line's break counting one), selected as the hand selects it. */
async function select(start: number, length: number): Promise<void> {
  await script(
    `const editor = document.querySelector(".ql-editor");
     const pointAt = (offset) => {
       for (const line of editor.children) {
         if (offset > line.textContent.length) {
           offset -= line.textContent.length + 1;
           continue;
         }
         const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
         for (let node = walker.nextNode(); node; node = walker.nextNode()) {
           if (offset <= node.data.length) return [node, offset];
           offset -= node.data.length;
         }
         return [line, 0];
       }
     };
     editor.focus();
     getSelection().setBaseAndExtent(...pointAt(arguments[0]), ...pointAt(arguments[0] + arguments[1]));`,
    start,
    length,
  );
}

test("a copy or a cut writes ordinary spaces in its markup, which LibreOffice keeps as such, and pastes back as it was", async () => {
  const words = Array.from({ length: 20 }, (_, word) => `sözcük${word}`).join(" ");
  const second = "  iki  boşluk   üç boşluk ";
  await pasteOver(driver, "UTF8_STRING", `${words}\n${second}\nson`, "son");
  const original = await stored();

  // Both lines, the second's break left out: a paste of lines drops the last line's break.
  const both = words.length + 1 + second.length;
  await select(0, both);
  await keys("c");
  await waitFor("the copy's markup", () => readSelection("clipboard", "text/html")?.includes("sözcük19") === true);
  const html = readSelection("clipboard", "text/html")!;
  assert.equal(html, `<p>${words}</p><p>&nbsp; iki &nbsp;boşluk &nbsp; üç boşluk&nbsp;</p>`);
  assert.equal(readSelection("clipboard"), `${words}\n${second}`);

  const copied = join(profile.root, "kopya.html");
  writeFileSync(copied, `<meta charset="utf-8">${html}`);
  const libreOffice = new LibreOffice();
  try {
    const [converted] = libreOffice.convert([copied], "txt:Text (encoded):UTF8", profile.root);
    const [first, next] = readFileSync(converted!, "utf8").replace(/^\ufeff/, "").split(/\r?\n/);
    assert.equal(first, words, "twenty words with nineteen ordinary spaces");
    assert.equal(next!.replaceAll("\u00a0", " "), second, "every space of the second line still there");
  } finally {
    libreOffice.dispose();
  }

  await select(0, both);
  await keys("v");
  await sleep(500);
  assert.equal(await stored(), original, "the copy pasted over what it copied");

  await select(words.length + 1, second.length);
  await keys("x");
  await waitFor("the cut's markup", () => readSelection("clipboard", "text/html")?.includes("sözcük") === false);
  assert.equal(readSelection("clipboard", "text/html"), "&nbsp; iki &nbsp;boşluk &nbsp; üç boşluk&nbsp;");
  await keys("v");
  await sleep(500);
  assert.equal(await stored(), original, "the cut pasted back");
});

test("a copy or a cut with nothing selected leaves the clipboard another program filled as it was", async () => {
  await pasteOver(driver, "UTF8_STRING", "bir metin", "metin");
  const original = await stored();
  const owner = await serveClipboard("başka programın metni", "UTF8_STRING");
  try {
    await driver.findElement({ css: ".ql-editor > :first-child" }).click();
    await select(3, 0);
    for (const key of ["c", "x"]) {
      await keys(key);
      await sleep(500);
      assert.equal(readSelection("clipboard"), "başka programın metni", key);
      assert.equal(owner.exitCode, null, `${key}: xclip still owns the clipboard`);
    }
  } finally {
    owner.kill();
  }
  assert.equal(await stored(), original);
});
