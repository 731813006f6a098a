// A quit keeps every key typed before it, however long the page takes to handle the keys: the
// writer's hand on the X display (xdotool) types at the end of a long document on this busy
// machine and then quits at once with Ctrl+Q, after keys at ten a second or after a burst, or the
// session's end sends SIGTERM 100 ms after the last key. Where the document alone would not keep
// the page busy for long enough with each key, a handler of the test holds each key as long as a
// page with a longer document on a busier machine would: the window then hands the page its keys
// more slowly than the writer typed them, and the close meets keys still on their way. The
// workspace the next start reads holds every key, and the program has ended on its own.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Key, type WebDriver } from "selenium-webdriver";

import { WINDOW_CLOSING } from "../../web/src/desktop/desktop-bridge.ts";
import { validateWorkspace } from "../../web/src/model/document-codec.ts";
import { CLOSE_ABORTED, INPUT_WAIT_MS } from "../../web/src/renderer/close-flush.ts";
import { SAVE_STATUS } from "../../web/src/renderer/status.ts";
import { documentRecord, workspaceOf } from "../../web/tests/support/document-fixtures.ts";
import { alive, descendants, openSession } from "./driver.ts";
import { sixtyCharacterLines } from "./long-document.ts";
import { ended, Profile, waitFor, waitForWork } from "./profile.ts";
import { activeText, backendVerdict } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"] ?? "";
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

// The processor time of a start on the longest document, and of the keys and the close's store
// after it, each several times what they take on a quiet machine.
const START_WORK_MS = 120_000;
const CLOSE_WORK_MS = 120_000;

const profiles: Profile[] = [];

after(() => {
  for (const profile of profiles) profile.remove();
});

interface Case {
  name: string;
  /** The document's characters, each line 60 of them. */
  size: number;
  typed: string;
  /** Milliseconds between the keys, as xdotool takes them. */
  delay: number;
  /** Milliseconds the page is held with each key. */
  held: number;
  end: "quit" | "signal";
}

// Held or not, the page handles every key and stores the document after them; a page that takes
// longer than the close's deadline says it is still at work, and the close waits for it.
const cases: Case[] = [
  {
    name: "32 keys at ten a second into 480,000 characters, then Ctrl+Q at once",
    size: 480_000,
    typed: " otuz iki harf ve bosluk yazildi",
    delay: 100,
    held: 250,
    end: "quit",
  },
  {
    name: "a burst of 185 keys into 150,000 characters, then Ctrl+Q at once",
    size: 150_000,
    typed: " hizli bir yazar cumlesinin son sozlerini sayfa gormeden yazip programi kapatir".repeat(3).slice(0, 185),
    delay: 1,
    held: 0,
    end: "quit",
  },
  // Past the close's deadline: the page takes 32 s for the keys alone, reporting as it goes.
  {
    name: "32 keys at ten a second into 150,000 characters, each held a second, then Ctrl+Q at once",
    size: 150_000,
    typed: " otuz iki harf ve bosluk yazildi",
    delay: 100,
    held: 1_000,
    end: "quit",
  },
  // Each key longer than the wait that ends without the mark, while the mark is behind the keys.
  {
    name: `4 keys into 150,000 characters, each held ${INPUT_WAIT_MS + 1_500} ms, then Ctrl+Q at once`,
    size: 150_000,
    typed: "wxyz",
    delay: 100,
    held: INPUT_WAIT_MS + 1_500,
    end: "quit",
  },
  {
    name: "a word into 480,000 characters, then SIGTERM 100 ms after its last key",
    size: 480_000,
    typed: " sonsoz",
    delay: 20,
    held: 250,
    end: "signal",
  },
];

/** Holds the page `ms` with each `type` event of a key, or with the first only when `once`. */
async function holdPage(driver: WebDriver, type: "keydown" | "keyup", ms: number, once: boolean): Promise<void> {
  await driver.executeScript(
    `const [type, held, once] = arguments;
     document.addEventListener(type, () => { const until = performance.now() + held; while (performance.now() < until); }, { once });`,
    type,
    ms,
    once,
  );
}

/**
 * Starts the program on one document, `original`, with the caret at the end of its text and the
 * pointer over it, where the display sends the keys; runs `writer` and waits for the program's end.
 * The close must have been confirmed and the workspace the next start reads must hold `typed` at
 * the end of `original`.
 */
