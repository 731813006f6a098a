// The editor and the X selections in the real program's window, while another program (xclip) owns
// the clipboard and the primary selection: a copy or a cut writes its markup with ordinary spaces
// and tabs that stay tabs, which LibreOffice reads as such, and a paste of it brings back what was
// copied, as a paste of another program's markup keeps a tab it shows as written; a copy or a cut
// of nothing (xdotool's click, then its keys) leaves the clipboard as it was anywhere in the
// window, and selected text still copies; the middle button (xdotool) pastes the primary selection
// where it is pressed, with its formats when its owner offers markup and nothing when it is empty,
// never the clipboard. The program's own selection pastes as another program reads it, formats it
// was given since and all, from any document, a title's word or line as its text; the owner's text
// keeps its lines, its markup in UTF-16 with a byte order mark or without; a selection too large
// or unreadable is told, and a late answer goes where the place pressed has moved, or nowhere past
// the bound, which is told, however long the page asks the back end to wait. An owner of the test's own
// offers nothing readable, refuses, trickles, answers after the bound or announces too much: each
// is told, and the program takes no more of the answer than its bound.
import assert from "node:assert/strict";
import { execFileSync, type ChildProcess } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Key, type WebDriver } from "selenium-webdriver";

import { CHANGE_REFUSED } from "../../web/src/renderer/editing-session.ts";
import { PRIMARY_LATE, PRIMARY_READ_BOUND_MS, PRIMARY_UNREADABLE } from "../../web/src/renderer/editor/primary-read.ts";
import { SAVE_STATUS } from "../../web/src/renderer/status.ts";
import { middleClickBefore, ownPrimary, pageOrigin, pasteOver, readSelection, serveClipboard, type PrimaryAnswer } from "./clipboard.ts";
import { openSession, residentBytes, resetPeakResident, type Session } from "./driver.ts";
import { LibreOffice } from "./libreoffice.ts";
import { Profile, waitFor } from "./profile.ts";
import { WORD_BOX, windowCalls } from "./window-calls.ts";
import { activeOps } from "./workspace-file.ts";

/** The active document of the workspace file `json`. */
function activeDocument(json: string): unknown {
  const workspace = JSON.parse(json) as { activeId: string; documents: { id: string }[] };
  return workspace.documents.find((document) => document.id === workspace.activeId);
}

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

const { script, text, command, click, chooseExport } = windowCalls(() => driver);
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
  const origin = await pageOrigin(driver);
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

test("the middle button pastes the primary selection where it is pressed, formats and all, nothing when it is empty, never the clipboard", async () => {
  const origin = await pageOrigin(driver);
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
      await middleClickBefore(driver, "ikinci", origin);
      // A paste is waited for however long it takes; where none may come, the moment one would take is waited out.
      if (JSON.stringify(ops) === JSON.stringify(startOps)) await sleep(1_000);
      else await waitFor(`the paste of ${name} stored`, async () => (await stored()) === JSON.stringify(ops)).catch(() => undefined);
      assert.equal(await stored(), JSON.stringify(ops), name);
    } finally {
      for (const owner of owners) owner.kill();
    }
  }
});

/** A click of the hand's `button` (`repeat` times) at the point `[x, y]` of the page. */
function clickAt(origin: [number, number], [x, y]: [number, number], button: number, repeat = 1): void {
  execFileSync("xdotool", ["mousemove", String(Math.round(origin[0] + x)), String(Math.round(origin[1] + y))]);
  execFileSync("xdotool", ["click", "--repeat", String(repeat), String(button)]);
}

/** The document's title as the writer types it, then selected by the hand with `select`. */
async function selectInTitle(origin: [number, number], title: string, select: (box: number[]) => void): Promise<void> {
  const field = await driver.findElement({ css: "#document-title" });
  await field.clear();
  await field.sendKeys(title);
  select(await script<number[]>('const box = document.getElementById("document-title").getBoundingClientRect(); return [box.left, box.top, box.right, box.bottom]'));
}

/** A double click of the hand on `word` in the editor, which selects it. */
async function doubleClickWord(origin: [number, number], word: string): Promise<void> {
  const box = (await script<number[]>(WORD_BOX, word))!;
  clickAt(origin, [(box[0]! + box[2]!) / 2, (box[1]! + box[3]!) / 2], 1, 2);
}

