// Long plain-text documents in the real window, text files of 10,000, 20,000, 50,000 and 200,000
// short lines ("000000 ok"): the time from the open button to the new document shown and editable
// (its lines on the page, the editor enabled and a frame drawn), or to the refusal of the largest;
// a keystroke in the 10,000- and the 50,000-line document; and the time from the program's start to a ready page
// with each document stored as the active one of the workspace, beside a start on an empty
// workspace. The largest was stored by versions that let it in: it must still start. Then the same
// lines arriving by a real paste (xclip, Ctrl+V) into a new document and into one that holds them
// already, a select-all paste, a replace-all, a select-all delete and cut, an undo and a redo: the
// time from the key or the click to the frame that shows the edit, and on to the edit stored; and a
// paste of one line too many, to its refusal. Then markup as a browser or a word processor puts it
// on the clipboard (text/html): as many paragraphs pasted into a new document and undone, and, in a
// program of its own, 10,000 lines of headings, bold words, links, italics and lists, 1 MB of
// ordinary markup, 200 lines of 120 bold runs each (near the limit of operations) and of 200 (past
// it, to its refusal), and 50,001 paragraphs, to their refusal; and a sentence inside spans and
// bold elements nested in turn 30,000 and 100,000 levels deep, a word inside 30,000 tables nested
// in one another, markup the parser grows by reopening formatting elements, a text split by
// 1,500,000 comments and bold elements of 250 attributes reopened in 6,000 paragraphs, pasted or
// refused; and the largest pastes of three shapes that the bound of what the page builds lets in.
// The goals are printed beside the figures. Runs the program's test build under scripts/test-env;
// PARTS (open, start, edits, html, nested) and EDIT_SIZES choose.
import assert from "node:assert/strict";
import type { ChildProcess } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Key, type WebDriver } from "selenium-webdriver";

import { validateWorkspace } from "../web/src/model/document-codec.ts";
import { CHANGE_REFUSED, TOO_MANY_LINES } from "../web/src/renderer/editing-session.ts";
import { documentRecord, workspaceOf } from "../web/tests/support/document-fixtures.ts";
import { MOST_PASTED_NODES, readPastedMarkup } from "../web/src/model/pasted-tree.ts";
import { alternatingMarkup, attributedFormatting, commentedText, nestedTables, ordinaryMarkup, paragraphsOf, reopenedFormatting } from "../web/tests/support/pasted-markup.ts";
import { serveClipboard } from "../tests/e2e/clipboard.ts";
import { ipcCommand, openSession } from "../tests/e2e/driver.ts";
import { Profile } from "../tests/e2e/profile.ts";
import { benchProgram, median } from "./window-session.ts";

const SIZES = [10_000, 20_000, 50_000, 200_000];
const EDIT_SIZES = (process.env["EDIT_SIZES"] ?? "10000,20000,50000").split(",").map(Number);
const PARTS = (process.env["PARTS"] ?? "open,start,edits,html,nested").split(",");
const ROUNDS = Number(process.env["LOAD_ROUNDS"] ?? 3);
const STROKES = Number(process.env["STROKES"] ?? 30);
const GOAL_SHOWN_MS = 2_000;
const GOAL_KEYSTROKE_MS = 50;
// Typing is measured in these documents.
const TYPED_SIZES = new Set([10_000, 50_000]);
const SETTLE_MS = 2_000;
const GOAL_RESTART_MS = 2_000;
const GOAL_EDIT_MS = 5_000;
const GOAL_REFUSED_MS = 200;
const REFUSED = TOO_MANY_LINES;

const numbered = (line: number) => String(line).padStart(6, "0");
const linesOf = (count: number, word = "ok") => Array.from({ length: count }, (_, line) => `${numbered(line)} ${word}\n`).join("");

