// What the writer does around a paste acts in the order it was done, in the real program's window
// with the hand on the X display (xdotool) and the real clipboard (xclip): a long paste of markup,
// then "Yeni belge", then a click on another document in the list, then letters: the paste goes
// into its document, a new document is made, the one clicked is shown and the letters go into it.
// Letters, a Backspace and a Return typed right after Ctrl+V come after the pasted text, as
// typed. A middle-button paste whose owner answers late, followed by "Yeni belge" and letters,
// goes into the document it was pressed in, and the letters into the new one. Each hand's act is
// checked to have come while the paste was still on its way.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { after, before, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { LONG_LAST, longMarkup } from "../../web/tests/support/pasted-markup.ts";
import { SAVE_STATUS } from "../../web/src/renderer/status.ts";
import { middleClickBefore, ownPrimary, pageOrigin, pasteBegun } from "./clipboard.ts";
import { openSession, type Session } from "./driver.ts";
import { Profile, waitFor, waitForWork } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";
import { opsText, type StoredWorkspace } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const LONG_PASTE = longMarkup();
const TYPED = "SONRA";
// The processor time of a long paste and what follows it, several times what it takes on a quiet machine.
const PASTE_WORK_MS = 60_000;

const profile = new Profile("paste-order");
let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  session = await openSession(program!, { ...profile.env, TMPDIR: profile.root });
  driver = session.driver;
  await waitFor("the welcome document stored", async () => (await stored()) && existsSync(profile.path("workspace.json")));
});

after(async () => {
  await session?.close();
  profile.remove();
});

const { script, text, click, screenOffset } = windowCalls(() => driver);
const workspace = () => JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")) as StoredWorkspace;
const textOf = (id: string) => {
  const doc = workspace().documents.find((candidate) => candidate.id === id);
  return doc === undefined ? undefined : opsText(doc.delta.ops);
};
const documentCount = async () => Number(await text("document-count"));
const stored = async () => (await text("save-status-text")) === SAVE_STATUS.saved;

/** Until `condition` holds, while the program works towards it. */
function waitForPaste(what: string, condition: () => Promise<boolean>): Promise<void> {
  return waitForWork(what, session!.browserPid(), condition, PASTE_WORK_MS);
}

/** The middle of `selector` on the X display, found before the hand acts. */
async function screenPoint(selector: string): Promise<[string, string]> {
  const offset = await screenOffset();
  const [x, y] = await script<number[]>("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [(r.left + r.right) / 2, (r.top + r.bottom) / 2];", selector);
  return [String(Math.round(x! + offset.x)), String(Math.round(y! + offset.y))];
}

/** A new document made with "Yeni belge", shown and stored; answers its id. */
async function newDocument(): Promise<string> {
  const count = await documentCount();
  await click("new-document");
  await waitFor("the new document", async () => (await documentCount()) === count + 1 && (await stored()));
  return workspace().activeId;
}

/**
 * Notes each press of a button and each letter of the hand from now on (not the keys the page hands
 * on later), and whether `landed` already held in the page: what the hand did must meet the paste
 * still on its way.
 */
async function noteTurns(landed: string): Promise<void> {
  await script(`window.handTurns = [];
    window.handLanded = () => Boolean(${landed});
    if (window.handNoted) return;
    window.handNoted = true;
    const note = (event) => {
      const what = event.type === "mousedown" ? "press" : event.key;
      if (event.isTrusted && (what === "press" || what.length === 1)) window.handTurns.push({ what, landed: window.handLanded() });
    };
    addEventListener("mousedown", note, true);
    addEventListener("keydown", note, true);`);
}

interface HandTurn {
  what: string;
  landed: boolean;
}

const handTurns = () => script<HandTurn[]>("return window.handTurns");

async function assertBeforeTheLanding(name: string, expected: string[]): Promise<void> {
  const turns = await handTurns();
  assert.deepEqual(turns.map(({ what }) => what), expected, name);
  assert.ok(!turns.some(({ landed }) => landed), `${name}: the paste had landed before the hand acted (${JSON.stringify(turns)})`);
}

const LONG_LANDED = `document.querySelector(".ql-editor").textContent.includes(${JSON.stringify(LONG_LAST)})`;

