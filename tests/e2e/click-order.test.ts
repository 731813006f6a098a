// A click acts only after the keys typed before it: the writer's hand on the X display (xdotool)
// types letters at the start of a long document and clicks at once in the title field, on "Yeni
// belge" or on the bold button. A handler of the test holds the page with each key, as a longer
// document on a busier machine would, so the window hands the page its keys more slowly than the
// writer typed them and the click meets keys still on their way. Every letter ends up in the
// document, unformatted, and the click does what it does after them.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { after, test } from "node:test";

import { Key, type WebDriver } from "selenium-webdriver";

import { validateWorkspace } from "../../web/src/model/document-codec.ts";
import { SAVE_STATUS } from "../../web/src/renderer/status.ts";
import { documentRecord, workspaceOf } from "../../web/tests/support/document-fixtures.ts";
import { pageOrigin } from "./clipboard.ts";
import { openSession } from "./driver.ts";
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

for (const { name, target, acted } of cases) {
  test(`letters typed and then a click ${name}: every letter is in the document, unformatted, before the click acts`, async () => {
    const profile = new Profile("click-order");
    profiles.push(profile);
    mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
    const stored = workspaceOf([documentRecord({ id: "uzun", title: TITLE, delta: { ops: [{ insert: ORIGINAL }] } })]);
    writeFileSync(profile.path("workspace.json"), JSON.stringify(validateWorkspace(stored)));
    const session = await openSession(program, profile.env);
    try {
      const driver = session.driver;
      const pid = session.browserPid();
      const status = () => driver.executeScript<string>('return document.getElementById("save-status-text").textContent');
      await waitForWork("the document shown", pid, async () => (await status()) === SAVE_STATUS.saved, START_WORK_MS);
      await driver.findElement({ css: ".ql-editor" }).click();
      await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
      const origin = await pageOrigin(driver);
      const [textX, textY] = await screenPoint(driver, origin, ".ql-editor > :first-child");
      const [clickX, clickY] = await screenPoint(driver, origin, target);
      // Held once the page has handled the key, as its layout of a longer document would hold it.
      await driver.executeScript(
        `const held = arguments[0];
         window.keysHandled = 0;
         document.addEventListener("keyup", () => {
           const until = performance.now() + held;
           while (performance.now() < until);
           window.keysHandled += 1;
         });`,
        HELD_MS,
      );
      // The pointer over the text, where the display sends the keys.
      execFileSync("xdotool", ["mousemove", textX, textY]);
      execFileSync("xdotool", ["type", "--delay", String(DELAY_MS), TYPED]);
      execFileSync("xdotool", ["mousemove", clickX, clickY, "click", "1"]);

      await waitForWork(`the click ${name}`, pid, async () => (await driver.executeScript<boolean>(acted)) === true, KEYS_WORK_MS);
      // Every key handled and every change stored after it, wherever the keys went.
      await waitForWork("the keys handled and stored", pid, async () => {
        const handled = await driver.executeScript<number>("return window.keysHandled");
        return handled === TYPED.length && (await status()) === SAVE_STATUS.saved;
      }, KEYS_WORK_MS);
      const text = readFileSync(profile.path("workspace.json"), "utf8");
      assert.equal(backendVerdict(text), "ok");
      const document = (JSON.parse(text) as StoredWorkspace).documents.find((doc) => doc.id === "uzun");
      assert.ok(document, "the long document is stored");
      assert.ok(await driver.executeScript<boolean>(acted), "the click's effect was undone");
      assert.equal(opsText(document.delta.ops), `${TYPED}${ORIGINAL}`);
      assert.deepEqual(
        document.delta.ops.filter((op) => op.attributes !== undefined),
        [],
        "every letter unformatted",
      );
      assert.equal(document.title, TITLE);
    } finally {
      await session.close();
    }
  });
}
