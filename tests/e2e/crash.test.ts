// Crash during autosave: the program's test build (PENWISE_E2E_PROGRAM) on one profile that starts
// fresh, typed into through WebKitWebDriver in bursts and pauses, killed with SIGKILL and started
// again, PENWISE_CRASH_ROUNDS times (10 in `make test`, 200 in `make soak`). Half of the kills come
// at a random moment of the typing, half just after a pause of the autosave delay, while a store
// is in flight. After each kill:
//   - "workspace.json" passes the back end's own check (PENWISE_WORKSPACE_VERDICT) and its active
//     document holds the text before the round with a prefix of what was typed in it: one of the
//     states the page could have stored;
//   - everything the last store the back end answered as done wrote is in it (the test build
//     reports each such store, PENWISE_E2E_STORED): only the text of the debounce and of the store
//     in flight may be lost;
//   - ".previous" is absent or passes the same check and holds an earlier state;
//   - the profile directory holds nothing but the store's files, the locks and the temporary files
//     of the store's writes to its files, named by the store's own rule and never read;
//   - the next start removes those temporary files and shows the stored text in the editor.
// Before the kills, such temporary files, of a whole workspace of other text, are put beside both
// files: the check takes them for what a kill leaves, and the next start removes them unread.
// Then the ends that are not kills: SIGTERM, SIGHUP and SIGINT just after typing, and the quit
// item right after a burst of keys the page has not handled yet, each keeping every key; and a
// profile on a small file system that fills, whose failing stores still let the window close.
import assert from "node:assert/strict";
import { existsSync, readFileSync, readdirSync, rmSync, statSync, unlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { By, Key } from "selenium-webdriver";

import { alive, descendants, openSession, type Session } from "./driver.ts";
import { ended, killProgram, Profile, storeTempFiles, waitFor, waitForWork } from "./profile.ts";
import { activeText, backendVerdict } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const rounds = Number(process.env["PENWISE_CRASH_ROUNDS"] ?? 10);
const seed = Number(process.env["PENWISE_CRASH_SEED"] ?? Date.now() % 2 ** 31);

const SAVED = "Bu bilgisayara kaydedildi";
const DEBOUNCE_MS = 250;
// The processor time of a start and of a close, several times what each takes on a quiet machine.
const START_WORK_MS = 60_000;
const CLOSE_WORK_MS = 60_000;
const LETTERS = "abcçdefgğhıijklmnoöprsştuüvyz";
// The files the store writes, each through a temporary file beside it, and the locks.
const WRITTEN_FILES = ["workspace.json", "workspace.json.previous"];
const STORE_FILES = new Set([...WRITTEN_FILES, "workspace.lock", "settings.lock"]);

// mulberry32: the rounds of one seed can be run again.
function generator(start: number): () => number {
  let state = start >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 2 ** 32;
  };
}
const random = generator(seed);

interface Burst {
  text: string;
  start: number;
  /** When the driver answered that the keys were typed; NaN while it had not by the kill. */
  end: number;
}

/** One state the page could have stored in a round: `base` with a prefix of `typed` put in at one place. */
interface RoundText {
  base: string;
  typed: string;
}

/** The length of the prefix of `typed` that `stored` holds put into `base` at one place, or none. */
function storedPrefix(state: RoundText, stored: string): number | undefined {
  const { base, typed } = state;
  const length = stored.length - base.length;
  if (length < 0 || length > typed.length) return undefined;
  const prefix = typed.slice(0, length);
  let common = 0;
  while (common < base.length && base[common] === stored[common]) common++;
  for (let at = 0; at <= common; at++) {
    if (stored.startsWith(prefix, at) && stored.slice(at + length) === base.slice(at)) return length;
  }
  return undefined;
}

const profile = new Profile("crash");
// Where the test build puts the contents of the last store it answered as done.
const reportedStore = join(profile.root, "stored");
const programEnv = { ...profile.env, PENWISE_E2E_STORED: reportedStore };
let session: Session | undefined;
let pid: number | undefined;

