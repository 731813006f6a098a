// The close's store of a long document: a workspace of one 1,500,000-character document (25,000
// lines), a key typed at its end and Ctrl+Q at once, both by the writer's hand on the X display
// (xdotool); the time from Ctrl+Q to the program's end, and whether the key was stored. Quiet, and
// with a busy process on every core. Runs the program's test build under scripts/test-env; ROUNDS
// chooses the rounds of each.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { availableParallelism } from "node:os";

import { Key } from "selenium-webdriver";

import { validateWorkspace } from "../web/src/model/document-codec.ts";
import { SAVE_STATUS } from "../web/src/renderer/status.ts";
import { documentRecord, workspaceOf } from "../web/tests/support/document-fixtures.ts";
import { alive, openSession } from "../tests/e2e/driver.ts";
import { Profile, waitFor } from "../tests/e2e/profile.ts";
import { activeText } from "../tests/e2e/workspace-file.ts";
import { benchProgram, timings, withOtherWork } from "./window-session.ts";

const ROUNDS = Number(process.env["ROUNDS"] ?? 3);
const LINES = 25_000;
// Far past the close's own deadline: a close that has not ended by then was called off.
const CALLED_OFF_MS = 60_000;
const TYPED = "x";

const text = Array.from({ length: LINES }, (_, n) => `${String(n).padStart(5, "0")} Uzun belgenin her satırı aynı boyda: altmış karakter.\n`).join("");

/** Milliseconds from Ctrl+Q to the program's end, or what went wrong. */
async function closeOnce(): Promise<number | string> {
  const profile = new Profile("close-store-bench");
  mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
  const workspace = workspaceOf([documentRecord({ id: "uzun", title: "Uzun belge", delta: { ops: [{ insert: text }] } })]);
  writeFileSync(profile.path("workspace.json"), JSON.stringify(validateWorkspace(workspace)));
  const session = await openSession(benchProgram, profile.env);
  try {
    const driver = session.driver;
    const pid = session.browserPid();
    const status = () => driver.executeScript<string>('return document.getElementById("save-status-text").textContent');
    await waitFor("the document shown", async () => (await status()) === SAVE_STATUS.saved, 600_000);
    await driver.findElement({ css: ".ql-editor" }).click();
    await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    execFileSync("xdotool", ["mousemove", "800", "440"]);
    execFileSync("xdotool", ["type", TYPED]);
    const start = performance.now();
    execFileSync("xdotool", ["key", "ctrl+q"]);
    const ended = await waitFor("the program's end", () => !alive(pid), CALLED_OFF_MS).then(
      () => true,
      () => false,
    );
    const elapsed = performance.now() - start;
    if (!ended) return `not ended ${CALLED_OFF_MS} ms after Ctrl+Q: the close was called off`;
    const kept = activeText(readFileSync(profile.path("workspace.json"), "utf8"));
    return kept.length === text.length + TYPED.length ? elapsed : "the key was not stored";
  } finally {
    await session.close().catch(() => undefined);
    profile.remove();
  }
}

process.env["PENWISE_APP_IDENTIFIER"] ??= "com.morvane.penwisedesktop.preview";
const where = `close of ${text.length.toLocaleString("en")} characters, a key then Ctrl+Q → program ended with the key stored`;
console.log(`${where}, quiet: ${await timings(ROUNDS, closeOnce)}`);
const cores = availableParallelism();
const busy = await withOtherWork(() => timings(ROUNDS, closeOnce), cores);
console.log(`${where}, ${cores} busy processes: ${busy}`);
