// The page's process killed while the program runs, as a crash, a faulty graphics driver or the
// kernel's memory killer would end it: the window loads the page again, which opens the workspace as
// stored with the caret at the document's start, and the writer's keys are stored again, typed
// there at once or wherever the writer clicks; a kill during a large store leaves the workspace
// whole; a page lost three times within a minute is not loaded again; and without a page, a close or
// a session's end ends the program with status 0 and the workspace intact.
//
// WebKitWebDriver ends its session when the page's process dies, so after a kill the test is the
// writer's hand on the X display (xdotool), reads what the program stored, and learns from the test
// build's record of the page's calls (PENWISE_E2E_CALLS) when a page has started.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { By, Key } from "selenium-webdriver";

import { alive, descendants, openSession, type Session } from "./driver.ts";
import { Profile, waitFor, waitForWork } from "./profile.ts";
import { activeText, backendVerdict } from "./workspace-file.ts";
import { SAVE_STATUS } from "../../web/src/renderer/status.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

// The processor time of a start, of a page loaded again and of a close without a page, several
// times what each takes on a quiet machine.
const START_WORK_MS = 60_000;
const CLOSE_WORK_MS = 30_000;

interface Run {
  session: Session;
  profile: Profile;
  pid: number;
  /** The page's calls so far, by command name. */
  calls(command: string): number;
  /** The program's exit status once it has ended, from the launcher that started it. */
  status(): number | undefined;
}

const runs: Run[] = [];

after(async () => {
  for (const run of runs) {
    await run.session.close();
    run.profile.remove();
  }
});

/** Starts the program on a fresh profile, through a launcher that keeps its exit status. */
async function start(name: string): Promise<Run> {
  const profile = new Profile(name);
  const launcher = join(profile.root, "launch");
  const statusFile = join(profile.root, "exit-status");
  const callsFile = join(profile.root, "calls");
  writeFileSync(launcher, `#!/bin/sh\n"${program}" "$@"\necho $? > "${statusFile}"\n`, { mode: 0o755 });
  const session = await openSession(program!, { ...profile.env, PENWISE_E2E_CALLS: callsFile }, { launcher });
  const saved = async () => (await session.driver.executeScript('return document.getElementById("save-status-text").textContent')) === SAVE_STATUS.saved;
  try {
    if (!(await saved())) await waitForWork("the start", session.browserPid(), saved, START_WORK_MS);
  } catch (error) {
    await session.close();
    throw error;
  }
  const run: Run = {
    session,
    profile,
    pid: session.browserPid(),
    calls: (command) => (existsSync(callsFile) ? readFileSync(callsFile, "utf8").split("\n").filter((line) => line === command).length : 0),
    status: () => (existsSync(statusFile) ? Number(readFileSync(statusFile, "utf8")) : undefined),
  };
  runs.push(run);
  return run;
}

