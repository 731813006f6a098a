// Where the writer's keys go after a control of the window has done its work, with real keys and
// presses on the X display (xdotool): out of an open picker's list with Tab or a letter, after
// "Kaydet", "Aç" and "Yazdır" pressed with Return and their dialog cancelled, on a closed drop-down
// with Alt+Down or an arrow and Space, after Shift+Tab in a nested list item, and after a drag
// that starts in the page's margin beside the text. The letters typed next land in the text.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { openSession, type Session } from "./driver.ts";
import { Profile, waitFor } from "./profile.ts";
import { WORD_BOX, windowCalls } from "./window-calls.ts";
import { documentRecord, workspaceOf } from "../../web/tests/support/document-fixtures.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const TITLE = "Anahtarlar";
const FIRST = "Başlangıç paragrafı burada duruyor.";
const LAST = "Son paragraf.";
const profile = new Profile("keys-back");
const calls = join(profile.root, "calls");
let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  mkdirSync(profile.directory, { recursive: true });
  writeFileSync(
    profile.path("workspace.json"),
    JSON.stringify(
      workspaceOf([
        documentRecord({
          title: TITLE,
          language: "tr",
          delta: {
            ops: [
              { insert: `${FIRST}\nBir` },
              { insert: "\n", attributes: { list: "bullet" } },
              { insert: "İkinci düzey" },
              { insert: "\n", attributes: { list: "bullet", indent: 1 } },
              { insert: "Öteki düzey" },
              { insert: "\n", attributes: { list: "bullet", indent: 1 } },
              { insert: `${LAST}\n` },
            ],
          },
        }),
      ]),
    ),
  );
  // The print dialog is cancelled by the test build's hand as soon as it shows.
  session = await openSession(program!, { ...profile.env, PENWISE_E2E_CALLS: calls, PENWISE_E2E_PRINT_DIALOG: "cancel" });
  driver = session.driver;
  await waitFor("the editor", async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true);
  await waitFor("the caret in the document", async () => (await focused()) === "ql-editor");
});

after(async () => {
  await session?.close();
  profile.remove();
});

const { script, command, screenOffset } = windowCalls(() => driver);
const xdotool = (...args: string[]) => execFileSync("xdotool", args);
/** Where the keys are: the document's text, another control, or nowhere. */
const focused = () =>
  script<string>('const focused = document.activeElement; return focused === document.body ? "" : focused.id || focused.className');
const editorText = () => script<string>('return document.querySelector(".ql-editor").innerText');
const title = () => script<string>('return document.getElementById("document-title").value');
const pageCalls = () => readFileSync(calls, "utf8").split("\n");

/** The writer's hand at the middle of the element `css`, or at a point of the page. */
async function pressAt(at: string | { x: number; y: number }, ...then: string[]): Promise<void> {
  const offset = await screenOffset();
  const point =
    typeof at === "string"
      ? await script<{ x: number; y: number }>(
          "const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 };",
          at,
        )
      : at;
  xdotool("mousemove", String(Math.round(point.x + offset.x)), String(Math.round(point.y + offset.y)), ...then);
}

/** The caret at the end of the document's text, put there with the keys. */
async function caretAtEnd(): Promise<void> {
  await script('document.querySelector(".ql-editor").focus()');
  xdotool("key", "ctrl+End");
}

/** Types `letters` with the writer's keys and waits for the text to be as `expected` says, the keys in it. */
async function typeIntoText(what: string, letters: string, expected: (text: string) => boolean): Promise<void> {
  xdotool("type", "--delay", "30", letters);
  await waitFor(`${what}: "${letters}" in the text`, async () => expected(await editorText()), 10_000).catch(async () => {
    assert.fail(`${what}: the text is ${JSON.stringify(await editorText())}, the keys on "${await focused()}", the title "${await title()}"`);
  });
  assert.equal(await focused(), "ql-editor", what);
}