test("the middle button pastes the program's own selection as it is now, as another program reads it, a field's as its text; another program's text keeps its lines", async () => {
  const origin = await pageOrigin(driver);
  const start = "<p><b>birinci</b> satır</p><p>ikinci satır</p>";
  const bold = (insert: string) => ({ insert, attributes: { bold: true } });
  const terminal = "bir\niki\n\nüç  dört";
  // What is selected, what the primary selection holds then, the word the middle button is pressed
  // before, and the document stored after the paste.
  const cases: { name: string; select: () => Promise<unknown>; holds: string; before?: string; ops: unknown[] }[] = [
    {
      name: "a word of the title, clicked twice",
      select: () => selectInTitle(origin, "Deneme başlığı", (box) => clickAt(origin, [box[0]! + 12, (box[1]! + box[3]!) / 2], 1, 2)),
      holds: "Deneme",
      ops: [bold("birinci"), { insert: " satır\nDenemeikinci satır\n" }],
    },
    {
      name: "the title, with Shift+Home",
      select: () =>
        selectInTitle(origin, "Deneme başlığı", () => {
          execFileSync("xdotool", ["key", "End", "shift+Home"]);
        }),
      holds: "Deneme başlığı",
      ops: [bold("birinci"), { insert: " satır\nDeneme başlığıikinci satır\n" }],
    },
    {
      name: "a word made bold after it was selected",
      select: async () => {
        await doubleClickWord(origin, "satır");
        await waitFor("the word selected", () => readSelection("primary") === "satır");
        execFileSync("xdotool", ["key", "ctrl+b"]);
        await waitFor("the word bold", async () => (await stored()) === JSON.stringify([bold("birinci"), { insert: " " }, bold("satır"), { insert: "\nikinci satır\n" }]));
      },
      holds: "satır",
      ops: [bold("birinci"), { insert: " " }, bold("satır"), { insert: "\n" }, bold("satır"), { insert: "ikinci satır\n" }],
    },
    {
      name: "a terminal's lines",
      select: async () => {
        const owner = await ownPrimary(profile.root, { UTF8_STRING: terminal, STRING: terminal });
        stops.push(() => owner.stop());
      },
      holds: terminal,
      ops: [bold("birinci"), { insert: ` satır\n${terminal}ikinci satır\n` }],
    },
    {
      name: "lines from a program that answers every target with them",
      select: async () => {
        const owner = await serveClipboard(terminal, "UTF8_STRING", "primary");
        stops.push(() => owner.kill());
      },
      holds: terminal,
      ops: [bold("birinci"), { insert: ` satır\n${terminal}ikinci satır\n` }],
    },
    // Pressed in a new document, typed into by the hand, which selects nothing.
    {
      name: "a word selected in another document",
      select: async () => {
        await doubleClickWord(origin, "birinci");
        await waitFor("the word selected", () => readSelection("primary") === "birinci");
        await click("new-document");
        await waitFor("the new document", async () => (await script<string>('return document.querySelector(".ql-editor").innerText')).trim() === "");
        await script('document.querySelector(".ql-editor").focus()');
        await driver.actions().sendKeys("abcd efghij").perform();
        await waitFor("the new document's text stored", async () => (await stored()) === JSON.stringify([{ insert: "abcd efghij\n" }]));
      },
      holds: "birinci",
      before: "efghij",
      ops: [{ insert: "abcd " }, bold("birinci"), { insert: "efghij\n" }],
    },
  ];
  const stops: (() => void)[] = [];
  for (const { name, select, holds, before = "ikinci", ops } of cases) {
    await pasteOver(driver, "text/html", start, "ikinci");
    try {
      await select();
      const unpasted = await stored();
      await waitFor(`${name} in the primary selection`, () => readSelection("primary") === holds);
      await middleClickBefore(driver, before, origin);
      await waitFor(name, async () => (await stored()) !== unpasted);
      assert.equal(await stored(), JSON.stringify(ops), name);
    } finally {
      for (const stop of stops.splice(0)) stop();
    }
  }
});