function webProcesses(run: Run): number[] {
  return descendants(run.pid).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

/** Kills the page's process as a crash would; answers once it is gone. */
async function killPage(run: Run): Promise<void> {
  const pages = webProcesses(run);
  assert.ok(pages.length > 0, "no WebKitWebProcess below the program");
  for (const pid of pages) process.kill(pid, "SIGKILL");
  await waitFor("the killed page's process to end", () => !pages.some(alive), 10_000);
}

/** Waits for the page loaded again after a loss to have started: it asks whether it was restored. */
async function pageBack(run: Run, starts: number): Promise<void> {
  await waitForWork("the page loaded again", run.pid, () => run.calls("take_page_restored") >= starts, START_WORK_MS);
  // The page asks as it shows the document; its editor takes keys once that task has ended.
  await sleep(500);
}

function xdotool(...args: string[]): void {
  execFileSync("xdotool", args);
}

/** The writer's hand: a click into the text, the caret to its end, and the keys. */
async function typeWithTheHand(text: string): Promise<void> {
  xdotool("mousemove", "800", "440");
  await sleep(200);
  xdotool("click", "1");
  await sleep(200);
  xdotool("key", "ctrl+End");
  if (text !== "") xdotool("type", "--delay", "20", text);
}

async function typeWithTheDriver(run: Run, text: string): Promise<void> {
  const driver = run.session.driver;
  await driver.findElement(By.css("#editor .ql-editor")).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  await driver.actions().sendKeys(text).perform();
}

function stored(run: Run): string {
  const text = readFileSync(run.profile.path("workspace.json"), "utf8");
  assert.equal(backendVerdict(text), "ok");
  return activeText(text);
}

async function storedWith(run: Run, text: string): Promise<void> {
  await waitFor(`"${text}" stored`, () => stored(run).includes(text), 20_000);
}

async function ended(run: Run): Promise<number> {
  await waitForWork("the program's end", run.pid, () => !alive(run.pid), CLOSE_WORK_MS);
  await waitFor("the launcher's record of the exit status", () => run.status() !== undefined);
  return run.status()!;
}

test("a lost page comes back with the stored text, and the writer's keys are stored again", async () => {
  const run = await start("page-loss");
  const bar = await run.session.driver.executeScript('return document.getElementById("message-bar").hidden');
  assert.equal(bar, true, "a normal start says nothing");
  await typeWithTheDriver(run, " kaybolmayan satir");
  await storedWith(run, "kaybolmayan satir");

  await killPage(run);
  await pageBack(run, 2);
  assert.ok(alive(run.pid), "the program goes on");
  await typeWithTheHand(" geri gelen sayfada");
  await storedWith(run, "kaybolmayan satir geri gelen sayfada");
  assert.equal(run.profile.lockHolder("workspace.lock"), run.pid, "the lock stays held");
});

test("a lost page comes back with the caret at the document's start: the writer types on without a click", async () => {
  const run = await start("page-loss-caret");
  await typeWithTheDriver(run, " son satir");
  await storedWith(run, "son satir");

  const shown = run.calls("get_update_state");
  await killPage(run);
  await pageBack(run, 2);
  // The page asks for the update state in the task that ends its start by placing the caret.
  await waitFor("the page shown again", () => run.calls("get_update_state") > shown, 20_000);
  // As after the page's first call: its editor takes keys once the task that made the call has ended.
  await sleep(500);
  xdotool("type", "--delay", "20", "Bastan ");
  await waitFor("the keys stored", () => stored(run).startsWith("Bastan Bir"), 20_000);
  assert.ok(stored(run).endsWith("son satir\n"));
});

test("a page lost while a document of 2,000,000 characters is stored comes back to a whole workspace", async () => {
  const run = await start("page-loss-store");
  const before = stored(run);
  const large = "büyük ".repeat(330_000);
  await run.session.driver.executeScript(
    'document.querySelector("#editor .ql-editor").focus(); document.execCommand("insertText", false, arguments[0])',
    large,
  );
  await run.session.driver.wait(async () => {
    const status = await run.session.driver.executeScript('return document.getElementById("save-status-text").textContent');
    return status === SAVE_STATUS.pending;
  }, 10_000);
  await killPage(run);
  await pageBack(run, 2);
  const after = stored(run);
  assert.ok(after === before || after.includes(large), `the workspace holds ${after.length} characters`);

  await typeWithTheHand(" sonra");
  await storedWith(run, "sonra");
});

test("a close before the lost page is back ends the program with status 0", async () => {
  const run = await start("page-loss-close");
  await typeWithTheDriver(run, " kapanmadan once");
  await storedWith(run, "kapanmadan once");
  await typeWithTheHand("");
  await killPage(run);
  xdotool("key", "ctrl+w");
  assert.equal(await ended(run), 0);
  assert.ok(stored(run).includes("kapanmadan once"));
});

test("a page lost three times within a minute is not loaded again; a session's end still ends the program with status 0", async () => {
  const run = await start("page-loss-given-up");
  await typeWithTheDriver(run, " uc kez");
  await storedWith(run, "uc kez");
  for (let loss = 1; loss <= 3; loss++) {
    await killPage(run);
    // A page's process killed before it has told WebKit who it is takes the whole program down
    // with it (WebKit's "readPIDFromPeer" error): each kill waits for a page that has started.
    if (loss < 3) await pageBack(run, loss + 1);
  }
  await sleep(3_000);
  assert.deepEqual(webProcesses(run), [], "the page is not loaded a fourth time");
  assert.ok(alive(run.pid), "the window stays");
  process.kill(run.pid, "SIGTERM");
  assert.equal(await ended(run), 0);
  assert.ok(stored(run).includes("uc kez"));
});