/** Ten lines, again and again: headings, paragraphs with bold words, links and italics, and lists. */
function formattedLinesOf(count: number): string {
  const kinds = [
    (n: string) => `<h1>${n} Başlık</h1>`,
    (n: string) => `<p>${n} düz <b>kalın</b> metin, <a href="https://ornek.com/${n}">bağlantı</a> ve <i>eğik</i> söz</p>`,
    (n: string) => `<ul><li>${n} madde</li>`,
    (n: string) => `<li>${n} <b>kalın</b> madde</li>`,
    (n: string) => `<li>${n} <i>eğik</i> madde</li></ul>`,
    (n: string) => `<h2>${n} Alt başlık</h2>`,
    (n: string) => `<ol><li>${n} <a href="https://ornek.com/${n}">bağlı</a> sıra</li>`,
    (n: string) => `<li>${n} sıra</li></ol>`,
    (n: string) => `<p>${n} <i>eğik</i>, <b>kalın</b> ve <b><i>ikisi</i></b></p>`,
    (n: string) => `<h3>${n} Küçük başlık</h3>`,
  ];
  return Array.from({ length: count }, (_, line) => kinds[line % kinds.length]!(numbered(line))).join("");
}

// Not spaces between the runs: WebKit leaves out of the markup it hands over a space where a long
// line wraps in its own layout of it.
/** `count` lines of `runs` bold words, each followed by a plain comma. */
const boldRunsOf = (count: number, runs: number) =>
  Array.from({ length: count }, (_, line) => `<p>${Array.from({ length: runs }, (_, run) => `<b>${run === 0 ? numbered(line) : run}</b>,`).join("")}</p>`).join("");
const firstBoldLine = (runs: number) => Array.from({ length: runs }, (_, run) => `${run === 0 ? numbered(0) : run},`).join("");

// From the click on the open button until the document count grows, the editor shows every line
// and takes input, and the frame after that has been drawn; or until the message bar speaks.
const OPEN = `
  const [lines, done] = [arguments[0], arguments[arguments.length - 1]];
  const count = () => Number(document.getElementById("document-count").textContent);
  const bar = document.getElementById("message-bar");
  const editor = document.querySelector(".ql-editor");
  bar.hidden = true;
  const before = count();
  const start = performance.now();
  document.getElementById("open-document").click();
  const watch = setInterval(() => {
    if (count() > before && editor.isContentEditable && editor.children.length === lines) {
      clearInterval(watch);
      requestAnimationFrame(() => setTimeout(() => done(performance.now() - start)));
    } else if (!bar.hidden) {
      clearInterval(watch);
      done({ message: document.getElementById("message-text").textContent, elapsed: performance.now() - start });
    }
  }, 5);`;

// Each key notes its time; a message posted at the key arrives once the key's task has ended, the
// frame after it shows the character, and the second frame waits for the layout and paint of the
// first.
const INSTRUMENT = `
  window.__tasks = [];
  window.__frames = [];
  window.__secondFrames = [];
  window.addEventListener("keydown", () => {
    const start = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => window.__tasks.push(performance.now() - start);
    channel.port2.postMessage(0);
    requestAnimationFrame(() => setTimeout(() => window.__frames.push(performance.now() - start)));
    requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => window.__secondFrames.push(performance.now() - start))));
  }, true);`;

function summary(times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  return `median ${median(sorted).toFixed(1)} ms, max ${sorted[sorted.length - 1]!.toFixed(1)} ms (n=${sorted.length})`;
}

function verdict(value: number, goal: number): string {
  return value <= goal ? "met" : "MISSED";
}

async function script<T>(driver: WebDriver, code: string, ...args: unknown[]): Promise<T> {
  return (await driver.executeScript(code, ...args)) as T;
}

/** Opens the file of `size` lines in a program started on an empty workspace; measures typing in it when asked. */
async function openOnce(size: number, typing: boolean): Promise<number | { message: string; elapsed: number }> {
  const profile = new Profile("load-bench");
  const files = join(profile.root, "files");
  mkdirSync(files);
  writeFileSync(join(files, `${size}.txt`), linesOf(size));
  const session = await openSession(benchProgram, profile.env);
  const driver = session.driver;
  try {
    await driver.manage().setTimeouts({ script: 600_000 });
    await driver.wait(async () => (await script<boolean>(driver, 'return !document.body.classList.contains("is-loading")')) === true, 60_000);
    await ipcCommand(driver, "e2e_choose", { location: join(files, `${size}.txt`) });
    const outcome = await driver.executeAsyncScript<number | { message: string; elapsed: number }>(OPEN, size);
    if (typing && typeof outcome === "number") await measureKeystrokes(driver, size);
    return outcome;
  } finally {
    await session.close();
    profile.remove();
  }
}