async function quitAfter(name: string, original: string, typed: string, writer: (driver: WebDriver, pid: number) => Promise<void>): Promise<void> {
  const profile = new Profile(name);
  profiles.push(profile);
  mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
  const stored = workspaceOf([documentRecord({ id: "uzun", title: "Uzun belge", delta: { ops: [{ insert: original }] } })]);
  writeFileSync(profile.path("workspace.json"), JSON.stringify(validateWorkspace(stored)));

  // The launcher keeps the program's exit status: 0 only after a confirmed close.
  const launcher = join(profile.root, "launch");
  const statusFile = join(profile.root, "exit-status");
  writeFileSync(launcher, `#!/bin/sh\n"${program}" "$@"\necho $? > "${statusFile}"\n`, { mode: 0o755 });
  const session = await openSession(program, profile.env, { launcher });
  const helpers: number[] = [];
  try {
    const driver = session.driver;
    const status = () => driver.executeScript<string>('return document.getElementById("save-status-text").textContent');
    await status();
    const pid = session.browserPid();
    await waitForWork("the document shown", pid, async () => (await status()) === SAVE_STATUS.saved, START_WORK_MS);
    await driver.findElement({ css: ".ql-editor" }).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    execFileSync("xdotool", ["mousemove", "800", "440"]);
    helpers.push(...descendants(pid));
    await writer(driver, pid);
    await waitForWork("the program's end", pid, () => !alive(pid), CLOSE_WORK_MS);
  } finally {
    await session.close();
  }
  await ended(helpers);
  await waitFor("the launcher's record of the exit status", () => existsSync(statusFile));
  assert.equal(readFileSync(statusFile, "utf8").trim(), "0", "the close was not confirmed");

  const text = readFileSync(profile.path("workspace.json"), "utf8");
  assert.equal(backendVerdict(text), "ok");
  const kept = activeText(text);
  assert.equal(kept.length, original.length + typed.length, `${kept.length - original.length} of ${typed.length} keys stored`);
  assert.equal(kept, `${original.slice(0, -1)}${typed}\n`);
}

for (const { name, size, typed, delay, held, end } of cases) {
  test(`${name}: every key is stored`, async () => {
    const original = sixtyCharacterLines(size / 60);
    assert.equal(original.length, size);
    await quitAfter("quit-keys", original, typed, async (driver, pid) => {
      // Held once the page has handled the key, as its layout of a longer document would hold it.
      if (held > 0) await holdPage(driver, "keyup", held, false);
      execFileSync("xdotool", ["type", "--delay", String(delay), typed]);
      if (end === "quit") {
        execFileSync("xdotool", ["key", "ctrl+q"]);
      } else {
        await sleep(100);
        process.kill(pid, "SIGTERM");
      }
    });
  });
}

/** Whether the page has heard of the close: its bridge then refuses a copy of a document at once. */
async function heardOfTheClose(driver: WebDriver): Promise<boolean> {
  const refusal = await driver.executeAsyncScript<string>(
    `const done = arguments[arguments.length - 1];
     window.penwise.copyDocumentHtml(null).then(() => done(""), (error) => done(error.message));`,
  );
  return refusal === WINDOW_CLOSING;
}

// How long the program stands still, as a main thread starved by other work does, once the page
// has heard of the close and while the keys typed before it are still in the program's hands.
const STALL_MS = 8_000;

// The program hands the page the keys typed before a close, then the close's own mark. Keys the
// page cannot see yet are waited for as long as the program lives, however long it stands still;
// and the writer's own Ctrl+Alt+Shift+F24 among them, which the program once sent as that mark,
// is an ordinary key.
/** Types `typed` at ten keys a second, each held, ends the program by `end` and stops it once the page has heard of the close. */
function stalledAfter(end: "quit" | "signal"): (driver: WebDriver, pid: number, typed: string) => Promise<void> {
  return async (driver, pid, typed) => {
    await holdPage(driver, "keyup", 250, false);
    execFileSync("xdotool", ["type", "--delay", "100", typed]);
    if (end === "quit") execFileSync("xdotool", ["key", "ctrl+q"]);
    else process.kill(pid, "SIGTERM");
    await waitForWork("the close's notice in the page", pid, () => heardOfTheClose(driver), CLOSE_WORK_MS);
    process.kill(pid, "SIGSTOP");
    try {
      await sleep(STALL_MS);
    } finally {
      process.kill(pid, "SIGCONT");
    }
  };
}

const waits: { name: string; typed: string; writer: (driver: WebDriver, pid: number, typed: string) => Promise<void> }[] = [
  {
    name: `32 keys at ten a second into 480,000 characters, then Ctrl+Q, and the program stopped for ${STALL_MS / 1_000} s once the page has heard of the close`,
    typed: " otuz iki harf ve bosluk yazildi",
    writer: stalledAfter("quit"),
  },
  {
    name: `32 keys at ten a second into 480,000 characters, then SIGTERM, and the program stopped for ${STALL_MS / 1_000} s once the page has heard of the close`,
    typed: " otuz iki harf ve bosluk yazildi",
    writer: stalledAfter("signal"),
  },
  {
    name: "8 letters, the writer's Ctrl+Alt+Shift+F24 and 21 more keys into 480,000 characters, then Ctrl+Q at once",
    typed: " sekizden sonra on sekiz harf",
    writer: async (driver, _pid, typed) => {
      // Each key held as it is in a long document: the close's notice overtakes the writer's F24.
      await holdPage(driver, "keyup", 250, false);
      execFileSync("xdotool", ["type", "--delay", "20", typed.slice(0, 8)]);
      execFileSync("xdotool", ["key", "ctrl+alt+shift+F24"]);
      execFileSync("xdotool", ["type", "--delay", "20", typed.slice(8)]);
      execFileSync("xdotool", ["key", "ctrl+q"]);
    },
  },
];