test("the middle button reads the primary selection within bounds, says why nothing came, and puts a late answer where the place pressed has moved", async () => {
  const origin = await pageOrigin(driver);
  const start = "abcd efghij";
  const invalid = Uint8Array.from([0x3c, 0x62, 0x3e, 0xc3, 0x28]);
  const utf16 = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from("<b>kalın</b> ", "utf16le")]);
  const utf16WithoutMark = Buffer.from("<b>kalın</b> ", "utf16le");
  const bold = [{ insert: "abcd " }, { insert: "kalın", attributes: { bold: true } }, { insert: " efghij\n" }];
  const unchanged = [{ insert: `${start}\n` }];
  // What the owner offers, whether it answers when told rather than at once, what is done
  // meanwhile, and the text and formats that come of it, and what the writer is told.
  const cases: { name: string; served: Record<string, string | Uint8Array>; late?: () => Promise<void>; ops: unknown[]; told?: string }[] = [
    // Past what the back end reads, refused by the size its owner announces. A selection past
    // every bound is refused by the back end below; 100,000,000 bytes are timed in the bench.
    { name: "8,000,000 bytes of text", served: { UTF8_STRING: Buffer.alloc(8_000_000, "a") }, ops: unchanged, told: CHANGE_REFUSED },
    // A text the page takes in and refuses, after a long read and again after another.
    { name: "3,000,000 bytes of text", served: { UTF8_STRING: Buffer.alloc(3_000_000, "a") }, ops: unchanged, told: CHANGE_REFUSED },
    { name: "3,000,000 bytes of text again", served: { UTF8_STRING: Buffer.alloc(3_000_000, "b") }, ops: unchanged, told: CHANGE_REFUSED },
    { name: "markup in UTF-16 after its mark", served: { "text/html": utf16 }, ops: bold },
    { name: "markup in UTF-16 without a mark, beside text", served: { "text/html": utf16WithoutMark, UTF8_STRING: "kalın " }, ops: bold },
    { name: "markup not UTF-8 beside text", served: { "text/html": invalid, UTF8_STRING: "düz " }, ops: [{ insert: "abcd düz efghij\n" }] },
    { name: "markup not UTF-8 alone", served: { "text/html": invalid }, ops: unchanged, told: PRIMARY_UNREADABLE },
    {
      name: "an answer after the writer typed before the place",
      served: { UTF8_STRING: "[GEÇ]" },
      late: async () => {
        await select(0, 0);
        await driver.actions().sendKeys("123456").perform();
        await waitFor("the typed text", async () => ((await script<string>('return document.querySelector(".ql-editor").innerText')) as string).startsWith("123456"));
      },
      ops: [{ insert: "123456abcd [GEÇ]efghij\n" }],
    },
    {
      name: "an answer after the bound",
      served: { UTF8_STRING: "[GEÇ]" },
      late: () => waitFor("the bound passed", async () => (await text("message-text")) === PRIMARY_LATE, PRIMARY_READ_BOUND_MS * 6),
      ops: unchanged,
      told: PRIMARY_LATE,
    },
  ];
  // Until what is awaited shows, or long enough that it never will: the assertions after it say which.
  const until = async (shows: () => Promise<boolean>) => {
    for (let tries = 0; tries < 300 && !(await shows()); tries += 1) await sleep(100);
  };
  // The back end refuses a selection past the bounds of text and markup itself: the page is never
  // handed it.
  const large = await ownPrimary(profile.root, { UTF8_STRING: Buffer.alloc(20_000_000, "a") });
  try {
    assert.deepEqual(await command("read_primary_selection", { withinMs: PRIMARY_READ_BOUND_MS }), {
      own: false,
      tooLarge: true,
      late: false,
      unreadable: false,
      html: null,
      text: null,
    });
  } finally {
    large.stop();
  }
  // However long the page asks the back end to wait, it waits no longer than the page would; a
  // time past 32 bits is not cut to nothing.
  const prompt = await ownPrimary(profile.root, { UTF8_STRING: "metin" });
  try {
    assert.deepEqual(await command("read_primary_selection", { withinMs: 2 ** 32 }), { own: false, tooLarge: false, late: false, unreadable: false, html: null, text: "metin" });
  } finally {
    prompt.stop();
  }
  const silent = await ownPrimary(profile.root, { UTF8_STRING: "metin" }, true);
  try {
    assert.deepEqual(await command("read_primary_selection", { withinMs: Number.MAX_SAFE_INTEGER }), { own: false, tooLarge: false, late: true, unreadable: false, html: null, text: null });
  } finally {
    silent.stop();
  }
  for (const { name, served, late, ops, told } of cases) {
    await pasteOver(driver, "text/html", `<p>${start}</p>`, start);
    await script('document.getElementById("message-text").textContent = ""');
    const owner = await ownPrimary(profile.root, served, late !== undefined);
    try {
      await middleClickBefore(driver, "efghij", origin);
      if (late !== undefined) {
        assert.equal(await owner.asked(), Object.keys(served)[0], name);
        await late();
        owner.answer();
      }
      if (told !== undefined) await until(async () => (await text("message-text")) === told);
      else if (ops !== unchanged) await until(async () => (await stored()) === JSON.stringify(ops));
      else await sleep(1_000);
      assert.equal(await stored(), JSON.stringify(ops), name);
      assert.equal(await text("message-text"), told ?? "", name);
    } finally {
      owner.stop();
    }
  }
});