// Each open in a program of its own, on an empty workspace: the documents of earlier rounds would
// otherwise be stored with every change.
const openMedians = new Map<number, number>();

async function measureOpen(): Promise<void> {
  for (const size of SIZES) {
    const times: number[] = [];
    let refusal: string | undefined;
    for (let round = 0; round < ROUNDS; round += 1) {
      const outcome = await openOnce(size, TYPED_SIZES.has(size) && round === ROUNDS - 1);
      if (typeof outcome === "number") times.push(outcome);
      else {
        refusal = outcome.message;
        times.push(outcome.elapsed);
      }
    }
    if (refusal === undefined) {
      const shown = median(times);
      openMedians.set(size, shown);
      console.log(`open ${size} lines → shown and editable: ${summary(times)}; goal for 50,000 lines ≤ ${GOAL_SHOWN_MS} ms: ${size <= 50_000 ? verdict(shown, GOAL_SHOWN_MS) : "—"}`);
    } else {
      console.log(`open ${size} lines → refused: ${summary(times)}; ${refusal === REFUSED ? "with the limit's sentence" : `UNEXPECTED: ${refusal}`}`);
    }
  }
}

async function measureKeystrokes(driver: WebDriver, lines: number): Promise<void> {
  // For a second or so after an open, WebKit is still drawing the new document, and the frame of
  // the first key waits for that, whatever the program does: the keys come to a settled page.
  await driver.sleep(SETTLE_MS);
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
  await script(driver, INSTRUMENT);
  for (let n = 0; n < STROKES; n += 1) await driver.actions().sendKeys("a").perform();
  await driver.wait(async () => (await script<number>(driver, "return window.__secondFrames.length")) >= STROKES, 60_000);
  const tasks = await script<number[]>(driver, "return window.__tasks");
  const frames = await script<number[]>(driver, "return window.__frames");
  const secondFrames = await script<number[]>(driver, "return window.__secondFrames");
  const where = `keystroke in ${lines.toLocaleString("en")} lines`;
  console.log(`${where}, key to the end of its task: ${summary(tasks)}`);
  console.log(`${where}, key to the frame that shows it: ${summary(frames)}; goal ≤ ${GOAL_KEYSTROKE_MS} ms: ${verdict(median(frames), GOAL_KEYSTROKE_MS)}`);
  console.log(`${where}, key to the second frame after it: ${summary(secondFrames)}`);
}

/** Milliseconds from the program's start to a ready page, with `lines` lines stored (none: an empty workspace). */
async function start(lines: number | undefined): Promise<number> {
  const profile = new Profile("load-bench-start");
  if (lines !== undefined) {
    mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
    const workspace = workspaceOf([documentRecord({ id: "uzun", title: `${lines} satır`, delta: { ops: [{ insert: linesOf(lines) }] } })]);
    writeFileSync(profile.path("workspace.json"), JSON.stringify(validateWorkspace(workspace)));
  }
  const began = performance.now();
  const session = await openSession(benchProgram, profile.env);
  try {
    const driver = session.driver;
    await driver.wait(async () => (await script<boolean>(driver, 'return !document.body.classList.contains("is-loading")')) === true, 600_000);
    const elapsed = performance.now() - began;
    if (lines !== undefined) {
      assert.equal(await script<number>(driver, 'return document.querySelector(".ql-editor").children.length'), lines);
    }
    return elapsed;
  } finally {
    await session.close();
    profile.remove();
  }
}