test("Tab or a letter in an open picker's list closes it, and the letters typed next land in the text at its caret", async () => {
  interface Case {
    name: string;
    picker: string;
    keys: string[];
    letters: string;
  }
  const cases: Case[] = [
    { name: "Tab in the font list", picker: "ql-font", keys: ["Tab"], letters: "abc" },
    { name: "Shift+Tab in the size list", picker: "ql-size", keys: ["shift+Tab"], letters: "def" },
    { name: "Down and Tab in the paragraph list", picker: "ql-header", keys: ["Down", "Tab"], letters: "ghi" },
    { name: "letters in the paragraph list", picker: "ql-header", keys: [], letters: "jkl" },
    { name: "letters in the font list", picker: "ql-font", keys: [], letters: "mno" },
  ];
  let typed = "";
  for (const { name, picker, keys, letters } of cases) {
    await caretAtEnd();
    const css = `#toolbar .ql-picker.${picker}`;
    await pressAt(`${css} .ql-picker-label`, "click", "1");
    await waitFor(`${name}: the list open`, () => script<boolean>('return document.querySelector(arguments[0]).classList.contains("ql-expanded")', css));
    if (keys.length > 0) xdotool("key", ...keys);
    typed += letters;
    await typeIntoText(name, letters, (text) => text.trimEnd().endsWith(`${LAST}${typed}`));
    assert.equal(await script<boolean>('return document.querySelector(arguments[0]).classList.contains("ql-expanded")', css), false, `${name}: the list closed`);
  }
  writeFileSync(join(out!, "keys-back-pickers.png"), Buffer.from(await driver.takeScreenshot(), "base64"));
});

test('"Kaydet", "Aç" and "Yazdır" pressed with Return give the keys back to the text once their dialog is cancelled', async () => {
  const cases: [button: string, call: string][] = [
    ["save-document", "save_document"],
    ["open-document", "open_document"],
    ["print-document", "output_print_document"],
  ];
  for (const [button, call] of cases) {
    await caretAtEnd();
    const before = (await editorText()).trimEnd();
    // The file panels' answer: cancelled, as Escape does.
    if (call !== "output_print_document") await command("e2e_choose", { location: null });
    const asked = pageCalls().filter((line) => line === call).length;
    await script("document.getElementById(arguments[0]).focus()", button);
    xdotool("key", "Return");
    await waitFor(`${button}: its dialog asked for`, () => pageCalls().filter((line) => line === call).length === asked + 1);
    await waitFor(`${button}: the keys leave the button once the dialog is cancelled`, async () => (await focused()) !== button, 10_000).catch(
      () => assert.fail(`${button}: the keys stayed on the button`),
    );
    await typeIntoText(button, "pqr", (text) => text.trimEnd() === `${before}pqr`);
  }
});

test("Alt+Down opens the list of a closed drop-down, and Space after an arrow chooses the option it moved to", async () => {
  interface Case {
    name: string;
    keys: string[];
    /** The keys open the list, which Escape closes. */
    opens: boolean;
    language: string;
  }
  const cases: Case[] = [
    { name: "Alt+Down", keys: ["alt+Down"], opens: true, language: "tr" },
    { name: "Down and Space", keys: ["Down", "space"], opens: false, language: "en" },
    { name: "Down and Alt+Up", keys: ["Down", "alt+Up"], opens: true, language: "en" },
  ];
  const language = () => script<string>('return document.querySelector(".ql-editor").lang');
  for (const { name, keys, opens, language: expected } of cases) {
    await caretAtEnd();
    const before = (await editorText()).trimEnd();
    await script('document.querySelector("#toolbar .ql-clean").focus()');
    xdotool("key", "Tab");
    await waitFor(`${name}: the keys on Metin dili`, async () => (await focused()) === "document-language");
    xdotool("key", ...keys);
    if (opens) {
      await waitFor(`${name}: the list open`, async () => !(await script<boolean>("return document.hasFocus()")), 10_000).catch(async () =>
        assert.fail(`${name}: no list opened; Metin dili shows "${await script<string>('return document.getElementById("document-language").value')}"`),
      );
      xdotool("key", "Escape");
      await waitFor(`${name}: the list closed`, () => script<boolean>("return document.hasFocus()"));
    }
    await typeIntoText(name, "stu", (text) => text.trimEnd() === `${before}stu`);
    assert.equal(await language(), expected, name);
  }
});

