// Typing in the real window: the page's main-thread time per keystroke (from the key event to the
// end of the task that handles it: the editor's change, the guard, the attribution upkeep, the
// counters and the status, with the AI text of the largest document highlighted) and the time
// from a keystroke to "Bu bilgisayara kaydedildi", on a typical ten-page document and on the largest document the editor takes (2,000,000 units with
// an attribution record of 100,000 tokens), each also with the AI panel open, whose scope follows
// the text once a frame; on the largest document also the browser's own editing of one character
// against the size of the editing host. Runs the program's test build under scripts/test-env.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { Key, type WebDriver } from "selenium-webdriver";

import { openSession } from "../tests/e2e/driver.ts";
import type { Attribution, AttributionToken, Contribution } from "../web/src/model/attribution/index.ts";
import type { Document, DocumentOperation, Workspace } from "../web/src/model/document-codec.ts";
import { validateWorkspace } from "../web/src/model/document-codec.ts";

const program = process.env["PENWISE_E2E_PROGRAM"] ?? "build/tests/e2e/penwise_e2e_program";
const IDENTIFIER = "com.morvane.penwisedesktop.preview";
const SAVED = "Bu bilgisayara kaydedildi";
const WORDS = ["yapay", "zekâ", "metni", "düzenledi", "ve", "kısalttı", "belge", "örnek", "cümle", "sözcük", "İstanbul'da", "ışık"];
const STROKES = Number(process.env["STROKES"] ?? 40);
const SAVE_ROUNDS = Number(process.env["SAVE_ROUNDS"] ?? 8);

const SHORT_WORDS = ["ve", "bu", "şu", "da", "ki", "az"];

function paragraphText(seed: number, words: number, vocabulary: readonly string[] = WORDS): string {
  const list: string[] = [];
  for (let w = 0; w < words; w += 1) list.push(vocabulary[(seed * 7 + w * 3) % vocabulary.length]!);
  return `${list.join(" ")}.`;
}

/** Ten pages of about 3,000 characters, a heading and some bold words on every page. */
function typicalDocument(): Document {
  const ops: DocumentOperation[] = [];
  for (let page = 0; page < 10; page += 1) {
    ops.push({ insert: `Bölüm ${page + 1}` }, { insert: "\n", attributes: { header: 2 } });
    for (let p = 0; p < 6; p += 1) {
      ops.push({ insert: paragraphText(page * 6 + p, 40) }, { insert: " önemli", attributes: { bold: true } }, { insert: "\n" });
    }
  }
  return documentWith(ops, undefined);
}

/**
 * 2,000,000 units of plain paragraphs, and a record of 100,000 tokens (words and the spaces
 * between them) of one generated contribution over the first paragraphs, with short words and
 * the short ids the record allows so that it stays under its 8,000,000 bytes.
 */
function largestDocument(): Document {
  const paragraphs: string[] = [];
  let length = 0;
  while (length < 1_999_000) {
    const paragraph = paragraphText(paragraphs.length, 150, SHORT_WORDS);
    paragraphs.push(paragraph);
    length += paragraph.length + 1;
  }
  let text = `${paragraphs.join("\n")}\n`;
  text = text.slice(0, 1_999_900 - 1) + "\n";
  const contribution: Contribution = {
    id: "c",
    model: "bench-model",
    provider: "openai",
    createdAt: "2025-01-01T00:00:00Z",
    text: "yapay",
    request: { requestId: "r", connectionId: "bench", mode: "direct", operation: "rewrite", instruction: "", text: "x", modelId: "bench-model" },
  } as Contribution;
  const tokens: AttributionToken[] = [];
  const word = /[\p{L}\p{M}\p{N}_]+|\s+|./gu;
  for (const match of text.matchAll(word)) {
    if (tokens.length === 100_000) break;
    tokens.push({ id: tokens.length.toString(36), contributionId: "c", original: match[0], start: match.index, end: match.index + match[0].length });
  }
  const attribution: Attribution = { version: 1, contributions: [contribution], tokens, presentation: "color", disclosure: true };
  return documentWith([{ insert: text }], attribution);
}