async function measureStarts(): Promise<void> {
  const empty: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) empty.push(await start(undefined));
  const base = median(empty);
  console.log(`start → ready, empty workspace: ${summary(empty)}`);
  for (const size of SIZES) {
    const times: number[] = [];
    for (let round = 0; round < ROUNDS; round += 1) times.push(await start(size));
    const extra = median(times) - base;
    const goal = size <= 50_000 ? `goal for 50,000 lines ≤ ${GOAL_RESTART_MS} ms more: ${verdict(extra, GOAL_RESTART_MS)}` : "stored before the limit: must start";
    console.log(`start → ready, ${size} lines stored: ${summary(times)}, ${extra.toFixed(0)} ms more than empty; ${goal}`);
  }
}


// Armed before an edit: from the next key or click until the editor shows `lines` lines, the
// first reading `first`, and the frame after that has been drawn, then on until the workspace is
// stored; or, for a refusal, until the message bar speaks. A list's items are lines of their own
// in one element of the editor; counting them costs a search, so only where lists are asked for.
// Where `last` is given, until the editor's last line reads it instead.
const ARM = `
  const [lines, first, refusal, lists, last] = arguments;
  const editor = document.querySelector(".ql-editor");
  const shownLines = () => (lists ? editor.querySelectorAll(":scope > :not(ol), :scope > ol > li").length : editor.children.length);
  const bar = document.getElementById("message-bar");
  const status = document.getElementById("save-status-text");
  bar.hidden = true;
  window.__edit = undefined;
  const begin = () => {
    window.removeEventListener("keydown", begin, true);
    window.removeEventListener("click", begin, true);
    const start = performance.now();
    const watch = setInterval(() => {
      if (!bar.hidden) {
        clearInterval(watch);
        window.__edit = { shown: performance.now() - start, message: document.getElementById("message-text").textContent };
      } else if (!refusal && (last === null ? shownLines() === lines && editor.firstElementChild.textContent === first : editor.lastElementChild.textContent === last)) {
        clearInterval(watch);
        requestAnimationFrame(() => setTimeout(() => {
          const shown = performance.now() - start;
          const saved = setInterval(() => {
            if (status.textContent !== "Bu bilgisayara kaydedildi") return;
            clearInterval(saved);
            window.__edit = { shown, stored: performance.now() - start };
          }, 5);
        }));
      }
    }, 5);
  };
  window.addEventListener("keydown", begin, true);
  window.addEventListener("click", begin, true);`;

interface EditTime {
  shown: number;
  stored?: number;
  message?: string;
}

/**
 * Times `act`, an edit after which the editor shows `lines` lines (counting list items when
 * `lists`), the first reading `first`; or, given `last`, its last line reading that.
 */
async function timeEdit(driver: WebDriver, lines: number, first: string, act: () => Promise<unknown>, refusal = false, lists = false, last?: string): Promise<EditTime> {
  // WebDriver hands the page an undefined argument as null.
  await script(driver, ARM, lines, first, refusal, lists, last ?? null);
  await act();
  await driver.wait(async () => (await script<boolean>(driver, "return window.__edit !== undefined")) === true, 1_800_000);
  return script<EditTime>(driver, "return window.__edit");
}

function editLine(what: string, time: EditTime, goal: number, goalName: string, refusal = REFUSED): string {
  if (time.message !== undefined) {
    const sentence = time.message === refusal ? "with the limit's sentence" : `UNEXPECTED: ${time.message}`;
    return `${what} → refused: ${time.shown.toFixed(0)} ms, ${sentence}; goal ≤ ${goal} ms: ${verdict(time.shown, goal)}`;
  }
  return `${what} → shown: ${time.shown.toFixed(0)} ms, stored: ${time.stored!.toFixed(0)} ms; goal${goalName} ≤ ${goal.toFixed(0)} ms: ${verdict(time.shown, goal)}`;
}

