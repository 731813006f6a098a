// A selection dragged by the writer's hand on the X display (xdotool: a double click on a word,
// then a press on it, a move and a release): in the editor the word moves with its formats as one
// undo step, or with Ctrl held at the release a copy of it goes there, whenever Ctrl was pressed,
// and the editor still reports the selection after the drag, whose release GTK keeps from the
// page; in the title or the find field the field gets its plain text and the document keeps it.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Key, type WebDriver } from "selenium-webdriver";

import { SAVE_STATUS } from "../../web/src/renderer/status.ts";
import { serveClipboard } from "./clipboard.ts";
import { openSession, type Session } from "./driver.ts";
import { Profile, waitFor } from "./profile.ts";
import { WORD_BOX, windowCalls } from "./window-calls.ts";
import { activeOps } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const TEXT = "<p>Birinci <b>kalın</b> söz burada. İkinci cümle sonda.</p>";
const AS_TYPED = [{ insert: "Birinci " }, { insert: "kalın", attributes: { bold: true } }, { insert: " söz burada. İkinci cümle sonda.\n" }];
// Longer than GTK's double-click time: the press that starts the drag is a click of its own.
const AFTER_DOUBLE_CLICK_MS = 1_000;

const profile = new Profile("text-drag");
let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  session = await openSession(program!, { ...profile.env, TMPDIR: profile.root });
  driver = session.driver;
  await waitFor("the editor", async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true);
  await click("penwise-tab");
});

after(async () => {
  await session?.close();
  profile.remove();
});

const { script, text, click, screenOffset } = windowCalls(() => driver);
const storedTitle = () => {
  const workspace = JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")) as { activeId: string; documents: { id: string; title: string }[] };
  return workspace.documents.find((doc) => doc.id === workspace.activeId)?.title;
};
const storedOps = () => activeOps(readFileSync(profile.path("workspace.json"), "utf8"));

function xdotool(...args: string[]): void {
  execFileSync("xdotool", args);
}

/** The document's text anew from a paste of `TEXT`, stored. */
async function freshText(): Promise<void> {
  const owner = await serveClipboard(TEXT, "text/html");
  try {
    await script(`const editor = document.querySelector(".ql-editor");
      editor.focus();
      getSelection().selectAllChildren(editor);`);
    await driver.actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
    await waitForStored(AS_TYPED);
  } finally {
    owner.kill();
  }
}

async function waitForStored(ops: unknown): Promise<void> {
  await waitFor("the text stored", async () => {
    if ((await text("save-status-text")) !== SAVE_STATUS.saved) return false;
    try {
      assert.deepEqual(storedOps(), ops);
      return true;
    } catch {
      return false;
    }
  });
}

/**
 * When the hand holds Ctrl in a drag: never; pressed just after the button, before the pointer
 * moves; held from before the press; pressed halfway through the drag; or held from before the
 * press and let go halfway.
 */
type CtrlHeld = "never" | "after the press" | "before the press" | "during the drag" | "let go during the drag";

/** The writer's hand: a double click selects `word`, a press on it drags it to the page's point `to`, Ctrl held as `ctrl` says. */
async function dragWord(word: string, to: { x: number; y: number }, ctrl: CtrlHeld = "never"): Promise<void> {
  const offset = await screenOffset();
  const [left, top, right, bottom] = (await script<number[] | null>(WORD_BOX, word))!;
  const from = { x: Math.round((left! + right!) / 2) + offset.x, y: Math.round((top! + bottom!) / 2) + offset.y };
  const target = { x: Math.round(to.x) + offset.x, y: Math.round(to.y) + offset.y };
  xdotool("mousemove", String(from.x), String(from.y));
  xdotool("click", "--repeat", "2", "--delay", "80", "1");
  await waitFor(`the word ${word} selected`, async () => (await script<string>("return getSelection().toString()")) === word);
  await sleep(AFTER_DOUBLE_CLICK_MS);
  if (ctrl === "before the press" || ctrl === "let go during the drag") xdotool("keydown", "ctrl");
  xdotool("mousedown", "1");
  if (ctrl === "after the press") xdotool("keydown", "ctrl");
  const steps = 12;
  for (let step = 1; step <= steps; step += 1) {
    xdotool("mousemove", String(Math.round(from.x + ((target.x - from.x) * step) / steps)), String(Math.round(from.y + ((target.y - from.y) * step) / steps)));
    await sleep(50);
    if (step === steps / 2 && ctrl === "during the drag") xdotool("keydown", "ctrl");
    if (step === steps / 2 && ctrl === "let go during the drag") xdotool("keyup", "ctrl");
  }
  await sleep(300);
  xdotool("mouseup", "1");
  if (ctrl !== "never" && ctrl !== "let go during the drag") xdotool("keyup", "ctrl");
}

