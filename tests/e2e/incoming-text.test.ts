// Text that comes into the real program's window from outside: a real paste through the X
// clipboard (xclip serving plain text or markup, Ctrl+V in the editor) leaves no control character
// in the document, in "workspace.json" or in a text export, and markup keeps the formats its source
// gives and no others, nested tens of thousands of levels deep too however it writes the nesting,
// a table's header cells on lines of their own as its other cells, in its PDF too;
// markup the parser grows by reopening formatting elements, or that holds a text split by a million
// comments or elements of hundreds of attributes the parser reopens, pastes its text or says why,
// with a key typed right after Ctrl+V going in after it; a long paste followed at once by a choice
// of another document, a new document or Ctrl+Q goes into the document it was begun in, or says
// why not; a
// text file over the document's two million characters is
// refused with that limit's sentence, a file that cannot be read with the generic one, and neither
// opens; a file opened while the workspace is on its way to the back end in pieces opens without a
// false store failure, and a file over the line limit meets that limit's sentence.
import assert from "node:assert/strict";
import { execFileSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { strFromU8, unzipSync } from "fflate";
import { Key, type WebDriver } from "selenium-webdriver";

import { CHANGE_REFUSED, TOO_MANY_LINES } from "../../web/src/renderer/editing-session.ts";
import { SAVE_STATUS } from "../../web/src/renderer/status.ts";
import {
  AFTER_THE_NESTING,
  alternatingMarkup,
  attributedFormatting,
  COLOUR_AND_STRIKE,
  COLOUR_AND_STRIKE_CHANGE,
  commentedText,
  disguisedNesting,
  hostileMarkup,
  LONG_LAST,
  longMarkup,
  movedText,
  nestedMarkup,
  nestedTables,
  reopenedFormatting,
  WORD_LISTS,
} from "../../web/tests/support/pasted-markup.ts";
import { pasteBegun, pasteOver as pasteInto, serveClipboard } from "./clipboard.ts";
import { alive, descendants, openSession, residentBytes, resetPeakResident, webProcessOf, type Session } from "./driver.ts";
import { LibreOffice } from "./libreoffice.ts";
import { ended, Profile, waitFor, waitForWork } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";
import { activeOps, activeText, type StoredWorkspace } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const SAVED = SAVE_STATUS.saved;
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

const { script, command, text, click, chooseExport, screenOffset } = windowCalls(() => driver);
const editorText = () => script<string>('return document.querySelector(".ql-editor").innerText');
const documentCount = async () => Number(await text("document-count"));
const storedText = () => activeText(readFileSync(profile.path("workspace.json"), "utf8"));
const storedOps = () => activeOps(readFileSync(profile.path("workspace.json"), "utf8"));

// A message that ends a paste's reading comes once the page has done that work, which a busy
// machine spreads over far more than a fixed time.
async function waitForMessage(expected: string): Promise<void> {
  let shown = "";
  await waitForPaste(`the message "${expected}"`, async () => (shown = await text("message-text")) === expected).catch(() => {
    assert.fail(`the message bar shows "${shown}", not "${expected}"`);
  });
}

async function clearMessage(): Promise<void> {
  await script('document.getElementById("message-bar").hidden = true; document.getElementById("message-text").textContent = ""');
}

/** All of the editor selected and Ctrl+V while xclip serves `contents` as `target` on the clipboard, until the editor shows `shows`. */
const pasteOver = (target: string, contents: string, shows = "son") => pasteInto(driver, target, contents, shows);

/**
 * "önceki metin" pasted and stored, then, after `watch`, Ctrl+V at its start while xclip serves
 * `markup`, until the paste's refusal is told.
 */
async function pasteRefused(markup: string, watch: () => Promise<unknown> = async () => undefined): Promise<void> {
  await pasteOver("text/html", "<p>önceki metin</p>", "önceki");
  await waitFor("the text stored", async () => (await text("save-status-text")) === SAVED && storedText() === "önceki metin\n");
  await clearMessage();
  await watch();
  const owner = await serveClipboard(markup, "text/html");
  try {
    await driver.findElement({ css: ".ql-editor > :first-child" }).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
    await waitForMessage(CHANGE_REFUSED);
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

test("a real paste of markup keeps the formats its source gives, and no others", async () => {
  // Each as its source wrote it: no style its text merely inherits, no colour its style sheet sets.
  const cases = [
    {
      contents: "<p>Merhaba <b>dünya</b></p>",
      shows: "dünya",
      stored: [{ insert: "Merhaba " }, { insert: "dünya", attributes: { bold: true } }, { insert: "\n" }],
    },
    {
      contents: '<p>Merhaba <span style="color: #e60000">kırmızı</span> <i>dünya</i></p>',
      shows: "kırmızı",
      stored: [{ insert: "Merhaba " }, { insert: "kırmızı", attributes: { color: "#e60000" } }, { insert: " " }, { insert: "dünya", attributes: { italic: true } }, { insert: "\n" }],
    },
    {
      // As LibreOffice writes a paragraph, with a transparent background in its style sheet,
      // which a document could not keep editable.
      contents: '<html><head><style type="text/css">p { margin-bottom: 0.08in; background: transparent }</style></head><body lang="tr-TR" dir="ltr"><p>Merhaba <b>dostlar</b></p></body></html>',
      shows: "dostlar",
      stored: [{ insert: "Merhaba " }, { insert: "dostlar", attributes: { bold: true } }, { insert: "\n" }],
    },
    {
      // LibreOffice writes colour as a font element's, pages strike with del and s; pandoc's page
      // sets its colour in a style sheet, which no run of it gives.
      contents: COLOUR_AND_STRIKE,
      shows: "üstü",
      stored: [...COLOUR_AND_STRIKE_CHANGE, { insert: "\n" }],
    },
    {
      contents: WORD_LISTS,
      shows: "sayı iki",
      stored: [
        { insert: "madde " },
        { insert: "bir", attributes: { bold: true } },
        { insert: "\n", attributes: { list: "bullet" } },
        { insert: "alt madde" },
        { insert: "\n", attributes: { indent: 1, list: "bullet" } },
        { insert: "madde iki" },
        { insert: "\n", attributes: { list: "bullet" } },
        { insert: "ara paragraf\nsayı bir" },
        { insert: "\n", attributes: { list: "ordered" } },
        { insert: "sayı iki" },
        { insert: "\n", attributes: { list: "ordered" } },
        { insert: "\n" },
      ],
    },
    {
      contents: nestedMarkup(3_000),
      shows: "derin",
      stored: [{ insert: "önce " }, { insert: "derin", attributes: { bold: true } }, { insert: " sonra\n" }],
    },
    // The text the parser puts before a table, and the line break it keeps after a preformatted
    // block's first tag, deep in formatting; after a paragraph, since markup pasted over a selection
    // that begins in a code block goes in as its plain text alone.
    ...movedText(200).map(({ html }, at) => ({
      contents: `<p>önce</p>${html}`,
      shows: ["IKI", "bir"][at]!,
      stored: [
        { insert: "önce\n" },
        ...[
          [{ insert: "BIR", attributes: { bold: true } }, { insert: "\n" }, { insert: "IKI", attributes: { bold: true } }, { insert: "\n\n" }],
          [{ insert: "\n", attributes: { "code-block": "plain" } }, { insert: "bir" }, { insert: "\n", attributes: { "code-block": "plain" } }, { insert: "\n" }],
        ][at]!,
      ],
    })),
  ];
  for (const { contents, shows, stored } of cases) {
    await pasteOver("text/html", contents, shows);
    await waitFor("the paste stored", async () => (await text("save-status-text")) === SAVED && storedText().includes(shows));
    assert.deepEqual(storedOps(), stored, contents);
  }
});

test("a real paste of a table as LibreOffice writes it puts each cell on a line of its own without the white space between the table's parts, header cells bold, and so does its PDF", async () => {
  // LibreOffice 7.4's writing of a table: columns, a head and a body on lines of their own.
  const cell = (tag: string, text: string) => `\t\t\t<${tag} width="38" style="padding: 0.02in"><p>\n\t\t\t\t${text}</p>\n\t\t\t</${tag}>\n`;
  await pasteOver(
    "text/html",
    '<meta charset="utf-8"><table width="95" cellpadding="2" cellspacing="1">\n\t<col width="38"/>\n\n\t<col width="44"/>\n\n\t<thead>\n\t\t<tr>\n' +
      `${cell("th", "Şehir")}${cell("th", "Nüfus")}\t\t</tr>\n\t</thead>\n\t<tbody>\n\t\t<tr>\n${cell("td", "İzmir")}${cell("td", "4,4")}\t\t</tr>\n\t</tbody>\n</table>\n<p>son</p>`,
  );
  await waitFor("the paste stored", async () => (await text("save-status-text")) === SAVED && storedText().includes("son"));
  const bold = { bold: true };
  assert.deepEqual(storedOps(), [{ insert: "Şehir", attributes: bold }, { insert: "\n" }, { insert: "Nüfus", attributes: bold }, { insert: "\nİzmir\n4,4\nson\n" }]);
  const pdf = join(files, "tablo.pdf");
  await clearMessage();
  await command("e2e_choose", { location: pdf });
  await chooseExport("pdf");
  await waitForMessage("tablo.pdf dosyası kaydedildi.");
  const lines = execFileSync("pdftotext", ["-enc", "UTF-8", pdf, "-"], { encoding: "utf8" }).split("\n");
  for (const cell of ["Şehir", "Nüfus", "İzmir", "4,4"]) assert.ok(lines.includes(cell), `the PDF has no line "${cell}": ${JSON.stringify(lines)}`);
});

test("a real paste of markup nested tens of thousands of levels deep keeps its text, formats and lines, and a paste right after it goes in once", async () => {
  const bold = { bold: true };
  const twice = [{ insert: "önce " }, { insert: "derin", attributes: bold }, { insert: " sonraönce " }, { insert: "derin", attributes: bold }, { insert: " sonra\n" }];
  for (const levels of [30_000, 100_000]) {
    // Ctrl+V twice, the second while the page takes the first.
    const pastes = () => storedText().split("derin").length - 1;
    await pasteByHand(alternatingMarkup(levels), 2, async () => {
      await waitForPaste(`${levels} levels pasted twice and stored`, async () => (await text("save-status-text")) === SAVED && pastes() > 1).catch(() => {
        assert.fail(`${levels} levels: the document holds the text ${pastes()} times, not twice`);
      });
    });
    assert.deepEqual(storedOps(), twice, `${levels} levels`);
  }
  await pasteOver("text/html", nestedTables(30_000), "derin");
  await waitFor("the tables stored", async () => (await text("save-status-text")) === SAVED && storedText().includes("derin"));
  assert.deepEqual(storedOps(), [{ insert: "önce\nderin\nsonra\n" }], "30,000 tables");
});

test("a real paste of markup that hides how deep it nests goes in with its text", async () => {
  for (const { name, html } of disguisedNesting().filter(({ html }) => html.length > 100_000)) {
    await pasteByHand(html, 1, async () => {
      await waitForPaste(`${name}: pasted and stored`, async () => (await text("save-status-text")) === SAVED && storedText() === `${AFTER_THE_NESTING}\n`).catch(() => {
        assert.fail(`${name}: the document holds ${JSON.stringify(storedText().slice(0, 80))}`);
      });
    });
  }
});

// The processor time of pasting the largest markup, its reading, conversion and store, several
// times what it takes on a quiet machine.
const PASTE_WORK_MS = 60_000;
// How far the page's memory may grow while it reads and pastes markup the parser grows.
const PASTE_GROWTH_LIMIT = 1024 * 2 ** 20;

/** Waits until `condition` holds while the program pastes towards it. */
function waitForPaste(what: string, condition: () => Promise<boolean>): Promise<void> {
  return waitForWork(what, session!.browserPid(), condition, PASTE_WORK_MS);
}

/**
 * Pastes `markup` over the document's text as the writer does, on the X display: a click in the
 * window and Ctrl+V `presses` times, then `typed` typed, the clipboard served until `landed` is done.
 */
async function pasteByHand(markup: string, presses: number, landed: () => Promise<void>, typed?: string): Promise<void> {
  await pasteOver("text/html", "<p>önceki metin</p>", "önceki");
  await waitFor("the text stored", async () => (await text("save-status-text")) === SAVED && storedText() === "önceki metin\n");
  const owner = await serveClipboard(markup, "text/html");
  try {
    execFileSync("xdotool", ["mousemove", "800", "440", "click", "1"]);
    await script(`const editor = document.querySelector(".ql-editor");
      editor.focus();
      getSelection().selectAllChildren(editor);`);
    for (let press = 0; press < presses; press += 1) execFileSync("xdotool", ["key", "ctrl+v"]);
    if (typed !== undefined) execFileSync("xdotool", ["type", typed]);
    await landed();
  } finally {
    owner.kill();
  }
}

test("a real paste of markup the parser grows by reopening formatting elements, or that the page would build comments and attributes of, pastes its text or says why, the window taking keys meanwhile", async () => {
  // The sizes that held the page for minutes, took gigabytes or lost the paste. Each part holds one
  // "x". The text split by comments is one text, read in full or, on a machine too busy to read its
  // 12 MB in the reading's time, refused.
  const cases: { name: string; html: string; pasted: string | undefined; orRefused?: boolean }[] = [
    ...reopenedFormatting(30_000).map(({ name, html }) => ({ name: `${name}, 30,000 times`, html, pasted: name.includes("identifiers") ? undefined : "x".repeat(30_000) })),
    { name: "bold in spans, 100,000 times", html: reopenedFormatting(100_000)[0]!.html, pasted: undefined },
    { name: "bold with identifiers in divisions, 1,000 times", html: reopenedFormatting(1_000)[1]!.html, pasted: undefined },
    { name: "a text split by 1,500,000 comments", html: commentedText(1_500_000), pasted: "x".repeat(1_500_000), orRefused: true },
    { name: "40 bold elements of 250 attributes each, reopened in 6,000 paragraphs", html: attributedFormatting(40, 250, 6_000), pasted: undefined },
  ];
  const typed = "Z";
  const web = webProcessOf(session!);
  for (const { name, html, pasted, orRefused = false } of cases) {
    await clearMessage();
    resetPeakResident(web);
    const before = residentBytes(web);
    // What comes first: the key's letter in the editor, the pasted text, or the message.
    await script(`window.pasteWatchers?.forEach((watcher) => watcher.disconnect());
      window.pasteOrder = [];
      const seen = (what) => window.pasteOrder.includes(what) || window.pasteOrder.push(what);
      const editor = document.querySelector(".ql-editor");
      const message = document.getElementById("message-text");
      window.pasteWatchers = [
        new MutationObserver(() => {
          if (editor.textContent.includes(arguments[0])) seen("typed");
          if (editor.textContent.includes("xxxxxxxxxx")) seen("pasted");
        }),
        new MutationObserver(() => message.textContent !== "" && seen("told")),
      ];
      window.pasteWatchers[0].observe(editor, { childList: true, subtree: true, characterData: true });
      window.pasteWatchers[1].observe(message, { childList: true, subtree: true, characterData: true });`, typed);
    const expected = `${pasted ?? ""}${typed}\n`;
    const refused = `${typed}\n`;
    const done = async () => {
      if ((await text("save-status-text")) !== SAVED) return false;
      const stored = storedText();
      return stored === expected || (orRefused && stored === refused && (await text("message-text")) === CHANGE_REFUSED);
    };
    await pasteByHand(
      html,
      1,
      async () => {
        if (pasted === undefined) await waitForMessage(CHANGE_REFUSED);
        await waitForPaste(`${name}: stored`, done).catch(() => {
          assert.fail(`${name}: the document holds ${JSON.stringify(storedText().slice(0, 80))}`);
        });
      },
      typed,
    );
    const outcome = pasted !== undefined && storedText() === expected ? "pasted" : "told";
    assert.deepEqual(await script("return window.pasteOrder"), [outcome, "typed"], name);
    const grown = residentBytes(web, "VmHWM") - before;
    assert.ok(grown < PASTE_GROWTH_LIMIT, `${name}: the page's memory grew by ${Math.round(grown / 2 ** 20)} MB`);
  }
});

const LONG_PASTE = longMarkup();

test("a long paste followed at once by another document chosen, or by a new one, goes into the document it was begun in, or says why not", async () => {
  const workspace = () => JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")) as StoredWorkspace;
  const textOf = (id: string) =>
    workspace()
      .documents.find((doc) => doc.id === id)!
      .delta.ops.map(({ insert }) => (typeof insert === "string" ? insert : ""))
      .join("");
  if ((await documentCount()) < 2) {
    await click("new-document");
    await waitFor("a second document", async () => (await documentCount()) === 2);
  }
  for (const { name, css } of [
    { name: "another document chosen in the list", css: ".document-item:not(.is-active)" },
    { name: "a new document", css: "#new-document" },
  ]) {
    await pasteOver("text/html", "<p>önceki metin</p>", "önceki");
    await waitFor("the text stored", async () => (await text("save-status-text")) === SAVED && storedText() === "önceki metin\n");
    const begunIn = workspace().activeId;
    await clearMessage();
    await script(`window.pasteTold = false;
      const message = document.getElementById("message-text");
      new MutationObserver(() => { if (message.textContent === arguments[0]) window.pasteTold = true; }).observe(message, { childList: true, subtree: true, characterData: true });`, CHANGE_REFUSED);
    const offset = await screenOffset();
    const owner = await pasteBegun(driver, LONG_PASTE);
    try {
      const [x, y] = await script<number[]>("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [(r.left + r.right) / 2, (r.top + r.bottom) / 2];", css);
      execFileSync("xdotool", ["mousemove", String(Math.round(x! + offset.x)), String(Math.round(y! + offset.y)), "click", "1"]);
      // The document it was begun in is stored before the other is shown.
      await waitForPaste(`${name}: the other document shown and stored`, async () => (await text("save-status-text")) === SAVED && workspace().activeId !== begunIn);
      const kept = textOf(begunIn);
      if (await script<boolean>("return window.pasteTold")) assert.equal(kept, "önceki metin\n", name);
      else assert.ok(kept.startsWith("Paragraf 0:") && kept.endsWith(`${LONG_LAST}\n`), `${name}: the document it was begun in holds ${JSON.stringify(kept.slice(0, 80))}, and nothing was told`);
      assert.ok(!storedText().includes(LONG_LAST), `${name}: the paste went into the document shown after it`);
    } finally {
      owner.kill();
    }
  }
});

test("a long paste followed at once by Ctrl+Q goes into its document, and the program stores it and ends with status 0", async () => {
  const cases = [
    { name: "1 MB of ordinary markup", markup: LONG_PASTE, kept: (text: string) => text.startsWith("Paragraf 0:") && text.endsWith(`${LONG_LAST}\n`) },
    // 100,000 identifiers, within the bound of what the page builds: the page held itself for
    // longer than the close waits for a silent page, which called the close off.
    {
      name: "1 MB of math markup",
      markup: `<p><math>${"<mi>x</mi>".repeat(100_000)}</math></p><p>${LONG_LAST}</p>`,
      kept: (text: string) => text === `${"x".repeat(100_000)}\n${LONG_LAST}\n`,
    },
  ];
  for (const { name, markup, kept } of cases) {
    const own = new Profile("incoming-text-quit");
    const helpers: number[] = [];
    // The launcher keeps the program's exit status: 0 only after a confirmed close.
    const launcher = join(own.root, "launch");
    const statusFile = join(own.root, "exit-status");
    writeFileSync(launcher, `#!/bin/sh\n"${program}" "$@"\necho $? > "${statusFile}"\n`, { mode: 0o755 });
    try {
      const quitting = await openSession(program!, own.env, { launcher });
      try {
        const drive = quitting.driver;
        await waitFor("the editor", async () => (await drive.executeScript<boolean>('return !document.body.classList.contains("is-loading")')) === true);
        const pid = quitting.browserPid();
        helpers.push(...descendants(pid));
        const owner = await pasteBegun(drive, markup);
        try {
          execFileSync("xdotool", ["key", "ctrl+q"]);
          await waitForWork(`${name}: the program's end`, pid, () => !alive(pid), PASTE_WORK_MS);
        } finally {
          owner.kill();
        }
      } finally {
        await quitting.close();
      }
      await ended(helpers);
      await waitFor("the launcher's record of the exit status", () => existsSync(statusFile));
      assert.equal(readFileSync(statusFile, "utf8").trim(), "0", `${name}: the close was not confirmed`);
      const text = activeText(readFileSync(own.path("workspace.json"), "utf8"));
      assert.ok(kept(text), `${name}: ${JSON.stringify(text.slice(0, 80))}`);
    } finally {
      own.remove();
    }
  }
});

test("a real paste the document cannot take says so before the page builds any of it, and the document stays as it was", async () => {
  // The page's own way of building a pasted document, counted.
  await script(`const implementation = document.implementation;
    window.pastedDocumentsBuilt = 0;
    if (!window.countingBuilds) {
      window.countingBuilds = true;
      const create = implementation.createHTMLDocument.bind(implementation);
      implementation.createHTMLDocument = (title) => {
        window.pastedDocumentsBuilt += 1;
        return create(title);
      };
    }`);
  const cases = [
    { name: "200,000 line breaks", html: `<p>${"<br>".repeat(200_000)}</p>`, told: TOO_MANY_LINES },
    { name: "a table of 300 × 300 cells", html: `<table>${`<tr>${"<td>c</td>".repeat(300)}</tr>`.repeat(300)}</table>`, told: TOO_MANY_LINES },
    { name: "100,000 list items", html: `<ul>${"<li>a</li>".repeat(100_000)}</ul>`, told: TOO_MANY_LINES },
    { name: "2,500,000 characters", html: `<p>${"metin ".repeat(500_000)}</p>`, told: CHANGE_REFUSED },
  ];
  for (const { name, html, told } of cases) {
    await pasteOver("text/html", "<p>önceki metin</p>", "önceki");
    await waitFor("the text stored", async () => (await text("save-status-text")) === SAVED && storedText() === "önceki metin\n");
    await clearMessage();
    await script("window.pastedDocumentsBuilt = 0");
    const owner = await serveClipboard(html, "text/html");
    try {
      execFileSync("xdotool", ["mousemove", "800", "440", "click", "1"]);
      await script('const editor = document.querySelector(".ql-editor"); editor.focus(); getSelection().selectAllChildren(editor);');
      execFileSync("xdotool", ["key", "ctrl+v"]);
      await waitForMessage(told);
    } finally {
      owner.kill();
    }
    assert.equal(await script("return window.pastedDocumentsBuilt"), 0, `${name}: the page built the paste before it was refused`);
    assert.equal(storedText(), "önceki metin\n", name);
    assert.equal(await editorText(), "önceki metin\n", name);
  }
});

test("a real paste of markup that would run, load or navigate in a page runs nothing and loads nothing; its images and videos refuse it with the paste's sentence, the document as it was", async () => {
  const asked: string[] = [];
  const peer = createServer((request, response) => {
    asked.push(request.url ?? "");
    response.end();
  });
  await new Promise<void>((resolve) => peer.listen(0, "127.0.0.1", resolve));
  try {
    const origin = `http://127.0.0.1:${(peer.address() as AddressInfo).port}`;
    const page = await driver.getCurrentUrl();
    await pasteRefused(hostileMarkup(origin));
    // Time for what a live page would load or run.
    await new Promise((resolve) => setTimeout(resolve, 1_500));
    assert.deepEqual(asked, []);
    assert.equal(await script("return window.hostileRan"), null);
    assert.equal(await driver.getCurrentUrl(), page);
    assert.equal(await editorText(), "önceki metin\n");
    assert.equal(storedText(), "önceki metin\n");
  } finally {
    peer.close();
  }
});

test("the editor's own copy reaches LibreOffice as markup with its formats", async () => {
  await pasteOver("text/html", '<p>düz <b>kalın</b> <span style="color: #c9211e">renkli</span></p>', "renkli");
  await script(`const editor = document.querySelector(".ql-editor");
    editor.focus();
    getSelection().selectAllChildren(editor);`);
  await driver.actions().keyDown(Key.CONTROL).sendKeys("c").keyUp(Key.CONTROL).perform();
  const read = (target: string) => execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", target], { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  await waitFor("the copy on the clipboard", async () => read("TARGETS").split("\n").includes("text/html"));
  const copied = join(files, "kopya.html");
  // Markup on the clipboard is UTF-8; a file of it has to say so.
  writeFileSync(copied, `<meta charset="utf-8">${read("text/html")}`);
  const libreOffice = new LibreOffice();
  try {
    const [converted] = libreOffice.convert([copied], "docx:MS Word 2007 XML", files);
    const body = strFromU8(unzipSync(readFileSync(converted!))["word/document.xml"]!);
    const runOf = (word: string) => [...body.matchAll(/<w:r>(.*?)<\/w:r>/g)].map(([, run]) => run!).find((run) => run.includes(`>${word}<`)) ?? "";
    assert.match(runOf("kalın"), /<w:b\/>|"StrongEmphasis"/);
    assert.match(runOf("renkli"), /<w:color w:val="C9211E"\/>/i);
    assert.doesNotMatch(runOf("düz"), /<w:b\/>|<w:color/);
  } finally {
    libreOffice.dispose();
  }
});

test("markup dropped on the editor from another program is refused: the page cancels the drop, and the document stays as it was", async () => {
  await pasteOver("text/html", "<p>önceki metin</p>", "önceki");
  await waitFor("the text stored", async () => (await text("save-status-text")) === SAVED && storedText() === "önceki metin\n");
  // What WebKit does with a drop the page leaves alone: it puts the markup into the live page.
  const cancelled = await script<boolean[]>(`const line = document.querySelector(".ql-editor > :first-child");
    const box = line.getBoundingClientRect();
    return [["text/html", ${JSON.stringify(COLOUR_AND_STRIKE)}], ["text/plain", "düz metin"]].map(([type, dropped]) => {
      const data = new DataTransfer();
      data.setData(type, dropped);
      const drop = new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true, clientX: box.left + 5, clientY: box.top + 5 });
      line.dispatchEvent(drop);
      return drop.defaultPrevented;
    });`);
  assert.deepEqual(cancelled, [true, true]);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await editorText(), "önceki metin\n");
  assert.equal(storedText(), "önceki metin\n");
});

test("a real paste of markup past the limit of operations is refused before it reaches the page", async () => {
  const line = (number: number) => `<p>${Array.from({ length: 200 }, (_, run) => `<b>${number}.${run}</b>,`).join("")}</p>`;
  await pasteRefused(Array.from({ length: 200 }, (_, number) => line(number)).join(""), () =>
    script(`window.linesAdded = 0;
      new MutationObserver((changes) => { for (const change of changes) window.linesAdded += change.addedNodes.length; })
        .observe(document.querySelector(".ql-editor"), { childList: true });`),
  );
  assert.equal(await script("return window.linesAdded"), 0);
  assert.equal(storedText(), "önceki metin\n");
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

/** Starts recording, in the page, every message the message bar is given from now on. */
async function recordMessages(): Promise<void> {
  await script(`
    window.shownMessages = [];
    window.messageRecorder?.disconnect();
    window.messageRecorder = new MutationObserver((records) => {
      for (const record of records) for (const node of record.addedNodes) window.shownMessages.push(node.textContent);
    });
    window.messageRecorder.observe(document.getElementById("message-text"), { childList: true });`);
}

const shownMessages = () => script<string[]>("return window.shownMessages");

/**
 * Opens the file at `location` with the open button at once, while the document opened before it
 * may still be stored, and calls the back end through the window's channel (how many stores it
 * was asked for) as fast as it answers until no store is pending: the test's hand, which chose the
 * file, reaches the back end through that channel beside the page's own calls, and so lands
 * between the pieces in which a large workspace travels.
 */
async function openWhileStoring(location: string): Promise<void> {
  const failure = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     const call = (cmd, args) => window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd, args }));
     (async () => {
       await call("e2e_choose", { location: arguments[0] });
       document.getElementById("open-document").click();
       while (document.getElementById("save-status").dataset.state === "pending") await call("e2e_stores", {});
     })().then(() => done(null), (error) => done(String(error)));`,
    location,
  );
  assert.equal(failure, null);
}

// The processor time of opening the largest file, several times what it takes on a quiet machine.
const OPEN_WORK_MS = 60_000;

/** Opens the file at `location` with the open button and waits until its title shows. */
async function openShown(location: string, title: string): Promise<void> {
  const count = await documentCount();
  await command("e2e_choose", { location });
  await click("open-document");
  // Files of up to 2,000,000 characters: work that a busy machine stretches.
  await waitForWork(`${title} shown`, session!.browserPid(), async () => (await documentCount()) === count + 1 && (await text("window-document")) === title, OPEN_WORK_MS);
}

test("a file opened while the workspace is being stored opens without a false store failure, and the line limit speaks for itself", async () => {
  await driver.manage().setTimeouts({ script: 60_000 });
  const large = "ç".repeat(99).concat("\n").repeat(20_000);
  assert.equal(large.length, 2_000_000);
  writeFileSync(join(files, "iki-milyon.txt"), large);
  writeFileSync(join(files, "tek-satir.txt"), "tek satır\n");
  const before = await documentCount();
  for (let round = 1; round <= 4; round++) {
    await clearMessage();
    await recordMessages();
    await openShown(join(files, "iki-milyon.txt"), "iki-milyon");
    await openWhileStoring(join(files, "tek-satir.txt"));
    await waitFor(
      `round ${round}: the one-line file opened and everything stored, or a message`,
      async () =>
        ((await documentCount()) === before + 2 * round && (await text("save-status-text")) === SAVED) || (await shownMessages()).length > 0,
      60_000,
    );
    assert.deepEqual(await shownMessages(), [], `round ${round}`);
  }
  const storedTexts = () =>
    (JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")) as StoredWorkspace).documents.map((doc) =>
      doc.delta.ops.map((op) => op.insert).join(""),
    );
  const texts = storedTexts();
  assert.equal(texts.length, before + 8);
  assert.equal(texts.filter((text) => text === large).length, 4);
  assert.equal(texts.filter((text) => text === "tek satır\n").length, 4);

  const linesOf = (count: number) => Array.from({ length: count }, (_, line) => `${line} ok\n`).join("");
  writeFileSync(join(files, "elli-bin.txt"), linesOf(50_000));
  writeFileSync(join(files, "iki-yuz-bin.txt"), linesOf(200_000));
  await clearMessage();
  await recordMessages();
  await openShown(join(files, "elli-bin.txt"), "elli-bin");
  await openWhileStoring(join(files, "iki-yuz-bin.txt"));
  await waitForMessage(TOO_MANY_LINES);
  await waitFor("the workspace stored", async () => (await text("save-status-text")) === SAVED);
  assert.deepEqual(await shownMessages(), [TOO_MANY_LINES]);
  assert.equal(await documentCount(), before + 9);
  assert.ok(storedTexts().includes(linesOf(50_000)));
});
