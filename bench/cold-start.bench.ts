// Cold start and memory of the program beside WebKitGTK's MiniBrowser showing the same built page
// from files. Both are started by WebKitWebDriver through bench/timed-launch, which stamps the wall
// clock just before it becomes the browser process. Every start gets new XDG configuration, data
// and state directories (no profile, no website data); the XDG cache directory is shared by all
// starts of one bench run, as a user's is, after one start of each that is not counted: without it
// every start would rebuild GStreamer's plug-in registry and Mesa's shader cache (over a second
// here). In turn, so that neither always runs on a machine the other just warmed.
//   first paint: the page's own Paint Timing entry "first-contentful-paint", read back through
//     WebDriver: performance.timeOrigin + its startTime - the stamp. The same measure for both.
//   ready (the program only): the page marks itself ready (the body loses "is-loading" once the
//     editor has shown the workspace; before the editor exists, the desktop host attribute is
//     set). A script waits for that moment with a MutationObserver and answers its time; when the
//     page was already ready at the first script the driver could run, that time is an upper bound
//     and the run is counted as such.
//   memory: 2 s after ready (or after the first paint), the resident set of the browser process
//     and the sum over it and every WebKit process below it (RSS and PSS).
// Needs a display: `make bench` runs it inside scripts/test-env. Runs: argument 1 (default 7).
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { descendants, openSession } from "../tests/e2e/driver.ts";
import { ended, Profile } from "../tests/e2e/profile.ts";

const root = resolve(import.meta.dirname, "..");
const PROGRAM = join(root, "build/tests/e2e/penwise_e2e_program");
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const PAGE = `file://${join(root, "build/web-dist/index.html")}`;
const LAUNCHER = join(root, "bench/timed-launch");
const runs = Number(process.argv[2] ?? 7);

interface Sample {
  firstPaint: number;
  ready?: number;
  readyBound: boolean;
  rssMain: number;
  rssTree: number;
  pssTree: number;
}

/** Kilobytes of the field `name` in a /proc text, 0 when the process or the field is gone. */
function kilobytes(path: string, name: string): number {
  try {
    const match = new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(readFileSync(path, "utf8"));
    return match ? Number(match[1]) : 0;
  } catch {
    return 0;
  }
}

const cache = mkdtempSync(join(tmpdir(), "penwise-cold-start-cache-"));

