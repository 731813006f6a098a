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

import { Key } from "selenium-webdriver";

import { validateWorkspace } from "../../web/src/model/document-codec.ts";
import { SAVE_STATUS } from "../../web/src/renderer/status.ts";
import { documentRecord, workspaceOf } from "../../web/tests/support/document-fixtures.ts";
import { alive, descendants, openSession } from "./driver.ts";
import { sixtyCharacterLines } from "./long-document.ts";
import { ended, Profile, waitFor, waitForWork } from "./profile.ts";
import { activeText, backendVerdict } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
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
  {
    name: "a word into 480,000 characters, then SIGTERM 100 ms after its last key",
    size: 480_000,
    typed: " sonsoz",
    delay: 20,
    held: 250,
    end: "signal",
  },
];

for (const { name, size, typed, delay, held, end } of cases) {
  test(`${name}: every key is stored`, async () => {
    const profile = new Profile("quit-keys");
    profiles.push(profile);
    mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
    const original = sixtyCharacterLines(size / 60);
    assert.equal(original.length, size);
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
      // Held once the page has handled the key, as its layout of a longer document would hold it.
      if (held > 0) {
        await driver.executeScript(
          `const held = arguments[0];
           document.addEventListener("keyup", () => { const until = performance.now() + held; while (performance.now() < until); });`,
          held,
        );
      }
      helpers.push(...descendants(pid));
      // The pointer over the text, where the display sends the keys.
      execFileSync("xdotool", ["mousemove", "800", "440"]);

      execFileSync("xdotool", ["type", "--delay", String(delay), typed]);
      if (end === "quit") {
        execFileSync("xdotool", ["key", "ctrl+q"]);
      } else {
        await sleep(100);
        process.kill(pid, "SIGTERM");
      }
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
    assert.equal(kept.length, size + typed.length, `${kept.length - size} of ${typed.length} keys stored`);
    assert.equal(kept, `${original.slice(0, -1)}${typed}\n`);
  });
}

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