test('a long paste, then "Yeni belge", then a click on another document in the list, then letters: each acts in its turn, the letters in the document clicked', async () => {
  const welcome = workspace().activeId;
  const pastedInto = await newDocument();
  const [newX, newY] = await screenPoint("#new-document");
  const [entryX, entryY] = await screenPoint(`.document-item[data-document-id="${welcome}"]`);
  const welcomeText = textOf(welcome)!;
  const owner = await pasteBegun(driver, LONG_PASTE);
  try {
    await noteTurns(LONG_LANDED);
    execFileSync("xdotool", ["mousemove", newX, newY, "click", "1"]);
    execFileSync("xdotool", ["mousemove", entryX, entryY, "click", "1"]);
    execFileSync("xdotool", ["type", TYPED]);
    await waitForPaste("the paste, the new document and the letters stored", async () =>
      (await stored()) && workspace().documents.length === 3 && (textOf(pastedInto)?.endsWith(`${LONG_LAST}\n`) ?? false) && workspace().documents.some((doc) => opsText(doc.delta.ops).includes(TYPED)),
    );
  } finally {
    owner.kill();
  }
  await assertBeforeTheLanding("the clicks and the letters", ["press", "press", ...TYPED]);
  const made = workspace().documents.find((doc) => doc.id !== welcome && doc.id !== pastedInto)!;
  const pasted = textOf(pastedInto)!;
  assert.ok(pasted.startsWith("Paragraf 0:") && !pasted.includes(TYPED), `the document pasted into holds ${JSON.stringify(pasted.slice(0, 80))}…${JSON.stringify(pasted.slice(-80))}`);
  assert.equal(opsText(made.delta.ops), "\n", "the new document");
  assert.equal(workspace().activeId, welcome, "the document clicked is shown");
  assert.equal(textOf(welcome), `${TYPED}${welcomeText}`, "the letters go into the document clicked, at its start");
});

test("letters, a Backspace and a Return typed right after Ctrl+V come after the pasted text, as typed", async () => {
  const pastedInto = await newDocument();
  const owner = await pasteBegun(driver, LONG_PASTE);
  try {
    await noteTurns(LONG_LANDED);
    execFileSync("xdotool", ["type", "--delay", "100", `${TYPED}X`]);
    execFileSync("xdotool", ["key", "BackSpace", "Return"]);
    execFileSync("xdotool", ["type", "bitti"]);
    await waitForPaste("the paste and the keys stored", async () => (await stored()) && (textOf(pastedInto)?.includes(LONG_LAST) ?? false) && textOf(pastedInto)!.includes("bitti"));
  } finally {
    owner.kill();
  }
  await assertBeforeTheLanding("the letters", [...`${TYPED}Xbitti`]);
  const kept = textOf(pastedInto)!;
  assert.ok(kept.startsWith("Paragraf 0:"), JSON.stringify(kept.slice(0, 80)));
  assert.ok(kept.endsWith(`${LONG_LAST}${TYPED}\nbitti\n`) || kept.endsWith(`${LONG_LAST}\n${TYPED}\nbitti\n`), `the document ends ${JSON.stringify(kept.slice(-80))}`);
});

test('a middle-button paste whose owner answers late, then "Yeni belge" and letters: the paste goes into the document it was pressed in, the letters into the new one', async () => {
  const pressedIn = await newDocument();
  await driver.findElement({ css: ".ql-editor" }).sendKeys("önce sonra");
  await waitFor("the text stored", async () => (await stored()) && textOf(pressedIn) === "önce sonra\n");
  const origin = await pageOrigin(driver);
  const [newX, newY] = await screenPoint("#new-document");
  const count = workspace().documents.length;
  const owner = await ownPrimary(profile.root, { UTF8_STRING: "ORTA " }, true);
  try {
    await middleClickBefore(driver, "sonra", origin);
    assert.equal(await owner.asked(), "UTF8_STRING");
    await noteTurns("false");
    execFileSync("xdotool", ["mousemove", newX, newY, "click", "1"]);
    execFileSync("xdotool", ["type", TYPED]);
    // The owner answers once the page has had the click and every letter.
    await waitFor("the click and the letters in the page", async () => (await handTurns()).map(({ what }) => what).join("") === `press${TYPED}`);
    owner.answer();
    await waitForPaste("the new document and the letters stored", async () =>
      (await stored()) && workspace().documents.length === count + 1 && workspace().documents.some((doc) => opsText(doc.delta.ops).includes(TYPED)),
    );
  } finally {
    owner.stop();
  }
  assert.equal(textOf(pressedIn), "önce ORTA sonra\n", `the paste goes into the document it was pressed in; the message bar shows ${JSON.stringify(await text("message-text"))}`);
  const made = workspace().activeId;
  assert.notEqual(made, pressedIn, "the new document is shown");
  assert.equal(textOf(made), `${TYPED}\n`, "the letters go into the new document");
});