async function measure(which: "program" | "minibrowser"): Promise<Sample> {
  const profile = new Profile("cold-start", cache);
  const stamp = join(profile.root, "stamp");
  const binary = which === "program" ? PROGRAM : MINIBROWSER;
  const session = await openSession(
    binary,
    { ...profile.env, PENWISE_BENCH_STAMP: stamp, PENWISE_BENCH_PROGRAM: binary },
    // MiniBrowser serves automation only when asked, and shows the page in its first view.
    { launcher: LAUNCHER, args: which === "program" ? [] : ["--automation", PAGE] },
  );
  let tree: number[] = [];
  try {
    const driver = session.driver;
    if (which === "minibrowser") {
      // The session opens a blank view of its own beside the one showing the page: closed, so
      // that the memory is that of one page, as in the program.
      let page: string | undefined;
      for (const handle of await driver.getAllWindowHandles()) {
        await driver.switchTo().window(handle);
        if ((await driver.getCurrentUrl()) === PAGE) page = handle;
        else await driver.close();
      }
      assert.ok(page, "MiniBrowser does not show the page");
      await driver.switchTo().window(page);
    }
    let ready: { at: number; bound: boolean } | undefined;
    if (which === "program") {
      ready = (await driver.executeAsyncScript(`
        const done = arguments[arguments.length - 1];
        const now = () => performance.timeOrigin + performance.now();
        const editor = () => document.querySelector("#editor .ql-editor") !== null;
        const isReady = () => editor() ? !document.body.classList.contains("is-loading") : !!document.documentElement.dataset.desktopHost;
        if (isReady()) { done({ at: now(), bound: true }); return; }
        const observer = new MutationObserver(() => {
          if (isReady()) { observer.disconnect(); done({ at: now(), bound: false }); }
        });
        observer.observe(document.documentElement, { attributes: true, subtree: true, childList: true });`)) as { at: number; bound: boolean };
    }
    let paint: number | undefined;
    for (let attempt = 0; paint === undefined; attempt++) {
      assert.ok(attempt < 200, `${which}: no first-contentful-paint entry`);
      paint = (await driver.executeScript(`
        const entry = performance.getEntriesByName("first-contentful-paint")[0];
        return entry ? performance.timeOrigin + entry.startTime : undefined;`)) as number | undefined;
      if (paint === undefined) await sleep(50);
    }
    const started = Number(readFileSync(stamp, "utf8").trim()) / 1e6;
    await sleep(2_000);
    const main = session.browserPid();
    tree = [main, ...descendants(main)];
    const sample: Sample = {
      firstPaint: paint - started,
      readyBound: ready?.bound ?? false,
      rssMain: kilobytes(`/proc/${main}/status`, "VmRSS") / 1024,
      rssTree: tree.reduce((sum, pid) => sum + kilobytes(`/proc/${pid}/status`, "VmRSS"), 0) / 1024,
      pssTree: tree.reduce((sum, pid) => sum + kilobytes(`/proc/${pid}/smaps_rollup`, "Pss"), 0) / 1024,
    };
    if (ready) sample.ready = ready.at - started;
    for (const pid of [...tree].reverse()) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    return sample;
  } finally {
    await session.close();
    await ended(tree);
    profile.remove();
    rmSync(stamp, { force: true });
  }
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}

const samples: Record<"program" | "minibrowser", Sample[]> = { program: [], minibrowser: [] };
try {
  await measure("program");
  await measure("minibrowser");
  for (let run = 0; run < runs; run++) {
    const order: Array<"program" | "minibrowser"> = run % 2 === 0 ? ["program", "minibrowser"] : ["minibrowser", "program"];
    for (const which of order) samples[which].push(await measure(which));
  }
} finally {
  rmSync(cache, { recursive: true, force: true });
}

const of = (which: "program" | "minibrowser", pick: (sample: Sample) => number | undefined) =>
  median(samples[which].map(pick).filter((value): value is number => value !== undefined));
const row = (label: string, which: "program" | "minibrowser") =>
  console.log(
    `${label}  first paint ${of(which, (s) => s.firstPaint).toFixed(0).padStart(5)} ms` +
      `  RSS ${of(which, (s) => s.rssMain).toFixed(0).padStart(4)} MB (with its WebKit processes ${of(which, (s) => s.rssTree).toFixed(0).padStart(4)} MB,` +
      ` PSS ${of(which, (s) => s.pssTree).toFixed(0).padStart(4)} MB)`,
  );
console.log(`cold start, median of ${runs} runs each, alternating`);
row("program    ", "program");
row("MiniBrowser", "minibrowser");
const bounds = samples.program.filter((sample) => sample.readyBound).length;
const ready = of("program", (s) => s.ready);
console.log(`program ready ${ready.toFixed(0)} ms after start` + (bounds > 0 ? ` (${bounds} of ${runs} runs only bounded from above)` : ""));
const paintRatio = of("program", (s) => s.firstPaint) / of("minibrowser", (s) => s.firstPaint);
console.log(`first paint: ${paintRatio.toFixed(2)} x MiniBrowser (goal: at most 1.2)`);
console.log(`ready: ${(ready / of("minibrowser", (s) => s.firstPaint)).toFixed(2)} x MiniBrowser's first paint`);
console.log(
  `memory: RSS ${(of("program", (s) => s.rssTree) / of("minibrowser", (s) => s.rssTree)).toFixed(2)} x,` +
    ` PSS ${(of("program", (s) => s.pssTree) / of("minibrowser", (s) => s.pssTree)).toFixed(2)} x MiniBrowser (all processes)`,
);