after(async () => {
  const helpers = pid !== undefined && alive(pid) ? killProgram(pid) : [];
  await session?.close();
  await ended(helpers);
  profile.remove();
});

interface PageState {
  loading: boolean;
  editor: boolean;
  status: string;
  message: string;
}

async function pageState(current: Session): Promise<PageState> {
  return (await current.driver.executeScript(`
    const bar = document.getElementById("message-bar");
    return {
      loading: document.body.classList.contains("is-loading"),
      editor: document.querySelector("#editor .ql-editor") !== null,
      status: document.getElementById("save-status-text").textContent,
      message: bar && !bar.hidden ? document.getElementById("message-text").textContent : "",
    };`)) as PageState;
}

/** Starts the program on the profile and waits until its editor shows the stored workspace. */
async function start(): Promise<Session> {
  const opened = await openSession(program!, programEnv);
  session = opened;
  const started = async () => {
    const state = await pageState(opened);
    assert.notEqual(state.status, "Açılamadı", `the start failed: ${state.message}`);
    return state.editor && !state.loading && state.status === SAVED && existsSync(profile.path("workspace.json"));
  };
  const ready = await started();
  pid = opened.browserPid();
  if (!ready) await waitForWork("the start", pid, started, START_WORK_MS);
  return opened;
}

/**
 * Checks that the profile directory holds nothing but the store's files and the temporary files of
 * the store's writes to them, and answers those temporary files.
 */
function leftTemporaryFiles(where: string): Set<string> {
  const names = readdirSync(profile.directory);
  const files = names.filter((name) => statSync(profile.path(name)).isFile());
  const temporary = storeTempFiles(files, WRITTEN_FILES);
  for (const name of names) {
    assert.ok(STORE_FILES.has(name) || temporary.has(name), `${where}: "${name}" left in the profile directory`);
  }
  return temporary;
}

async function editorText(current: Session): Promise<string> {
  return (await current.driver.executeScript('return document.querySelector("#editor .ql-editor").textContent')) as string;
}

// The editor's paragraphs become line breaks or nothing depending on its layout: compare without them.
const collapse = (text: string) => text.replace(/\s+/g, "");

function burstText(): string {
  const words: string[] = [];
  const count = 1 + Math.floor(random() * 4);
  for (let w = 0; w < count; w++) {
    let word = "";
    const length = 2 + Math.floor(random() * 7);
    for (let i = 0; i < length; i++) word += LETTERS[Math.floor(random() * LETTERS.length)];
    words.push(word);
  }
  return `${words.join(" ")} `;
}

/** Types bursts into the editor until the program is killed; answers the bursts and the kill's time. */
async function typeUntilKilled(
  current: Session,
  programPid: number,
  aimed: boolean,
): Promise<{ bursts: Burst[]; killedAt: number; helpers: number[] }> {
  const bursts: Burst[] = [];
  let killedAt: number | undefined;
  let helpers: number[] = [];
  const kill = () => {
    if (killedAt !== undefined) return;
    helpers = killProgram(programPid);
    killedAt = performance.now();
  };
  const began = performance.now();
  const timer = aimed ? undefined : setTimeout(kill, 200 + random() * 2_800);
  // Aimed: the kill comes just after the autosave delay of the n-th long pause.
  const aimAt = 1 + Math.floor(random() * 4);
  let longPauses = 0;
  try {
    while (killedAt === undefined) {
      const burst: Burst = { text: burstText(), start: performance.now(), end: Number.NaN };
      bursts.push(burst);
      try {
        await current.driver.actions().sendKeys(burst.text).perform();
      } catch {
        break;
      }
      if (killedAt !== undefined) break;
      burst.end = performance.now();
      if (random() < 0.35) {
        longPauses++;
        if (aimed && longPauses === aimAt) {
          await sleep(DEBOUNCE_MS + random() * 60);
          kill();
          break;
        }
        await sleep(DEBOUNCE_MS + 50 + random() * 400);
      } else {
        await sleep(random() * 120);
      }
      if (performance.now() - began > 15_000) kill();
    }
  } finally {
    clearTimeout(timer);
  }
  return { bursts, killedAt: killedAt!, helpers };
}