function documentWith(ops: DocumentOperation[], attribution: Attribution | undefined): Document {
  const doc: Document = {
    id: crypto.randomUUID(),
    title: "Ölçüm",
    delta: { ops },
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    origin: "created",
    language: "tr",
  };
  if (attribution !== undefined) doc.attribution = attribution;
  return doc;
}

function profileWith(doc: Document): string {
  const configHome = mkdtempSync(join(tmpdir(), "penwise-keystroke-"));
  const workspace: Workspace = validateWorkspace({ version: 1, activeId: doc.id, documents: [doc] });
  mkdirSync(join(configHome, IDENTIFIER), { recursive: true });
  writeFileSync(join(configHome, IDENTIFIER, "workspace.json"), JSON.stringify(workspace));
  return configHome;
}

async function script<T>(driver: WebDriver, code: string): Promise<T> {
  return (await driver.executeScript(code)) as T;
}

// Every key event notes its time, and so does the input event that follows the browser's own
// editing of the page. The page's handling of the change ends by rewriting the character count,
// whose observer runs right after it: from the input event until then is the work of the editor
// and the page (the editor's update, the guard, the attribution upkeep, the counters and the
// status), without the browser's layout and paint that follow. A message posted at the key is
// delivered once the whole task has ended. The status line's change to "saved" is noted against
// the last key.
const INSTRUMENT = `
  window.__keystrokes = [];
  window.__handling = [];
  window.__tasks = [];
  window.__keyTasks = [];
  window.__holds = [];
  window.__saved = [];
  let last = 0;
  let input = 0;
  window.addEventListener("keydown", () => {
    const start = performance.now();
    last = start;
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      window.__tasks.push(performance.now() - start);
      window.__keyTasks.push([start, performance.now()]);
    };
    channel.port2.postMessage(0);
  }, true);
  window.addEventListener("input", () => { input = performance.now(); }, true);
  new MutationObserver(() => {
    const now = performance.now();
    window.__keystrokes.push(now - last);
    window.__handling.push(now - input);
  }).observe(document.getElementById("character-count"), { childList: true, characterData: true, subtree: true });
  // Only the first "saved" after the change's own "saving" counts: a store already under way
  // may end between a key and its change.
  const status = document.getElementById("save-status-text");
  let saving = false;
  new MutationObserver(() => {
    if (status.textContent !== "${SAVED}") saving = true;
    else if (saving) {
      saving = false;
      window.__saved.push(performance.now() - last);
    }
  }).observe(status, { childList: true, characterData: true, subtree: true });
  // A timer due every 5 ms runs late by as long as a task held the main thread: the longest delay
  // while stores run is the longest task they left in the way of a key.
  window.__longestBlock = 0;
  let due = performance.now() + 5;
  const tick = () => {
    const now = performance.now();
    window.__longestBlock = Math.max(window.__longestBlock, now - due);
    if (now - due > 16) window.__holds.push([due, now]);
    due = now + 5;
    setTimeout(tick, 5);
  };
  setTimeout(tick, 5);`;

// The ranges the page's highlights hold: the attribution view has drawn the document's AI text.
const HIGHLIGHTED = "return [...CSS.highlights].reduce((sum, [, highlight]) => sum + highlight.size, 0)";

const RENDER = `const select = document.getElementById("source-presentation");
  const start = performance.now();
  select.value = "PRESENTATION";
  select.dispatchEvent(new Event("change"));
  return performance.now() - start;`;