/** A point of the page past the end of the line that holds `word`: where the line ends. */
async function pastLineEnd(word: string): Promise<{ x: number; y: number }> {
  const [, top, right, bottom] = (await script<number[] | null>(WORD_BOX, word))!;
  return { x: right! + 60, y: (top! + bottom!) / 2 };
}

/** A point inside the field `id`, near its right end: after the text it holds. */
async function fieldEnd(id: string): Promise<{ x: number; y: number }> {
  const [right, top, bottom] = await script<number[]>("const r = document.getElementById(arguments[0]).getBoundingClientRect(); return [r.right, r.top, r.bottom];", id);
  return { x: right! - 12, y: (top! + bottom!) / 2 };
}

test("a word dragged in the editor moves there with its formats, or with Ctrl held at the drop a copy goes there, whenever Ctrl was pressed; the editor goes on reporting its selection, and one undo takes either back", async () => {
  const moved = [{ insert: "Birinci  söz burada. İkinci cümle sonda." }, { insert: "kalın", attributes: { bold: true } }, { insert: "\n" }];
  const copied = [
    { insert: "Birinci " },
    { insert: "kalın", attributes: { bold: true } },
    { insert: " söz burada. İkinci cümle sonda." },
    { insert: "kalın", attributes: { bold: true } },
    { insert: "\n" },
  ];
  const cases: { ctrl: CtrlHeld; after: unknown[] }[] = [
    { ctrl: "never", after: moved },
    { ctrl: "after the press", after: copied },
    { ctrl: "before the press", after: copied },
    { ctrl: "during the drag", after: copied },
    { ctrl: "let go during the drag", after: moved },
  ];
  for (const { ctrl, after } of cases) {
    await freshText();
    await dragWord("kalın", await pastLineEnd("sonda"), ctrl);
    await waitForStored(after).catch(() => assert.fail(`Ctrl ${ctrl}: the document holds ${JSON.stringify(storedOps())}`));
    assert.equal(await script<string>("return getSelection().toString()"), "kalın", "the dropped word is selected");
    // The editor still reports its selection: a caret moved by a key leaves nothing to declare.
    xdotool("key", "Left");
    await waitFor("the selection collapsed", async () => await script<boolean>('return document.getElementById("ai-declaration-button").disabled'));
    await driver.actions().keyDown(Key.CONTROL).sendKeys("z").keyUp(Key.CONTROL).perform();
    await waitForStored(AS_TYPED).catch(() => assert.fail(`Ctrl ${ctrl}: after one undo ${JSON.stringify(storedOps())}`));
  }
});

test("a word dragged into the title or the find field gives the field its plain text, and the document keeps it", async () => {
  await click("find-toggle");
  for (const field of ["document-title", "find-query"]) {
    await freshText();
    const before = await script<string>("return document.getElementById(arguments[0]).value", field);
    await dragWord("kalın", await fieldEnd(field));
    let value = "";
    await waitFor(`the word in ${field}`, async () => (value = await script<string>("return document.getElementById(arguments[0]).value", field)) !== before).catch(() =>
      assert.fail(`${field} still holds "${value}"`),
    );
    assert.equal(value, `${before}kalın`, field);
    await sleep(500);
    await waitForStored(AS_TYPED).catch(() => assert.fail(`${field}: the document holds ${JSON.stringify(storedOps())}`));
  }
  assert.equal(storedTitle(), "İlk sayfakalın");
});