test("a temporary file that a kill left beside each of the store's files is never read, and the next start removes it", async () => {
  assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");
  let current = await start();
  const stored = readFileSync(profile.path("workspace.json"), "utf8");
  // A whole workspace of other text: read as the workspace, it would show in the editor.
  const workspace = JSON.parse(stored) as { activeId: string; documents: Array<{ id: string; delta: unknown }> };
  workspace.documents.find((document) => document.id === workspace.activeId)!.delta = { ops: [{ insert: "yarım kalmış bir kayıt\n" }] };
  const unfinished = JSON.stringify(workspace);
  assert.equal(backendVerdict(unfinished), "ok");
  const helpers = killProgram(pid!);
  await current.close();
  session = undefined;
  await ended(helpers);

  const left = [".tmpAbC123.workspace.json", ".tmp000000.workspace.json.previous"];
  for (const name of left) writeFileSync(profile.path(name), unfinished, { mode: 0o600 });
  assert.deepEqual([...leftTemporaryFiles("left by a kill")].sort(), [...left].sort());
  // Names the store never gives here: the earlier bare form, a file it does not write, six characters cut short.
  for (const name of [".tmpAbC123", ".tmpAbC123.settings.json", ".tmpAbC12.workspace.json"]) {
    writeFileSync(profile.path(name), unfinished, { mode: 0o600 });
    assert.throws(() => leftTemporaryFiles(name), (error: Error) => error.message.includes(`"${name}" left in the profile directory`));
    unlinkSync(profile.path(name));
  }

  current = await start();
  assert.equal(collapse(await editorText(current)), collapse(activeText(stored)));
  assert.deepEqual(readdirSync(profile.directory).filter((name) => left.includes(name)), [], "the start kept the temporary files a kill left");
});

