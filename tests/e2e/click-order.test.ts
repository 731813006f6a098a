// A click acts only after the keys typed before it: the writer's hand on the X display (xdotool)
// types letters at the start of a long document and clicks at once in the title field, on "Yeni
// belge" or on the bold button. A handler of the test holds the page with each key, as a longer
// document on a busier machine would, so the window hands the page its keys more slowly than the
// writer typed them and the click meets keys still on their way. Every letter ends up in the
// document, unformatted, and the click does what it does after them: also when the page's process
// stops meanwhile, for longer than any wait the window could guess, and when the hand turns the
// wheel instead. A Ctrl+Alt+Shift+F23 of the writer's own reaches the page as any key does.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { after, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Key, type WebDriver } from "selenium-webdriver";

import { validateWorkspace } from "../../web/src/model/document-codec.ts";
import { SAVE_STATUS } from "../../web/src/renderer/status.ts";
import { documentRecord, workspaceOf } from "../../web/tests/support/document-fixtures.ts";
import { pageOrigin } from "./clipboard.ts";
import { openSession, webProcessOf, type Session } from "./driver.ts";
import { sixtyCharacterLines } from "./long-document.ts";
import { Profile, waitForWork } from "./profile.ts";
import { backendVerdict, opsText, type StoredWorkspace } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const ORIGINAL = sixtyCharacterLines(2_500);
const TITLE = "Uzun belge";
// Sixteen letters at 25 a second, the page held 150 ms with each.
const TYPED = "harflerinbelgede";
const DELAY_MS = 40;
const HELD_MS = 150;
// The processor time of a start on the document, and of the keys and the click after it, each
// several times what they take on a quiet machine.
const START_WORK_MS = 120_000;
const KEYS_WORK_MS = 60_000;

const profiles: Profile[] = [];

after(() => {
  for (const profile of profiles) profile.remove();
});

interface Case {
  name: string;
  /** The element the hand clicks. */
  target: string;
  /** True once the click has done what it does. */
  acted: string;
}

const cases: Case[] = [
  { name: "in the title field", target: "#document-title", acted: 'return document.activeElement?.id === "document-title"' },
  { name: 'on "Yeni belge"', target: "#new-document", acted: 'return document.getElementById("document-count").textContent === "2"' },
  { name: "on the bold button", target: ".ql-bold", acted: 'return document.querySelector(".ql-bold").classList.contains("ql-active")' },
];

/** The middle of `selector` on the display. */
async function screenPoint(driver: WebDriver, origin: [number, number], selector: string): Promise<[string, string]> {
  const [x, y] = await driver.executeScript<[number, number]>(
    `const box = document.querySelector(arguments[0]).getBoundingClientRect();
     return [box.left + box.width / 2, box.top + box.height / 2];`,
    selector,
  );
  return [String(Math.round(origin[0] + x)), String(Math.round(origin[1] + y))];
}

interface LongDocument {
  profile: Profile;
  session: Session;
  driver: WebDriver;
  pid: number;
  origin: [number, number];
  status(): Promise<string>;
}

/**
 * The program on the long document, the caret at its start, each key held `HELD_MS` once the page
 * has handled it; `keysHandled` counts the letters among them.
 */
async function openLongDocument(name: string): Promise<LongDocument> {
  const profile = new Profile(name);
  profiles.push(profile);
  mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
  const stored = workspaceOf([documentRecord({ id: "uzun", title: TITLE, delta: { ops: [{ insert: ORIGINAL }] } })]);
  writeFileSync(profile.path("workspace.json"), JSON.stringify(validateWorkspace(stored)));
  const session = await openSession(program!, profile.env);
  try {
    const driver = session.driver;
    const pid = session.browserPid();
    const status = () => driver.executeScript<string>('return document.getElementById("save-status-text").textContent');
    await waitForWork("the document shown", pid, async () => (await status()) === SAVE_STATUS.saved, START_WORK_MS);
    await driver.findElement({ css: ".ql-editor" }).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
    const origin = await pageOrigin(driver);
    // Held once the page has handled the key, as its layout of a longer document would hold it.
    await driver.executeScript(
      `const held = arguments[0];
       window.keysHandled = 0;
       document.addEventListener("keyup", (event) => {
         const until = performance.now() + held;
         while (performance.now() < until);
         if (event.key.length === 1) window.keysHandled += 1;
       });`,
      HELD_MS,
    );
    return { profile, session, driver, pid, origin, status };
  } catch (error) {
    await session.close();
    throw error;
  }
}

/** The long document and its title as stored, once the page has handled `keys` letters and stored every change. */
async function storedAfter(long: LongDocument, keys: number): Promise<{ text: string; title: string; bold: number }> {
  await waitForWork("the keys handled and stored", long.pid, async () => {
    const handled = await long.driver.executeScript<number>("return window.keysHandled");
    return handled === keys && (await long.status()) === SAVE_STATUS.saved;
  }, KEYS_WORK_MS);
  const text = readFileSync(long.profile.path("workspace.json"), "utf8");
  assert.equal(backendVerdict(text), "ok");
  const document = (JSON.parse(text) as StoredWorkspace).documents.find((doc) => doc.id === "uzun");
  assert.ok(document, "the long document is stored");
  return {
    text: opsText(document.delta.ops),
    title: document.title,
    bold: document.delta.ops.filter((op) => op.attributes !== undefined).length,
  };
}