test("Shift+Tab in a nested list item outdents it wherever the caret stands, and the letter typed next lands in the text", async () => {
  // The caret put into the item by the page's own selection: a pointer over a word brings up the
  // word's toolbar, which a click could meet.
  const cases: [name: string, word: string, at: number, letter: string, item: string][] = [
    ["inside the item", "düzey", 3, "X", "İkinci düzXey"],
    ["at the start of the item", "Öteki", 0, "Y", "YÖteki düzey"],
  ];
  for (const [name, word, at, letter, item] of cases) {
    await script(
      `const editor = document.querySelector(".ql-editor");
       editor.focus();
       const walker = document.createTreeWalker(editor, NodeFilter.SHOW_TEXT);
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         const found = node.data.indexOf(arguments[0]);
         if (found >= 0) return getSelection().collapse(node, found + arguments[1]);
       }`,
      word,
      at,
    );
    await waitFor(`${name}: the caret in the item`, async () => (await focused()) === "ql-editor");
    xdotool("key", "shift+Tab");
    xdotool("type", letter);
    /** Whether the item holds its text with the letter, and how far it is indented. */
    const shown = () =>
      script<string | null>(
        'const found = [...document.querySelectorAll(".ql-editor li")].find((li) => li.textContent === arguments[0]); return found === undefined ? null : found.className',
        item,
      );
    await waitFor(`${name}: "${letter}" in the item`, async () => (await shown()) !== null, 10_000).catch(async () =>
      assert.fail(`${name}: the text is ${JSON.stringify(await editorText())}, the title "${await title()}"`),
    );
    assert.equal(await shown(), "", `${name}: the item one level out`);
    assert.equal(await title(), TITLE, name);
  }
});

test("a drag that starts in the page's margin beside the text selects the text, and the letters typed next replace it", async () => {
  const cases: [name: string, keysBefore: string, letters: string][] = [
    ["with no keys before it", "", "yzq"],
    ["right after keys", "vwx", "qzy"],
  ];
  for (const [name, keysBefore, letters] of cases) {
    await caretAtEnd();
    const [first, ...rest] = (await editorText()).trimEnd().split("\n");
    const words = first!.split(" ");
    // From the left margin, level with the first line, to the end of its second word.
    const [left, top, , bottom] = (await script<number[] | null>(WORD_BOX, words[0]!))!;
    const [, , right] = (await script<number[] | null>(WORD_BOX, words[1]!))!;
    const offset = await screenOffset();
    const start = { x: Math.round(left! - 30 + offset.x), y: Math.round((top! + bottom!) / 2 + offset.y) };
    const end = Math.round(right! + offset.x);
    if (keysBefore !== "") xdotool("type", "--delay", "10", keysBefore);
    xdotool("mousemove", String(start.x), String(start.y), "mousedown", "1");
    for (let step = 1; step <= 8; step += 1) xdotool("mousemove", String(Math.round(start.x + ((end - start.x) * step) / 8)), String(start.y));
    xdotool("mouseup", "1");
    const kept = new RegExp(`^${letters} ?${words.slice(2).join(" ").replace(/[.]/g, "\\.")}$`);
    await typeIntoText(name, letters, (text) => {
      const lines = text.trimEnd().split("\n");
      return kept.test(lines[0]!) && lines.slice(1).join("\n") === `${rest.join("\n")}${keysBefore}`;
    });
  }
  writeFileSync(join(out!, "keys-back-margin-drag.png"), Buffer.from(await driver.takeScreenshot(), "base64"));
});