test("the middle button says why it pasted nothing when the owner offers nothing readable, refuses, answers too slowly or too late, or announces too much, and leaves the answer unread", async () => {
  const origin = await pageOrigin(driver);
  const start = "abcd efghij";
  const unchanged = JSON.stringify([{ insert: `${start}\n` }]);
  // A PNG image of one pixel.
  const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==", "base64");
  // What the owner offers and how it answers, whether it answers only once the page has given up,
  // what the writer is told, how much of the answer the program may take (none of one it leaves
  // at its announcement or never waits for, never all of one it leaves on the way), and how much
  // its memory may grow meanwhile: half an answer of 100,000,000 bytes or more, of which it reads
  // no more than its bound (a sanitizer build keeps what it frees a while), where it grew by more
  // than the whole answer when it read it whole.
  const cases: {
    name: string;
    served: Record<string, PrimaryAnswer>;
    afterTheBound?: true;
    told: string;
    taken?: (sent: number) => boolean;
    growsBelow?: number;
  }[] = [
    { name: "only TEXT", served: { TEXT: "metin" }, told: PRIMARY_UNREADABLE },
    { name: "only COMPOUND_TEXT", served: { COMPOUND_TEXT: "metin" }, told: PRIMARY_UNREADABLE },
    { name: "only an image", served: { "image/png": png }, told: PRIMARY_UNREADABLE },
    { name: "text refused once asked for", served: { UTF8_STRING: { refuse: true } }, told: PRIMARY_UNREADABLE },
    // Ten seconds at least for all of it, twice the bound.
    { name: "a kilobyte every 100 ms", served: { UTF8_STRING: { size: 100_000, trickle: true } }, told: PRIMARY_LATE, taken: (sent) => sent < 100_000 },
    {
      name: "200,000,000 bytes after the bound",
      served: { UTF8_STRING: { size: 200_000_000 } },
      afterTheBound: true,
      told: PRIMARY_LATE,
      taken: (sent) => sent === 0,
      growsBelow: 100_000_000,
    },
    { name: "100,000,000 bytes announced", served: { UTF8_STRING: { size: 100_000_000 } }, told: CHANGE_REFUSED, taken: (sent) => sent === 0, growsBelow: 50_000_000 },
    {
      name: "100,000,000 bytes announced as a thousand",
      served: { UTF8_STRING: { size: 100_000_000, announced: 1_000 } },
      told: CHANGE_REFUSED,
      taken: (sent) => sent < 100_000_000,
      growsBelow: 50_000_000,
    },
  ];
  const told = () => text("message-text");
  const program = session!.browserPid();
  for (const { name, served, afterTheBound, told: sentence, taken, growsBelow } of cases) {
    await pasteOver(driver, "text/html", `<p>${start}</p>`, start);
    await script('document.getElementById("message-text").textContent = ""');
    const owner = await ownPrimary(profile.root, served, afterTheBound);
    const before = residentBytes(program);
    resetPeakResident(program);
    try {
      await middleClickBefore(driver, "efghij", origin);
      if (afterTheBound) {
        assert.equal(await owner.asked(), Object.keys(served)[0], name);
        await waitFor(`${name}: the bound passed`, async () => (await told()) === PRIMARY_LATE, PRIMARY_READ_BOUND_MS * 6);
        owner.answer();
      }
      await waitFor(`${name}: the writer told why`, async () => (await told()) === sentence, PRIMARY_READ_BOUND_MS * 6);
      if (taken !== undefined) {
        const sent = await owner.sent();
        assert.ok(taken(sent), `${name}: ${sent} bytes taken`);
      }
      if (growsBelow !== undefined) {
        const grown = residentBytes(program, "VmHWM") - before;
        assert.ok(grown < growsBelow, `${name}: the program's memory grew by ${grown} bytes`);
      }
      assert.equal(await stored(), unchanged, name);
      assert.equal(await told(), sentence, name);
    } finally {
      owner.stop();
    }
  }
});

