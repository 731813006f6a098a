// The delay a click gets in the real window, with the writer's hand on the X display (xdotool): with
// no key typed since the last click (it goes on at once), after keys the page has already taken (it
// waits for one mark to come back), and right after keys still on their way to a page that takes
// 100 ms with each (it waits for them: the figure is the time from the page's end with the last key
// to the press reaching it). Runs the program's test build under scripts/test-env; CLICK_ROUNDS
// chooses the rounds.
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import type { WebDriver } from "selenium-webdriver";

import { pageOrigin } from "../tests/e2e/clipboard.ts";
import { waitFor } from "../tests/e2e/profile.ts";
import { median, openBenchSession } from "./window-session.ts";

const ROUNDS = Number(process.env["CLICK_ROUNDS"] ?? 10);
const HELD_MS = 100;
const KEYS = "harfler";

// The page notes the wall clock at each press, and the end of its work with each key once it is
// told to hold each key as a long document on a busy machine would.
const WATCH = `
  window.clickBench = { presses: [], keysDone: [], held: 0 };
  addEventListener("mousedown", () => clickBench.presses.push(Date.now()), true);
  addEventListener("keyup", () => {
    const until = performance.now() + clickBench.held;
    while (performance.now() < until);
    clickBench.keysDone.push(Date.now());
  }, true);`;

interface Seen {
  presses: number[];
  keysDone: number[];
}

const seen = (driver: WebDriver) => driver.executeScript<Seen>("return window.clickBench");

async function click(driver: WebDriver): Promise<{ clicked: number; seen: Seen }> {
  const before = (await seen(driver)).presses.length;
  const clicked = Date.now();
  execFileSync("xdotool", ["click", "1"]);
  let now: Seen = { presses: [], keysDone: [] };
  await waitFor("the press in the page", async () => (now = await seen(driver)).presses.length > before, 60_000);
  return { clicked, seen: now };
}

async function typeAndWait(driver: WebDriver, keys: string): Promise<void> {
  const before = (await seen(driver)).keysDone.length;
  execFileSync("xdotool", ["type", "--delay", "20", keys]);
  await waitFor("the keys in the page", async () => (await seen(driver)).keysDone.length >= before + keys.length, 60_000);
}

const home = mkdtempSync(join(tmpdir(), "penwise-click-bench-"));
const session = await openBenchSession(home);
try {
  const driver = session.driver;
  await driver.executeScript(WATCH);
  const origin = await pageOrigin(driver);
  const [x, y] = await driver.executeScript<[number, number]>(
    `const box = document.querySelector(".ql-editor").getBoundingClientRect();
     return [box.left + box.width / 2, box.top + Math.min(box.height / 2, 60)];`,
  );
  execFileSync("xdotool", ["mousemove", String(Math.round(origin[0] + x)), String(Math.round(origin[1] + y))]);
  await click(driver);

  const idle: number[] = [];
  const taken: number[] = [];
  const onTheirWay: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const plain = await click(driver);
    idle.push(plain.seen.presses.at(-1)! - plain.clicked);

    await typeAndWait(driver, KEYS);
    const after = await click(driver);
    taken.push(after.seen.presses.at(-1)! - after.clicked);

    await driver.executeScript(`clickBench.held = ${HELD_MS}`);
    const keysBefore = (await seen(driver)).keysDone.length;
    execFileSync("xdotool", ["type", "--delay", "20", KEYS]);
    const behind = await click(driver);
    await waitFor("the keys in the page", async () => (await seen(driver)).keysDone.length >= keysBefore + KEYS.length, 60_000);
    const done = await seen(driver);
    onTheirWay.push(behind.seen.presses.at(-1)! - done.keysDone.at(-1)!);
    await driver.executeScript("clickBench.held = 0");
  }
  console.log(`a click with no key typed since the last one: from the hand's press to the page, median ${median(idle)} ms, max ${Math.max(...idle)} ms (n=${ROUNDS})`);
  console.log(`a click after ${KEYS.length} keys the page has taken: from the hand's press to the page, median ${median(taken)} ms, max ${Math.max(...taken)} ms (n=${ROUNDS})`);
  console.log(
    `a click right after ${KEYS.length} keys on their way, the page ${HELD_MS} ms with each: from the page's end with the last key to the press, median ${median(onTheirWay)} ms, max ${Math.max(...onTheirWay)} ms (n=${ROUNDS}; below 0: the press overtook keys)`,
  );
} finally {
  await session.close();
  rmSync(home, { recursive: true, force: true });
}
