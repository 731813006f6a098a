// Long plain-text documents in the real window, text files of 10,000, 50,000 and 200,000 short
// lines ("000000 ok"): the time from the open button to the new document shown and editable (its
// lines on the page, the editor enabled and a frame drawn), or to the refusal of the largest; a
// keystroke in the 50,000-line document; and the time from the program's start to a ready page
// with each document stored as the active one of the workspace, beside a start on an empty
// workspace. The largest was stored by versions that let it in: it must still start. The goals
// are printed beside the figures. Runs the program's test build under scripts/test-env.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Key, type WebDriver } from "selenium-webdriver";

import { validateWorkspace } from "../web/src/model/document-codec.ts";
import { documentRecord, workspaceOf } from "../web/tests/support/document-fixtures.ts";
import { ipcCommand, openSession } from "../tests/e2e/driver.ts";
import { Profile } from "../tests/e2e/profile.ts";
import { benchProgram, median } from "./window-session.ts";

const SIZES = [10_000, 50_000, 200_000];
const ROUNDS = Number(process.env["LOAD_ROUNDS"] ?? 3);
const STROKES = Number(process.env["STROKES"] ?? 30);
const GOAL_SHOWN_MS = 2_000;
const GOAL_KEYSTROKE_MS = 50;
const GOAL_RESTART_MS = 2_000;
const REFUSED = "Belge en fazla 50.000 satır içerebilir; hiçbir şey değiştirilmedi. Metni birkaç belgeye bölebilirsin.";

const linesOf = (count: number) => Array.from({ length: count }, (_, line) => `${String(line).padStart(6, "0")} ok\n`).join("");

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

// Each key notes its time; a message posted at the key arrives once the key's task has ended, and
// the frame after it shows the character.
const INSTRUMENT = `
  window.__tasks = [];
  window.__frames = [];
  window.addEventListener("keydown", () => {
    const start = performance.now();
    const channel = new MessageChannel();
    channel.port1.onmessage = () => window.__tasks.push(performance.now() - start);
    channel.port2.postMessage(0);
    requestAnimationFrame(() => setTimeout(() => window.__frames.push(performance.now() - start)));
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
    if (typing && typeof outcome === "number") await measureKeystrokes(driver);
    return outcome;
  } finally {
    await session.close();
    profile.remove();
  }
}

// Each open in a program of its own, on an empty workspace: the documents of earlier rounds would
// otherwise be stored with every change.
async function measureOpen(): Promise<void> {
  for (const size of SIZES) {
    const times: number[] = [];
    let refusal: string | undefined;
    for (let round = 0; round < ROUNDS; round += 1) {
      const outcome = await openOnce(size, size === 50_000 && round === ROUNDS - 1);
      if (typeof outcome === "number") times.push(outcome);
      else {
        refusal = outcome.message;
        times.push(outcome.elapsed);
      }
    }
    if (refusal === undefined) {
      const shown = median(times);
      console.log(`open ${size} lines → shown and editable: ${summary(times)}; goal for 50,000 lines ≤ ${GOAL_SHOWN_MS} ms: ${size <= 50_000 ? verdict(shown, GOAL_SHOWN_MS) : "—"}`);
    } else {
      console.log(`open ${size} lines → refused: ${summary(times)}; ${refusal === REFUSED ? "with the limit's sentence" : `UNEXPECTED: ${refusal}`}`);
    }
  }
}

async function measureKeystrokes(driver: WebDriver): Promise<void> {
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
  await script(driver, INSTRUMENT);
  for (let n = 0; n < STROKES; n += 1) await driver.actions().sendKeys("a").perform();
  await driver.wait(async () => (await script<number>(driver, "return window.__frames.length")) >= STROKES, 60_000);
  const tasks = await script<number[]>(driver, "return window.__tasks");
  const frames = await script<number[]>(driver, "return window.__frames");
  console.log(`keystroke in 50,000 lines, key to the end of its task: ${summary(tasks)}`);
  console.log(`keystroke in 50,000 lines, key to the frame that shows it: ${summary(frames)}; goal ≤ ${GOAL_KEYSTROKE_MS} ms: ${verdict(median(frames), GOAL_KEYSTROKE_MS)}`);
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

process.env["PENWISE_APP_IDENTIFIER"] ??= "com.morvane.penwisedesktop.preview";
await measureOpen();
await measureStarts();