/** The lines LibreOffice lays out of `html`, written to a file named `name`, with their indents. */
function layoutLibreOfficeReads(html: string, name: string): string[] {
  const written = join(profile.root, `${name}.html`);
  writeFileSync(written, html.startsWith("<!doctype") ? html : `<meta charset="utf-8">${html}`);
  const libreOffice = new LibreOffice();
  try {
    const [converted] = libreOffice.convert([written], "pdf", profile.root);
    return execFileSync("pdftotext", ["-layout", "-enc", "UTF-8", converted!, "-"], { encoding: "utf8" }).split("\n").filter((line) => line.trim() !== "");
  } finally {
    libreOffice.dispose();
  }
}

/** The lines of `ops` from the one that begins `first` on, `count` of them: each line's text and its list formats. */
function listLines(ops: readonly { insert?: unknown; attributes?: Record<string, unknown> }[], first: string, count: number): string[] {
  const lines: string[] = [];
  let text = "";
  for (const { insert, attributes } of ops) {
    for (const [at, piece] of String(insert).split("\n").entries()) {
      if (at > 0) {
        const { list, indent } = attributes ?? {};
        lines.push(JSON.stringify([text, list, indent]));
        text = "";
      }
      text += piece;
    }
  }
  const start = lines.findIndex((line) => line.startsWith(JSON.stringify([first]).slice(0, -1)));
  return lines.slice(start, start + count);
}

test("the rich copy and the HTML file of nested lists paste back with every level, number and check, and LibreOffice lays out their levels and numbers", async () => {
  // Three levels of numbers, letters and numerals, and checks under an item, as the editor's own copy writes them.
  const item = (kind: string, text: string, inner = "") => `<li data-list="${kind}">${text}${inner}</li>`;
  const nested =
    `<ol>${item("ordered", "Giriş", `<ol>${item("ordered", "amaç", `<ol>${item("ordered", "ayrıntı")}${item("ordered", "öteki ayrıntı")}</ol>`)}${item("ordered", "kapsam")}</ol>`)}` +
    `${item("ordered", "Yöntem", `<ol>${item("checked", "yapıldı")}${item("unchecked", "yapılacak")}</ol>`)}${item("ordered", "Sonuç")}</ol><p>son</p>`;
  await pasteOver(driver, "text/html", nested, "son");
  const lines = listLines(JSON.parse(await stored()), "Giriş", 8);
  assert.deepEqual(lines.map((line) => JSON.parse(line).slice(1)), [
    ["ordered", null], ["ordered", 1], ["ordered", 2], ["ordered", 2], ["ordered", 1], ["ordered", null], ["checked", 1], ["unchecked", 1],
  ]);

  await chooseExport("html-copy");
  await waitFor("the rich copy", () => readSelection("clipboard", "text/html")?.includes("Giriş") === true);
  const copied = readSelection("clipboard", "text/html")!;
  const target = join(profile.root, "liste.html");
  await command("e2e_choose", { location: target });
  const saved = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.penwise.saveDocument(arguments[0], "html").then(done, (error) => done({ error: String(error) }));`,
    activeDocument(readFileSync(profile.path("workspace.json"), "utf8")),
  );
  assert.deepEqual(saved, { canceled: false, path: target });
  const file = readFileSync(target, "utf8");

  for (const [name, markup] of [["the rich copy", copied], ["the HTML file", file]] as const) {
    // Each level further in than the one above it, numbered as the editor numbers it.
    const laidOut = layoutLibreOfficeReads(markup, name === "the rich copy" ? "zengin" : "dosya");
    const at = (label: string) => {
      const line = laidOut.find((candidate) => candidate.trim().startsWith(label));
      assert.ok(line !== undefined, `${name}: LibreOffice lays out no "${label}" in\n${laidOut.join("\n")}`);
      return line.search(/\S/);
    };
    // Columns of a page's text as poppler lays it out: a marker's own width moves its line by one.
    const level = (label: string, column: number) => assert.ok(Math.abs(at(label) - column) <= 1, `${name}: "${label}" in\n${laidOut.join("\n")}`);
    const [first, second, third] = [at("1. Giriş"), at("a. amaç"), at("i. ayrıntı")];
    assert.ok(first + 2 < second && second + 2 < third, `${name}: ${laidOut.join("\n")}`);
    level("ii. öteki ayrıntı", third);
    level("b. kapsam", second);
    level("2. Yöntem", first);
    level("3. Sonuç", first);

    await pasteOver(driver, "text/html", markup, "son");
    assert.deepEqual(listLines(JSON.parse(await stored()), "Giriş", 8), lines, `${name}, pasted back`);
  }
});