for (const { name, typed, writer } of waits) {
  test(`${name}: every key is stored`, async () => {
    await quitAfter("quit-keys-wait", sixtyCharacterLines(480_000 / 60), typed, (driver, pid) => writer(driver, pid, typed));
  });
}

// The back end calls a close off once the page has said nothing for its 20 s; a page held that
// long by a key typed before Ctrl+Q takes the key, the close's notice, the call-off and the close's
// mark in that order. Held from the key's keydown, which the window hands the page before the quit
// can begin (its keyup might come after the notice), for 30 s: room for the quit to reach the back
// end on a busy machine.
const HELD_PAST_THE_DEADLINE_MS = 30_000;

test("a close called off while the page holds a key typed before it hands the window back: the bar works, later keys go into the text, and the next Ctrl+Q stores them all", async () => {
  const later = "bcd";
  await quitAfter("quit-keys-called-off", sixtyCharacterLines(10), `a${later}`, async (driver, pid) => {
    await holdPage(driver, "keydown", HELD_PAST_THE_DEADLINE_MS, true);
    execFileSync("xdotool", ["type", "a"]);
    execFileSync("xdotool", ["key", "ctrl+q"]);

    // Asked at once, answered once the page is free again and the back end has called the close off.
    await driver.manage().setTimeouts({ script: HELD_PAST_THE_DEADLINE_MS + START_WORK_MS });
    await driver.executeAsyncScript(
      `const [message, done] = arguments;
       const text = document.getElementById("message-text");
       const seen = () => text.textContent === message && (observer.disconnect(), done(), true);
       const observer = new MutationObserver(seen);
       if (!seen()) observer.observe(text, { childList: true, characterData: true, subtree: true });`,
      CLOSE_ABORTED,
    );
    // The later letters come behind the close's mark: once the page has them, it has taken the mark too.
    await driver.executeScript(
      `window.__later = "";
       document.addEventListener("keyup", (event) => { if (arguments[0].includes(event.key)) window.__later += event.key; });`,
      later,
    );
    execFileSync("xdotool", ["type", later]);
    await waitForWork("the later keys", pid, async () => (await driver.executeScript<string>("return window.__later")) === later, CLOSE_WORK_MS);
    const handedBack = await driver.executeScript<Record<string, unknown>>(
      `const toolbar = document.getElementById("toolbar");
       const editor = document.querySelector(".ql-editor");
       return { toolbar: toolbar.inert, bold: toolbar.querySelector("button.ql-bold").disabled, editable: editor.isContentEditable, end: editor.textContent.slice(-arguments[0].length) };`,
      `a${later}`,
    );
    assert.deepEqual(handedBack, { toolbar: false, bold: false, editable: true, end: `a${later}` });
    execFileSync("xdotool", ["key", "ctrl+q"]);
  });
});

// The close locks the editor before it stores. WebKit breaks the lines of editable text by rules
// of its own: were the locked editor's lines broken by others, the lock would lay the whole text
// out again before the store could begin, for seconds in a long document on a busy machine.
const LINE_BREAKING = ["white-space", "line-break", "-webkit-nbsp-mode", "overflow-wrap", "word-break"];

test("the editor locked as a close locks it breaks its lines by the rules it had while editable", async () => {
  const profile = new Profile("quit-keys-lock");
  profiles.push(profile);
  mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
  const stored = workspaceOf([documentRecord({ id: "kisa", title: "Kısa belge", delta: { ops: [{ insert: sixtyCharacterLines(10) }] } })]);
  writeFileSync(profile.path("workspace.json"), JSON.stringify(validateWorkspace(stored)));
  const session = await openSession(program, profile.env);
  try {
    const driver = session.driver;
    const shown = () => driver.executeScript<number | undefined>('return document.querySelector(".ql-editor")?.children.length');
    await waitFor("the document shown", async () => (await shown()) === 10);
    const rules = () =>
      driver.executeScript<Record<string, string>>(
        `const style = getComputedStyle(document.querySelector(".ql-editor").firstElementChild);
         return Object.fromEntries(arguments[0].map((name) => [name, style.getPropertyValue(name)]));`,
        LINE_BREAKING,
      );
    const editable = await rules();
    // What the editor's lock changes in the page.
    await driver.executeScript('document.querySelector(".ql-editor").setAttribute("contenteditable", "false")');
    assert.deepEqual(await rules(), editable);
  } finally {
    await session.close();
  }
});