/** Every edit of `size` lines in one program started on an empty workspace, each after the one before. */
async function measureEditsOf(size: number, refusal: boolean): Promise<void> {
  const profile = new Profile("load-bench-edits");
  const session = await openSession(benchProgram, profile.env);
  const driver = session.driver;
  let owner: ChildProcess | undefined;
  const keys = (...sequence: string[]) => () => driver.actions().keyDown(Key.CONTROL).sendKeys(...sequence).keyUp(Key.CONTROL).perform();
  const paste = keys("v");
  const serve = async (text: string) => {
    owner?.kill();
    owner = await serveClipboard(text);
  };
  const editor = () => driver.findElement({ css: ".ql-editor" });
  const goal = size === 20_000 && openMedians.has(size) ? openMedians.get(size)! : GOAL_EDIT_MS;
  const goalName = goal === GOAL_EDIT_MS ? "" : " (the open of the same lines)";
  const report = (what: string, time: EditTime) => console.log(editLine(`${what}, ${size} lines`, time, goal, goalName));
  try {
    await driver.manage().setTimeouts({ script: 60_000 });
    await driver.wait(async () => (await script<boolean>(driver, 'return !document.body.classList.contains("is-loading")')) === true, 60_000);
    await driver.findElement({ id: "new-document" }).click();
    await driver.wait(async () => (await script<number>(driver, 'return document.querySelector(".ql-editor").textContent.length')) === 0, 60_000);
    await editor().click();
    // The last pasted line ends at the document's own last line break: `size` lines in all.
    const lines = size;
    const paragraphs = (word?: string) => linesOf(size, word).slice(0, -1);
    await serve(paragraphs());
    report("paste into a new document", await timeEdit(driver, lines, "000000 ok", paste));
    report("undo of the paste", await timeEdit(driver, 1, "", keys("z")));
    report("redo of the paste", await timeEdit(driver, lines, "000000 ok", () => driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("z").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform()));
    if (2 * size <= 50_000) {
      await keys(Key.HOME)();
      report("paste into a document of as many lines", await timeEdit(driver, 2 * size - 1, "000000 ok", paste));
      await timeEdit(driver, lines, "000000 ok", keys("z"));
    }
    await serve(paragraphs("yeni"));
    await keys("a")();
    report("select-all paste over as many", await timeEdit(driver, lines, "000000 yeni", paste));
    await driver.findElement({ id: "find-toggle" }).click();
    // One line in ten: a word on every line of the largest would pass the limit of changes.
    await driver.findElement({ id: "find-query" }).sendKeys("0 yeni");
    await driver.findElement({ id: "replace-query" }).sendKeys("0 eski");
    await driver.wait(async () => (await script<boolean>(driver, 'return document.getElementById("replace-all").disabled')) === false, 600_000);
    report("replace-all of a word on every tenth line", await timeEdit(driver, lines, "000000 eski", () => driver.findElement({ id: "replace-all" }).click()));
    await driver.findElement({ id: "find-close" }).click();
    await editor().click();
    await keys("a")();
    report("select-all delete", await timeEdit(driver, 1, "", () => driver.actions().sendKeys(Key.DELETE).perform()));
    report("undo of the delete", await timeEdit(driver, lines, "000000 eski", keys("z")));
    await keys("a")();
    report("select-all cut", await timeEdit(driver, 1, "", keys("x")));
    await timeEdit(driver, lines, "000000 eski", keys("z"));
    if (refusal) {
      await serve(linesOf(50_001));
      await keys("a")();
      console.log(editLine("select-all paste of 50,001 lines", await timeEdit(driver, 0, "", paste, true), GOAL_REFUSED_MS, ""));
    }
  } finally {
    owner?.kill();
    await session.close();
    profile.remove();
  }
}

async function measureEdits(): Promise<void> {
  for (const [at, size] of EDIT_SIZES.entries()) await measureEditsOf(size, at === EDIT_SIZES.length - 1);
}

/** Runs `measure` in a program started on an empty workspace, with the editor of a new document, empty, clicked. */
async function inNewDocument(measure: (driver: WebDriver, paste: (markup: string) => Promise<void>) => Promise<void>): Promise<void> {
  const profile = new Profile("load-bench-html");
  const session = await openSession(benchProgram, profile.env);
  const driver = session.driver;
  let owner: ChildProcess | undefined;
  try {
    await driver.manage().setTimeouts({ script: 60_000 });
    await driver.wait(async () => (await script<boolean>(driver, 'return !document.body.classList.contains("is-loading")')) === true, 60_000);
    await driver.findElement({ id: "new-document" }).click();
    await driver.wait(async () => (await script<number>(driver, 'return document.querySelector(".ql-editor").textContent.length')) === 0, 60_000);
    await driver.findElement({ css: ".ql-editor" }).click();
    // As for the keys after an open: the paste comes to a settled page.
    await driver.sleep(SETTLE_MS);
    await measure(driver, async (markup) => {
      owner?.kill();
      owner = await serveClipboard(markup, "text/html");
    });
  } finally {
    owner?.kill();
    await session.close();
    profile.remove();
  }
}