test(`${rounds} kills during typing and autosave lose nothing but the text of the debounce and the store in flight`, async () => {
  assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");
  console.log(`seed ${seed}`);
  const history: RoundText[] = [];
  let largestLoss = 0;
  let largestLossWindow = 0;
  let aimedRounds = 0;
  // Rounds in which the back end answered a store as done before the kill.
  let reportedRounds = 0;
  // Kills that caught a store between its first and its last step: a temporary file left behind,
  // or ".previous" already holding the bytes that "workspace.json" still holds.
  let interrupted = 0;

  let current = session ?? (await start());
  for (let round = 0; round < rounds; round++) {
    const base = activeText(readFileSync(profile.path("workspace.json"), "utf8"));
    assert.equal(collapse(await editorText(current)), collapse(base), `round ${round}: the editor does not show the stored text`);

    const editor = await current.driver.findElement(By.css("#editor .ql-editor"));
    await editor.click();
    await current.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    // Only the stores of this round's typing are reported from here on.
    rmSync(reportedStore, { force: true });
    const aimed = round % 2 === 1;
    if (aimed) aimedRounds++;
    const { bursts, killedAt, helpers } = await typeUntilKilled(current, pid!, aimed);
    await current.close();
    session = undefined;
    await ended(helpers);

    const where = `round ${round} (seed ${seed})`;
    const stored = readFileSync(profile.path("workspace.json"), "utf8");
    assert.equal(backendVerdict(stored), "ok", `${where}: "workspace.json"`);
    const typed = bursts.map((burst) => burst.text).join("");
    const state: RoundText = { base, typed };
    history.push(state);
    const kept = storedPrefix(state, activeText(stored));
    assert.ok(kept !== undefined, `${where}: the stored text is no state the page had: ${JSON.stringify(activeText(stored))}`);

    // What had to be stored: the text of the last store the back end answered as done before the kill.
    let reported = 0;
    if (existsSync(reportedStore)) {
      reportedRounds++;
      const prefix = storedPrefix(state, activeText(readFileSync(reportedStore, "utf8")));
      assert.ok(prefix !== undefined, `${where}: the reported store holds no state the page had`);
      reported = prefix;
    }
    assert.ok(kept >= reported, `${where}: ${reported - kept} characters of a finished autosave are lost`);
    // Typed before the kill, and when the last of it that was kept was typed.
    let done = 0;
    let lastKept = bursts[0]?.start ?? killedAt;
    let length = 0;
    for (const burst of bursts) {
      length += burst.text.length;
      if (!(burst.end <= killedAt)) break;
      done = length;
      if (length <= kept) lastKept = burst.end;
    }
    largestLoss = Math.max(largestLoss, done - kept);
    if (done > kept) largestLossWindow = Math.max(largestLossWindow, killedAt - lastKept);

    const previousPath = profile.path("workspace.json.previous");
    if (existsSync(previousPath)) {
      const previous = readFileSync(previousPath, "utf8");
      assert.equal(backendVerdict(previous), "ok", `${where}: "workspace.json.previous"`);
      assert.ok(
        history.some((earlier) => storedPrefix(earlier, activeText(previous)) !== undefined),
        `${where}: ".previous" holds no state the page had`,
      );
    }
    const temporary = leftTemporaryFiles(where);
    const leftNow = temporary.size > 0;
    const copied = existsSync(previousPath) && readFileSync(previousPath, "utf8") === stored;
    if (leftNow || copied) interrupted++;

    current = await start();
    const stale = readdirSync(profile.directory).filter((name) => temporary.has(name));
    assert.deepEqual(stale, [], `${where}: the start kept the temporary files a kill left`);
  }
  const last = activeText(readFileSync(profile.path("workspace.json"), "utf8"));
  assert.equal(collapse(await editorText(current)), collapse(last));

  console.log(
    `crash rounds ${rounds} (${aimedRounds} killed just after the autosave delay of a pause, the rest at a random moment; ` +
      `${reportedRounds} with a finished store before the kill), losses 0, ` +
      `largest typed text lost ${largestLoss} characters (typed in the last ${Math.round(largestLossWindow)} ms before the kill), ` +
      `${interrupted} kills inside a store`,
  );
});

test("SIGTERM, SIGHUP and SIGINT close as the quit item does: text typed 100 ms before is stored and both locks are free", async () => {
  assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");
  for (const signal of ["SIGTERM", "SIGHUP", "SIGINT"] as const) {
    const current = session ?? (await start());
    const base = activeText(readFileSync(profile.path("workspace.json"), "utf8"));
    const editor = await current.driver.findElement(By.css("#editor .ql-editor"));
    await editor.click();
    await current.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
    const typed = `${signal.toLowerCase()} öncesi son sözler `;
    await current.driver.actions().sendKeys(typed).perform();
    await sleep(100);
    const programPid = pid!;
    const helpers = descendants(programPid);
    process.kill(programPid, signal);
    await waitForWork(`the program's end after ${signal}`, programPid, () => !alive(programPid), CLOSE_WORK_MS);
    await current.close();
    session = undefined;
    await ended(helpers);

    const stored = activeText(readFileSync(profile.path("workspace.json"), "utf8"));
    assert.equal(storedPrefix({ base, typed }, stored), typed.length, `${signal}: ${JSON.stringify(stored)}`);
    assert.equal(profile.lockHolder("workspace.lock"), undefined, signal);
    assert.equal(profile.lockHolder("settings.lock"), undefined, signal);
  }
});