for (const { name, target, acted } of cases) {
  test(`letters typed and then a click ${name}: every letter is in the document, unformatted, before the click acts`, async () => {
    const long = await openLongDocument("click-order");
    try {
      const { driver, pid, origin } = long;
      const [textX, textY] = await screenPoint(driver, origin, ".ql-editor > :first-child");
      const [clickX, clickY] = await screenPoint(driver, origin, target);
      // The pointer over the text, where the display sends the keys.
      execFileSync("xdotool", ["mousemove", textX, textY]);
      execFileSync("xdotool", ["type", "--delay", String(DELAY_MS), TYPED]);
      execFileSync("xdotool", ["mousemove", clickX, clickY, "click", "1"]);

      await waitForWork(`the click ${name}`, pid, async () => (await driver.executeScript<boolean>(acted)) === true, KEYS_WORK_MS);
      // Every key handled and every change stored after it, wherever the keys went.
      const stored = await storedAfter(long, TYPED.length);
      assert.ok(await driver.executeScript<boolean>(acted), "the click's effect was undone");
      assert.equal(stored.text, `${TYPED}${ORIGINAL}`);
      assert.equal(stored.bold, 0, "every letter unformatted");
      assert.equal(stored.title, TITLE);
    } finally {
      await long.session.close();
    }
  });
}

// Twenty letters, then at once a click in the title field; the page's process stops before it has
// taken them, eleven more letters follow, and it goes on only after longer than the window ever
// waited for it. The first twenty letters are in the document, the eleven after the click in the title.
const BEFORE_CLICK = "yirmiharfbelgeyegirr";
const AFTER_CLICK = "onbirbaslik";
const STOPPED_MS = 25_000;

test("letters, a click in the title field and the page's process stopped for 25 s: the letters before the click are all in the document", async () => {
  const long = await openLongDocument("click-order-stopped");
  try {
    const { driver, origin } = long;
    const [textX, textY] = await screenPoint(driver, origin, ".ql-editor > :first-child");
    const [titleX, titleY] = await screenPoint(driver, origin, "#document-title");
    const page = webProcessOf(long.session);
    execFileSync("xdotool", ["mousemove", textX, textY]);
    execFileSync("xdotool", ["type", "--delay", String(DELAY_MS), BEFORE_CLICK]);
    execFileSync("xdotool", ["mousemove", titleX, titleY, "click", "1"]);
    process.kill(page, "SIGSTOP");
    try {
      execFileSync("xdotool", ["type", "--delay", String(DELAY_MS), AFTER_CLICK]);
      await sleep(STOPPED_MS);
    } finally {
      process.kill(page, "SIGCONT");
    }
    const stored = await storedAfter(long, BEFORE_CLICK.length + AFTER_CLICK.length);
    assert.equal(stored.text, `${BEFORE_CLICK}${ORIGINAL}`);
    assert.equal(stored.title.replace(AFTER_CLICK, ""), TITLE, `the title ${JSON.stringify(stored.title)}`);
  } finally {
    await long.session.close();
  }
});

// The writer's own Ctrl+Alt+Shift+F23 among the letters reaches the page's listeners like any other
// key, and a click after it still waits for every letter.
test("a Ctrl+Alt+Shift+F23 the writer presses among the letters reaches the page, and the click after it waits for the letters", async () => {
  const long = await openLongDocument("click-order-f23");
  try {
    const { driver, origin } = long;
    const [textX, textY] = await screenPoint(driver, origin, ".ql-editor > :first-child");
    const [titleX, titleY] = await screenPoint(driver, origin, "#document-title");
    await driver.executeScript(`window.f23Seen = 0;
      document.addEventListener("keydown", (event) => {
        if (event.keyCode === 134 && event.ctrlKey && event.altKey && event.shiftKey) window.f23Seen += 1;
      });`);
    execFileSync("xdotool", ["mousemove", textX, textY]);
    execFileSync("xdotool", ["type", "--delay", String(DELAY_MS), TYPED.slice(0, 8)]);
    execFileSync("xdotool", ["key", "ctrl+alt+shift+F23"]);
    execFileSync("xdotool", ["type", "--delay", String(DELAY_MS), TYPED.slice(8)]);
    execFileSync("xdotool", ["mousemove", titleX, titleY, "click", "1"]);
    const stored = await storedAfter(long, TYPED.length);
    assert.equal(stored.text, `${TYPED}${ORIGINAL}`);
    assert.equal(stored.title, TITLE);
    assert.equal(await driver.executeScript<number>("return window.f23Seen"), 1);
  } finally {
    await long.session.close();
  }
});

// Five turns of the wheel right after the letters move the view only once the page has taken them.
test("the wheel turned right after letters moves the view only after the page has taken them", async () => {
  const long = await openLongDocument("click-order-wheel");
  try {
    const { driver, pid, origin } = long;
    const [textX, textY] = await screenPoint(driver, origin, ".ql-editor > :first-child");
    await driver.executeScript(`const scroller = document.getElementById("page-scroll");
      window.wheelWatch = { top: scroller.scrollTop, movedBefore: [] };
      document.addEventListener("keyup", () => {
        if (scroller.scrollTop !== wheelWatch.top) wheelWatch.movedBefore.push(window.keysHandled);
      }, true);`);
    execFileSync("xdotool", ["mousemove", textX, textY]);
    execFileSync("xdotool", ["type", "--delay", String(DELAY_MS), TYPED]);
    execFileSync("xdotool", ["click", "--repeat", "5", "--delay", "20", "5"]);
    const stored = await storedAfter(long, TYPED.length);
    assert.equal(stored.text, `${TYPED}${ORIGINAL}`);
    await waitForWork("the view moved by the wheel", pid, async () =>
      (await driver.executeScript<boolean>('return document.getElementById("page-scroll").scrollTop > wheelWatch.top')) === true, KEYS_WORK_MS);
    assert.deepEqual(await driver.executeScript<number[]>("return wheelWatch.movedBefore"), [], "keys the page took after the view had moved");
  } finally {
    await long.session.close();
  }
});