// The browser's own editing of one character, without the page: the time from "beforeinput" to
// "input" of an inserted character (the editor's observers run only after the script), at the start
// of the editor, and in copies of its paragraphs outside it: in one editing host of the whole size,
// a tenth and a hundredth of it, and with each paragraph an editing host of its own. Then the layout
// after a character is added, by the DOM alone, to the copy's first, middle and last paragraph.
// Shows which part of a keystroke's time grows with the whole editable content and which with the
// paragraphs after the change.
const EDITING = `
  const root = document.querySelector(".ql-editor");
  const selection = getSelection();
  const rounds = 20;
  const textIn = (element) => document.createTreeWalker(element, NodeFilter.SHOW_TEXT).nextNode();
  let before = 0;
  let input = 0;
  const noteBefore = () => { before = performance.now(); };
  const noteInput = () => { input = performance.now(); };
  document.addEventListener("beforeinput", noteBefore, true);
  document.addEventListener("input", noteInput, true);
  const insertions = (element) => {
    selection.collapse(textIn(element), 0);
    document.body.offsetHeight;
    let sum = 0;
    for (let n = 0; n < rounds; n += 1) {
      document.execCommand("insertText", false, "a");
      sum += input - before;
      document.body.offsetHeight;
    }
    return sum / rounds;
  };
  const layouts = (element) => {
    const text = textIn(element);
    document.body.offsetHeight;
    const start = performance.now();
    for (let n = 0; n < rounds; n += 1) {
      text.insertData(0, "a");
      document.body.offsetHeight;
    }
    return (performance.now() - start) / rounds;
  };
  const results = [["the browser's editing of one character at the start of the editor", insertions(root.firstChild)]];
  const copy = document.createElement("div");
  copy.className = "ql-editor";
  copy.contentEditable = "true";
  copy.append(...[...root.children].map((paragraph) => paragraph.cloneNode(true)));
  root.parentElement.after(copy);
  const paragraphs = copy.children.length;
  results.push(["the same in a copy of its " + paragraphs + " paragraphs in one editing host", insertions(copy.firstChild)]);
  copy.contentEditable = "false";
  for (const paragraph of copy.children) paragraph.contentEditable = "true";
  results.push(["the same in that copy, each paragraph an editing host of its own", insertions(copy.firstChild)]);
  for (const paragraph of copy.children) paragraph.removeAttribute("contenteditable");
  results.push(["the layout after a character added to the copy's first paragraph", layouts(copy.firstChild)]);
  results.push(["the same in its middle paragraph", layouts(copy.children[paragraphs >> 1])]);
  results.push(["the same in its last paragraph", layouts([...copy.children].reverse().find(textIn))]);
  copy.contentEditable = "true";
  for (const share of [10, 100]) {
    while (copy.children.length > Math.ceil(paragraphs / share)) copy.lastChild.remove();
    results.push(["the browser's editing of one character in a copy of " + copy.children.length + " paragraphs in one editing host", insertions(copy.firstChild)]);
  }
  copy.remove();
  document.removeEventListener("beforeinput", noteBefore, true);
  document.removeEventListener("input", noteInput, true);
  return results;`;

function summary(times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!.toFixed(1);
  return `median ${at(0.5)} ms, 95th percentile ${at(0.95)} ms, max ${sorted[sorted.length - 1]!.toFixed(1)} ms (n=${sorted.length})`;
}