test("a quit right after a burst of keys stores every key", async () => {
  assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");
  const current = session ?? (await start());
  const base = activeText(readFileSync(profile.path("workspace.json"), "utf8"));
  const editor = await current.driver.findElement(By.css("#editor .ql-editor"));
  await editor.click();
  await current.driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
  // Every key reaches the window before the quit does, and the page has handled none of them.
  const typed = "a fast typist quits before the page has seen the last words of the sentence ".repeat(2);
  const programPid = pid!;
  const helpers = descendants(programPid);
  await current.driver
    .executeScript(
      'window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: "e2e_keys_then_quit", args: { text: arguments[0] } }))',
      typed,
    )
    .catch(() => undefined);
  await waitForWork("the program's end after the quit", programPid, () => !alive(programPid), CLOSE_WORK_MS);
  await current.close();
  session = undefined;
  await ended(helpers);

  const stored = activeText(readFileSync(profile.path("workspace.json"), "utf8"));
  assert.equal(storedPrefix({ base, typed }, stored), typed.length, JSON.stringify(stored));
});

test("a disk that fills stops the stores but not the close: a second close, or the text saved to a file, ends the program", async () => {
  assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");
  const STORE_STOPPED =
    "Otomatik kayıt durdu; son değişikliklerin bu bilgisayarda saklanamıyor. Metnini Kaydet ile bir dosyaya kaydet ya da kaydetmeden kapatmak için pencereyi yeniden kapat.";
  const full = new Profile("full-disk");
  // Each start gets a profile folder of its own on a 256 KiB file system, in a mount namespace
  // of its own, that the page's stores soon fill.
  const launcher = join(full.root, "launch");
  writeFileSync(
    launcher,
    `#!/bin/sh\nexec unshare --user --map-root-user --mount sh -c 'mount -t tmpfs -o size=256k tmpfs "$XDG_CONFIG_HOME" && exec "$0" "$@"' "${program}" "$@"\n`,
    { mode: 0o755 },
  );
  const rescue = join(full.root, "kurtarma.penw");
  const ipc = (name: string, args: Record<string, unknown> = {}) =>
    `window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: ${JSON.stringify(name)}, args: ${JSON.stringify(args)} }))`;
  try {
    for (const rescued of [false, true]) {
      const opened = await openSession(program, full.env, { launcher });
      try {
        const driver = opened.driver;
        await driver.wait(async () => (await pageState(opened)).status === SAVED, 60_000);
        const programPid = opened.browserPid();
        const editor = await driver.findElement(By.css("#editor .ql-editor"));
        await editor.click();
        for (let n = 0; n < 2; n++) {
          await driver.executeScript('document.execCommand("insertText", false, arguments[0])', "dolu ".repeat(30_000));
          await driver.wait(async () => (await pageState(opened)).status !== "Kaydediliyor…", 20_000);
        }
        assert.equal((await pageState(opened)).status, "Kaydedilemedi");
        await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys("kurtarılacak söz ").perform();

        if (rescued) {
          await driver.executeAsyncScript(`const done = arguments[arguments.length - 1]; ${ipc("e2e_choose", { location: rescue })}.then(done, done);`);
          await driver.findElement(By.id("save-document")).click();
          await waitFor("the rescue save", () => existsSync(rescue));
        } else {
          await driver.executeScript(ipc("e2e_close_window"));
          await driver.wait(async () => (await pageState(opened)).message === STORE_STOPPED, 30_000);
          assert.ok(alive(programPid), "the first close after the failure only warns");
        }
        await driver.executeScript(ipc("e2e_close_window")).catch(() => undefined);
        await waitForWork("the program's end after the close", programPid, () => !alive(programPid), CLOSE_WORK_MS);
        if (rescued) assert.ok(readFileSync(rescue, "utf8").includes("kurtarılacak söz"));
      } finally {
        await opened.close();
      }
    }
  } finally {
    full.remove();
  }
});