/** The last line of `ORDINARY`, some 1,000,000 characters of the markup web pages and word processors put on the clipboard. */
const ORDINARY_LAST = "son paragraf";
const ORDINARY = ordinaryMarkup().replace("</body>", `<p>${ORDINARY_LAST}</p></body>`);

/** Markup pasted into a new document: as many paragraphs as each edit size, then the formatted, ordinary and dense kinds, and one paragraph too many. */
async function measureMarkupPastes(): Promise<void> {
  const keys = (driver: WebDriver, ...sequence: string[]) => () => driver.actions().keyDown(Key.CONTROL).sendKeys(...sequence).keyUp(Key.CONTROL).perform();
  for (const size of EDIT_SIZES) {
    const goal = size === 20_000 && openMedians.has(size) ? openMedians.get(size)! : GOAL_EDIT_MS;
    const goalName = goal === GOAL_EDIT_MS ? "" : " (the open of the same lines)";
    await inNewDocument(async (driver, serve) => {
      await serve(paragraphsOf(size));
      console.log(editLine(`HTML paste of ${size} paragraphs into a new document`, await timeEdit(driver, size, "000000 ok", keys(driver, "v")), goal, goalName));
      console.log(editLine(`undo of the HTML paste, ${size} paragraphs`, await timeEdit(driver, 1, "", keys(driver, "z")), GOAL_EDIT_MS, ""));
    });
  }
  await inNewDocument(async (driver, serve) => {
    const undo = () => timeEdit(driver, 1, "", keys(driver, "z"));
    await serve(formattedLinesOf(10_000));
    // The last line is a heading: the document's own last line stays after it.
    const formatted = await timeEdit(driver, 10_001, "000000 Başlık", keys(driver, "v"), false, true);
    console.log(editLine("HTML paste of 10,000 lines of headings, bold words, links, italics and lists", formatted, GOAL_EDIT_MS, ""));
    await undo();
    await serve(ORDINARY);
    const ordinary = await timeEdit(driver, 0, "", keys(driver, "v"), false, false, ORDINARY_LAST);
    console.log(editLine("HTML paste of 1 MB of ordinary markup (paragraphs with formats and links, lists and tables)", ordinary, GOAL_EDIT_MS, ""));
    await undo();
    await serve(boldRunsOf(200, 120));
    console.log(editLine("HTML paste of 200 lines of 120 bold runs", await timeEdit(driver, 200, firstBoldLine(120), keys(driver, "v")), GOAL_EDIT_MS, ""));
    await undo();
    await serve(boldRunsOf(200, 200));
    console.log(editLine("HTML paste of 200 lines of 200 bold runs, past the limit of operations", await timeEdit(driver, 0, "", keys(driver, "v"), true), GOAL_EDIT_MS, "", CHANGE_REFUSED));
    await serve(paragraphsOf(50_001));
    console.log(editLine("HTML paste of 50,001 paragraphs", await timeEdit(driver, 0, "", keys(driver, "v"), true), GOAL_EDIT_MS, ""));
  });
}

/**
 * Shapes of markup by their number of parts: what the editor shows of each, its lines and first
 * line, and the markup with as many parts as the bound of what the page builds lets in.
 */