async function measure(name: string, doc: Document, aiPanelOpen = false, editing = false): Promise<void> {
  const configHome = profileWith(doc);
  const session = await openSession(program, { XDG_CONFIG_HOME: configHome });
  const driver = session.driver;
  try {
    await driver.wait(async () => (await script<boolean>(driver, 'return !document.body.classList.contains("is-loading")')) === true, 120_000);
    assert.equal(await script<string>(driver, 'return document.getElementById("save-status-text").textContent'), SAVED);
    if (aiPanelOpen) {
      await driver.findElement({ id: "ai-toggle" }).click();
      assert.equal(await script<boolean>(driver, 'return !document.getElementById("ai-panel").hidden'), true);
    }
    await driver.findElement({ css: ".ql-editor" }).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
    if (doc.attribution !== undefined) {
      await driver.wait(async () => (await script<number>(driver, HIGHLIGHTED)) > 0, 30_000, "the AI text highlighted");
    }
    const restyled: number[] = [];
    const renders: number[] = [];
    if (doc.attribution !== undefined) {
      // A choice in the "Kaynak izi" panel's presentation select draws the whole view at once,
      // inside the change event: another presentation restyles the highlights too; the same one
      // again is the render that typing meets after a pause.
      for (const presentation of ["gray", "color", "gray", "color", "gray", "color"]) {
        restyled.push(await script<number>(driver, RENDER.replace("PRESENTATION", presentation)));
      }
      for (let n = 0; n < 6; n += 1) renders.push(await script<number>(driver, RENDER.replace("PRESENTATION", "color")));
    }
    await script(driver, INSTRUMENT);
    for (let n = 0; n < STROKES; n += 1) await driver.actions().sendKeys("a").perform();
    await driver.wait(async () => (await script<number>(driver, "return window.__keystrokes.length")) >= STROKES, 30_000);
    if (aiPanelOpen) {
      const scope = await script<string>(driver, 'return document.getElementById("ai-scope-count").textContent');
      assert.match(scope, /karakter$/, "the panel's scope followed the text");
    }
    const strokes = await script<number[]>(driver, "return window.__keystrokes");
    const handling = await script<number[]>(driver, "return window.__handling");
    const tasks = await script<number[]>(driver, "return window.__tasks");
    await driver.sleep(1_000);
    // Frames' work (the AI panel's scope among it) holds the main thread as tasks do.
    const typingBlock = await script<number>(driver, "return window.__longestBlock");
    await script(driver, "window.__saved = []; window.__longestBlock = 0; window.__holds = []; window.__keyTasks = []");
    for (let n = 0; n < SAVE_ROUNDS; n += 1) {
      await driver.actions().sendKeys("b").perform();
      await driver.wait(async () => (await script<number>(driver, "return window.__saved.length")) > n, 120_000);
      await driver.sleep(300);
    }
    const saved = await script<number[]>(driver, "return window.__saved");
    const longestBlock = await script<number>(driver, "return window.__longestBlock");
    // The keys' own tasks (the browser's editing and rendering of the large page among them) are
    // the keystroke's time, measured above: what else held the thread is what the stores left.
    const holds = await script<[number, number][]>(driver, "return window.__holds");
    const keyTasks = await script<[number, number][]>(driver, "return window.__keyTasks");
    const otherHolds = holds.filter(([from, to]) => !keyTasks.some(([start, end]) => start < to && end > from));
    const longestOther = otherHolds.reduce((longest, [from, to]) => Math.max(longest, to - from), 0);
    console.log(`${name}: per keystroke, editor and page (from the input event) ${summary(handling)}`);
    console.log(`${name}: per keystroke, from the key event (the browser's editing included) ${summary(strokes)}`);
    console.log(`${name}: per keystroke, key to the end of its task ${summary(tasks)}`);
    if (renders.length > 0) {
      console.log(`${name}: the attribution view's whole render, restyled (another presentation) ${summary(restyled)}`);
      console.log(`${name}: the attribution view's whole render, as after a pause in typing ${summary(renders)}`);
    }
    console.log(`${name}: keystroke to "${SAVED}" ${summary(saved)}`);
    console.log(`${name}: longest hold of the main thread while typing and in the pause after it (the attribution view's render included): ${typingBlock.toFixed(1)} ms`);
    console.log(`${name}: longest hold of the main thread while ${SAVE_ROUNDS} stores ran: ${longestBlock.toFixed(1)} ms`);
    console.log(
      `${name}: the same apart from the keys' own tasks: ${longestOther.toFixed(1)} ms; ` +
        `holds over 50 ms: ${holds.filter(([from, to]) => to - from > 50).length}, of them apart from the keys' tasks: ${otherHolds.filter(([from, to]) => to - from > 50).length}`,
    );
    if (editing) {
      for (const [what, time] of await script<[string, number][]>(driver, EDITING)) {
        console.log(`${name}: ${what}: ${time.toFixed(1)} ms`);
      }
    }
  } finally {
    await session.close();
    rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
  }
}

// KEYSTROKE_LARGEST_ONLY=1 skips the typical document.
if (!process.env["KEYSTROKE_LARGEST_ONLY"]) {
  await measure("typical document (10 pages)", typicalDocument());
  await measure("typical document (10 pages), AI panel open", typicalDocument(), true);
}
await measure("largest document (2,000,000 units, 100,000 tokens)", largestDocument(), false, true);
await measure("largest document (2,000,000 units, 100,000 tokens), AI panel open", largestDocument(), true);
