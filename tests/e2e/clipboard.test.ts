// The editor and the X selections in the real program's window, while another program (xclip) owns
// the clipboard and the primary selection: a copy or a cut writes its markup with ordinary spaces
// and tabs that stay tabs, which LibreOffice reads as such, and a paste of it brings back what was
// copied, as a paste of another program's markup keeps a tab it shows as written; a copy or a cut
// of nothing (xdotool's click, then its keys) leaves the clipboard as it was anywhere in the
// window, and selected text still copies; the middle button (xdotool) pastes the primary selection
// where it is pressed, with its formats when its owner offers markup and nothing when it is empty,
// never the clipboard.
import assert from "node:assert/strict";
import { execFileSync, type ChildProcess } from "node:child_process";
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
import { WORD_BOX, windowCalls } from "./window-calls.ts";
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

/** The lines of text LibreOffice reads in `html` as a file named `name` holds it. */
function linesLibreOfficeReads(html: string, name: string): string[] {
  const copied = join(profile.root, `${name}.html`);
  writeFileSync(copied, `<meta charset="utf-8">${html}`);
  const libreOffice = new LibreOffice();
  try {
    const [converted] = libreOffice.convert([copied], "txt:Text (encoded):UTF8", profile.root);
    return readFileSync(converted!, "utf8").replace(/^\ufeff/, "").split(/\r?\n/);
  } finally {
    libreOffice.dispose();
  }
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

  const [first, next] = linesLibreOfficeReads(html, "kopya");
  assert.equal(first, words, "twenty words with nineteen ordinary spaces");
  assert.equal(next!.replaceAll("\u00a0", " "), second, "every space of the second line still there");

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

test("a tab copied from the editor stays a tab in LibreOffice and in a paste back; one another program's markup shows as written stays a tab", async () => {
  const lines = ["bir\tiki  \t\tüç", "\tgirinti"];
  await pasteOver(driver, "UTF8_STRING", lines.join("\n"), "girinti");
  const original = await stored();
  assert.deepEqual(JSON.parse(original), [{ insert: `${lines.join("\n")}\n` }]);

  const all = lines.join("\n").length;
  await select(0, all);
  await keys("c");
  await waitFor("the copy's markup", () => readSelection("clipboard", "text/html")?.includes("girinti") === true);
  const html = readSelection("clipboard", "text/html")!;
  const tab = '<span style="white-space:pre">&#9;</span>';
  assert.equal(html, `<p>bir${tab}iki &nbsp;<span style="white-space:pre">&#9;&#9;</span>üç</p><p>${tab}girinti</p>`);

  const read = linesLibreOfficeReads(html, "sekme");
  assert.deepEqual(read.slice(0, 2).map((line) => line.replaceAll("\u00a0", " ")), lines);

  await select(0, all);
  await keys("v");
  await sleep(500);
  assert.equal(await stored(), original, "the copy pasted over what it copied");

  await pasteOver(driver, "text/html", '<meta charset="utf-8"><p>bir<span style="white-space:pre">\t</span>iki\tüç</p>', "üç");
  assert.deepEqual(JSON.parse(await stored()), [{ insert: "bir\tiki üç\n" }]);
});

test("a copy or a cut of nothing, in the editor or anywhere else in the window, leaves the clipboard another program filled as it was; selected text still copies", async () => {
  await pasteOver(driver, "UTF8_STRING", "bir metin", "metin");
  const original = await stored();
  await script('document.getElementById("ai-toggle").click()');
  await waitFor("the AI panel", () => script<boolean>('return document.getElementById("ai-panel")?.checkVisibility() === true'));
  const origin = await pageOrigin();
  await script(`window.clipboardEvents = 0;
    for (const type of ["copy", "cut"]) addEventListener(type, () => (window.clipboardEvents += 1));`);
  /** The hand's click (`count` of them) at the page's point `[x, y]`, then Ctrl and `key`, once the page has seen the copy or the cut. */
  const clickAndPress = async ([x, y]: number[], key: string, count = 1) => {
    execFileSync("xdotool", ["mousemove", String(Math.round(origin[0] + x!)), String(Math.round(origin[1] + y!))]);
    execFileSync("xdotool", ["click", "--repeat", String(count), "--delay", "80", "1"]);
    const seen = await script<number>("return window.clipboardEvents");
    execFileSync("xdotool", ["key", `ctrl+${key}`]);
    await waitFor(`the ${key} seen`, async () => (await script<number>("return window.clipboardEvents")) > seen);
  };
  const pointIn = (css: string, across: number, down: number) =>
    script<number[]>(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + arguments[1] * r.width, r.top + arguments[2] * r.height];`, css, across, down);
  const places = [
    { name: "the editor", point: () => pointIn(".ql-editor > :first-child", 0.9, 0.5) },
    { name: "the grey area beside the page", point: () => pointIn("#page-scroll", 0.01, 0.6) },
    { name: "the document list's blank area", point: () => pointIn(".sidebar", 0.5, 0.5) },
    { name: "the header's blank area", point: () => pointIn(".titlebar", 0.3, 0.5) },
    { name: "the AI panel's blank area", point: () => pointIn("#ai-panel", 0.5, 0.9) },
  ];
  for (const { name, point } of places) {
    for (const key of ["c", "x"]) {
      const owner = await serveClipboard("başka programın metni", "UTF8_STRING");
      try {
        await clickAndPress(await point(), key);
        await sleep(300);
        assert.equal(readSelection("clipboard"), "başka programın metni", `${name}: ${key}`);
        assert.equal(readSelection("clipboard", "TARGETS"), "TARGETS\nUTF8_STRING\n", `${name}: ${key}`);
        assert.equal(owner.exitCode, null, `${name}, ${key}: xclip still owns the clipboard`);
      } finally {
        owner.kill();
      }
    }
  }
  assert.equal(await stored(), original);

  // A word the hand selects with a double click, in the title field and in the AI panel's heading.
  const words = [
    { name: "the title field", word: "İlk", point: () => pointIn("#document-title", 0.03, 0.5) },
    { name: "the AI panel's heading", word: "AI", point: () => pointIn("#ai-heading", 0.04, 0.5) },
  ];
  for (const { name, word, point } of words) {
    const owner = await serveClipboard("başka programın metni", "UTF8_STRING");
    try {
      await clickAndPress(await point(), "c", 2);
      await waitFor(`${name}: the word copied`, () => readSelection("clipboard") === word);
    } finally {
      owner.kill();
    }
  }
});

/** The offset between the window's points and the page's, learnt from the pointer moved by the hand. */
async function pageOrigin(): Promise<[number, number]> {
  await script(`window.pointerSeen = null;
    addEventListener("mousemove", (event) => (window.pointerSeen = [event.clientX, event.clientY]));`);
  execFileSync("xdotool", ["mousemove", "400", "400"]);
  execFileSync("xdotool", ["mousemove", "401", "401"]);
  let seen: [number, number] | null = null;
  await waitFor("the pointer in the page", async () => (seen = await script<[number, number] | null>("return window.pointerSeen")) !== null);
  return [401 - seen![0], 401 - seen![1]];
}

/** A press of the middle button by the hand, just before `word` in the editor. */
async function middleClickBefore(word: string, origin: [number, number]): Promise<void> {
  const box = await script<[number, number, number, number] | null>(WORD_BOX, word);
  assert.ok(box !== null, word);
  const [left, top, , bottom] = box;
  execFileSync("xdotool", ["mousemove", String(Math.round(origin[0] + left + 1)), String(Math.round(origin[1] + (top + bottom) / 2))]);
  await sleep(100);
  execFileSync("xdotool", ["click", "2"]);
}

test("the middle button pastes the primary selection where it is pressed, formats and all, nothing when it is empty, never the clipboard", async () => {
  const origin = await pageOrigin();
  const start = '<p><b>birinci</b> satır</p><p>ikinci satır</p>';
  const startOps = [{ insert: "birinci", attributes: { bold: true } }, { insert: " satır\nikinci satır\n" }];
  // The primary selection served as a target by another program, held by the editor ("own"), or owned by nobody.
  const cases: { name: string; primary: { text: string; target: string } | "own" | "unowned"; ops: unknown[] }[] = [
    {
      name: "markup from another program",
      primary: { text: '<meta charset="utf-8"><span style="color: #c9211e">renkli</span> <i>eğik</i> ', target: "text/html" },
      ops: [
        { insert: "birinci", attributes: { bold: true } },
        { insert: " satır\n" },
        { insert: "renkli", attributes: { color: "#c9211e" } },
        { insert: " " },
        { insert: "eğik", attributes: { italic: true } },
        { insert: " ikinci satır\n" },
      ],
    },
    { name: "plain text from another program", primary: { text: "düz ", target: "text/plain" }, ops: [startOps[0], { insert: " satır\ndüz ikinci satır\n" }] },
    { name: "text in the editor itself", primary: "own", ops: [startOps[0], { insert: " satır\n" }, startOps[0], { insert: "ikinci satır\n" }] },
    { name: "an empty primary selection", primary: { text: "", target: "UTF8_STRING" }, ops: startOps },
    { name: "a primary selection nobody owns", primary: "unowned", ops: startOps },
  ];
  for (const { name, primary, ops } of cases) {
    await pasteOver(driver, "text/html", start, "ikinci");
    assert.equal(await stored(), JSON.stringify(startOps), name);
    const owners: ChildProcess[] = [];
    try {
      if (primary === "own") {
        // A double click on the word selects it, and the program owns the primary selection.
        const box = (await script<number[]>(WORD_BOX, "birinci"))!;
        execFileSync("xdotool", ["mousemove", String(Math.round(origin[0] + (box[0]! + box[2]!) / 2)), String(Math.round(origin[1] + (box[1]! + box[3]!) / 2))]);
        execFileSync("xdotool", ["click", "--repeat", "2", "1"]);
        await waitFor("the word in the primary selection", () => readSelection("primary") === "birinci");
      } else if (primary === "unowned") {
        const owner = await serveClipboard("geçici", "UTF8_STRING", "primary");
        owner.kill();
        await waitFor("the primary selection without an owner", () => readSelection("primary") === undefined);
      } else {
        owners.push(await serveClipboard(primary.text, primary.target, "primary"));
      }
      owners.push(await serveClipboard("panodaki metin", "UTF8_STRING"));
      await middleClickBefore("ikinci", origin);
      // A paste is waited for however long it takes; where none may come, the moment one would take is waited out.
      if (JSON.stringify(ops) === JSON.stringify(startOps)) await sleep(1_000);
      else await waitFor(`the paste of ${name} stored`, async () => (await stored()) === JSON.stringify(ops)).catch(() => undefined);
      assert.equal(await stored(), JSON.stringify(ops), name);
    } finally {
      for (const owner of owners) owner.kill();
    }
  }
});
