// The middle button's paste of a primary selection longer than a paste may take, in the real
// window: the time from the hand's press to the refusal the page shows, and how much the program's
// memory grows meanwhile, for text of 3,000,000 and 100,000,000 bytes that another program owns,
// and for 100,000,000 bytes whose owner announces a thousand. The goal is printed beside the
// figures. Runs the program's test build under scripts/test-env; PRIMARY_ROUNDS chooses the rounds.
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { CHANGE_REFUSED } from "../web/src/renderer/editing-session.ts";
import { middleClickBefore, ownPrimary, pageOrigin, pasteOver, type PrimaryAnswer } from "../tests/e2e/clipboard.ts";
import { residentBytes, resetPeakResident } from "../tests/e2e/driver.ts";
import { waitFor } from "../tests/e2e/profile.ts";
import { median, openBenchSession } from "./window-session.ts";

const ANSWERS: { name: string; answer: PrimaryAnswer }[] = [
  { name: "3,000,000 bytes", answer: { size: 3_000_000 } },
  { name: "100,000,000 bytes", answer: { size: 100_000_000 } },
  { name: "100,000,000 bytes announced as 1,000", answer: { size: 100_000_000, announced: 1_000 } },
];
const ROUNDS = Number(process.env["PRIMARY_ROUNDS"] ?? 3);
const GOAL_REFUSED_MS = 2_000;

// The page's clock at the press and at the message's change, kept for the bench to read.
const WATCH = `
  const text = document.getElementById("message-text");
  text.textContent = "";
  window.benchTimes = {};
  document.addEventListener("mousedown", () => (window.benchTimes.pressed = performance.now()), { capture: true, once: true });
  new MutationObserver((_, observer) => {
    window.benchTimes.told = performance.now();
    window.benchTimes.message = text.textContent;
    observer.disconnect();
  }).observe(text, { childList: true, characterData: true, subtree: true });`;

const home = mkdtempSync(join(tmpdir(), "penwise-primary-bench-"));
const session = await openBenchSession(home);
try {
  const driver = session.driver;
  const program = session.browserPid();
  await pasteOver(driver, "UTF8_STRING", "abcd efghij", "efghij");
  const origin = await pageOrigin(driver);
  console.log(`answer                                 press to refusal, median of ${ROUNDS} (ms)  goal (ms)  program's memory grown (MB)`);
  for (const { name, answer } of ANSWERS) {
    const owner = await ownPrimary(home, { UTF8_STRING: answer });
    try {
      const times: number[] = [];
      const before = residentBytes(program);
      resetPeakResident(program);
      for (let round = 0; round < ROUNDS; round += 1) {
        await driver.executeScript(WATCH);
        await middleClickBefore(driver, "efghij", origin);
        let seen: { pressed?: number; told?: number; message?: string } = {};
        await waitFor("the refusal", async () => (seen = (await driver.executeScript("return window.benchTimes")) as typeof seen).told !== undefined, 120_000);
        assert.equal(seen.message, CHANGE_REFUSED);
        times.push(seen.told! - seen.pressed!);
      }
      const grown = (residentBytes(program, "VmHWM") - before) / 1e6;
      console.log(`${name.padEnd(37)}  ${median(times).toFixed(0).padStart(40)}  ${String(GOAL_REFUSED_MS).padStart(9)}  ${grown.toFixed(0).padStart(27)}`);
    } finally {
      owner.stop();
    }
  }
} finally {
  await session.close();
  rmSync(home, { recursive: true, force: true });
}