const LARGEST_ACCEPTED = [
  { what: "paragraphs as a word processor writes them", part: '<p class="MsoNormal" style="margin: 0cm"><span lang="TR" style="font-size: 12pt">düz satır</span></p>', first: "düz satır", lines: (parts: number) => parts },
  { what: "bold reopened in spans", part: "<span><b>x</span>", first: "", lines: () => 1 },
  { what: "bold in a drawing's foreign object", part: "<svg><foreignObject><b>x", first: "", lines: () => 1 },
].map(({ what, part, first, lines }) => {
  const built = (parts: number) => {
    const tree = readPastedMarkup(part.repeat(parts));
    return "nodes" in tree ? tree.nodes.reduce((sum, node) => sum + 1 + ("attributes" in node ? node.attributes.length : 0), 0) : Infinity;
  };
  // Each part adds as much as the one before; the shape's first parts may add more.
  const each = (built(2_000) - built(1_000)) / 1_000;
  let parts = Math.floor((MOST_PASTED_NODES - built(1_000)) / each) + 1_000;
  while (built(parts) > MOST_PASTED_NODES) parts -= 1;
  const markup = part.repeat(parts);
  return { what: `${what}, ${parts.toLocaleString("en")} times`, markup, lines: lines(parts), first: first === "" ? "x".repeat(parts) : first };
});

/**
 * Deeply nested markup pasted into a new document and undone: its name, the markup, and the lines
 * and first line it shows; or, refused, the paste's sentence.
 */
const NESTED_PASTES: { what: string; markup: string; lines: number; first: string; refused?: boolean }[] = [
  ...[30_000, 100_000].map((levels) => ({
    what: `a sentence in spans and bold elements nested ${levels.toLocaleString("en")} levels in turn`,
    markup: alternatingMarkup(levels),
    lines: 1,
    first: "önce derin sonra",
  })),
  { what: "a word in 30,000 tables nested in one another", markup: nestedTables(30_000), lines: 3, first: "önce" },
  // Each holds one "x" a time: those the parser grows past the bound are refused.
  ...reopenedFormatting(30_000).map(({ name, html }) => ({ what: `${name}, 30,000 times`, markup: html, lines: 1, first: "x".repeat(30_000), refused: name.includes("identifiers") })),
  { what: "bold in spans, 100,000 times", markup: "<span><b>x</span>".repeat(100_000), lines: 0, first: "", refused: true },
  { what: "bold with identifiers in divisions, 1,000 times", markup: reopenedFormatting(1_000)[1]!.html, lines: 0, first: "", refused: true },
  // What the page once built comments and unread attributes of: one text of 1,500,000 letters (or,
  // its 12 MB read past the reading's time on a busy machine, refused), and 252,044 elements and
  // texts once the 60 million attributes are left out, past the bound.
  { what: "a text split by 1,500,000 comments", markup: commentedText(1_500_000), lines: 1, first: "x".repeat(1_500_000) },
  { what: "40 bold elements of 250 attributes each, reopened in 6,000 paragraphs", markup: attributedFormatting(40, 250, 6_000), lines: 0, first: "", refused: true },
  // The largest pastes the bound lets in, each as close to it as its shape goes.
  ...LARGEST_ACCEPTED.map(({ what, markup, lines, first }) => ({ what: `${what}, at the bound`, markup, lines, first })),
];

async function measureNestedPastes(): Promise<void> {
  const keys = (driver: WebDriver, key: string) => () => driver.actions().keyDown(Key.CONTROL).sendKeys(key).keyUp(Key.CONTROL).perform();
  await inNewDocument(async (driver, serve) => {
    for (const { what, markup, lines, first, refused = false } of NESTED_PASTES) {
      await serve(markup);
      console.log(editLine(`HTML paste of ${what}`, await timeEdit(driver, lines, first, keys(driver, "v"), refused), GOAL_EDIT_MS, "", CHANGE_REFUSED));
      if (!refused) await timeEdit(driver, 1, "", keys(driver, "z"));
    }
  });
}

process.env["PENWISE_APP_IDENTIFIER"] ??= "com.morvane.penwisedesktop.preview";
if (PARTS.includes("open")) await measureOpen();
if (PARTS.includes("start")) await measureStarts();
if (PARTS.includes("edits")) await measureEdits();
if (PARTS.includes("html")) await measureMarkupPastes();
if (PARTS.includes("nested")) await measureNestedPastes();
