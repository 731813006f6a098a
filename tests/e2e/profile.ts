// A scratch set of XDG directories for one program run after another, and what a test needs to
// watch the program's profile directory in it: its path, its locks, the store's temporary files and
// its processes.
import assert from "node:assert/strict";
import { execFileSync, spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { alive, descendants } from "./driver.ts";

export class Profile {
  readonly root: string;
  /** What a program started on this profile adds to its environment. */
  readonly env: Record<string, string>;

  /** `cacheHome`: an XDG cache directory to use in place of a fresh one. */
  constructor(name: string, cacheHome?: string) {
    this.root = mkdtempSync(join(tmpdir(), `penwise-${name}-`));
    const dirs: Record<string, string> = {};
    for (const kind of ["config", "data", "cache", "state"]) {
      dirs[kind] = join(this.root, kind);
      mkdirSync(dirs[kind]!, { mode: 0o700 });
    }
    this.env = {
      XDG_CONFIG_HOME: dirs["config"]!,
      XDG_DATA_HOME: dirs["data"]!,
      XDG_CACHE_HOME: cacheHome ?? dirs["cache"]!,
      XDG_STATE_HOME: dirs["state"]!,
      // The web processes of a program that just ended may still be writing their shader cache
      // into the profile, which then cannot be removed.
      MESA_SHADER_CACHE_DISABLE: "true",
    };
  }

  /** The program's profile directory: $XDG_CONFIG_HOME/<application identifier>. */
  get directory(): string {
    const identifier = process.env["PENWISE_APP_IDENTIFIER"];
    assert.ok(identifier, "PENWISE_APP_IDENTIFIER must be set (ctest sets it)");
    return join(this.env["XDG_CONFIG_HOME"]!, identifier);
  }

  path(name: string): string {
    return join(this.directory, name);
  }

  /**
   * The process that holds the exclusive lock on the profile's file `name`, from /proc/locks; none
   * when no process does. Looking never takes the lock, so it cannot turn a start away.
   */
  lockHolder(name: string): number | undefined {
    let inode: bigint;
    try {
      inode = statSync(this.path(name), { bigint: true }).ino;
    } catch {
      return undefined;
    }
    for (const line of readFileSync("/proc/locks", "utf8").split("\n")) {
      // "1: FLOCK  ADVISORY  WRITE 1234 fd:00:5678 0 EOF"
      const fields = line.trim().split(/\s+/);
      if (fields[1] === "FLOCK" && fields[3] === "WRITE" && fields[5]?.split(":")[2] === String(inode)) return Number(fields[4]);
    }
    return undefined;
  }

  /**
   * Call once the programs and their WebKit processes have ended (see `killProgram`). A graphics
   * helper of a program that closed by itself may still be writing its shader cache for a moment,
   * so a folder that is not yet empty is tried again.
   */
  remove(): void {
    rmSync(this.root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

/**
 * Which of `names` the file store gives the temporary file of a write to one of `targets`; with no
 * targets, of a write to any file, in every form the store ever gave. The store's own rule answers
 * (the test tool temp_file_names).
 */
export function storeTempFiles(names: readonly string[], targets: readonly string[] = []): Set<string> {
  const tool = process.env["PENWISE_TEMP_FILE_NAMES"];
  assert.ok(tool, "PENWISE_TEMP_FILE_NAMES must be set (ctest sets it)");
  const answer = spawnSync(tool, [...targets.flatMap((target) => ["--target", target]), ...names], { encoding: "utf8" });
  assert.equal(answer.status, 0, answer.stderr);
  const verdicts = answer.stdout.split("\n").slice(0, -1);
  assert.equal(verdicts.length, names.length, answer.stdout);
  return new Set(names.filter((_, index) => verdicts[index] === "temporary"));
}

export interface Run {
  child: ChildProcess;
  stderr(): string;
  /** The exit status, or the signal's name. */
  exited: Promise<number | string>;
}

/** Starts `program` on the profile with its standard error collected. */
export function run(program: string, profile: Profile): Run {
  const child = spawn(program, [], { env: { ...process.env, ...profile.env }, stdio: ["ignore", "ignore", "pipe"] });
  let text = "";
  child.stderr!.setEncoding("utf8").on("data", (chunk: string) => (text += chunk));
  const exited = new Promise<number | string>((resolve) => child.once("exit", (code, signal) => resolve(code ?? signal ?? -1)));
  return { child, stderr: () => text, exited };
}

// Clock ticks a second, in which /proc counts processor time.
let ticksPerSecond: number | undefined;

/** The processor time, in milliseconds, that `root` and every living process below it have used. */
export function processorTime(root: number): number {
  ticksPerSecond ??= Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }));
  let ticks = 0;
  for (const pid of [root, ...descendants(root)]) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      // The command name may hold spaces and parentheses: the fields follow its last ")".
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {
      // Ended meanwhile: its time went with it.
    }
  }
  return (ticks * 1000) / ticksPerSecond;
}

/**
 * How long a wait for the program's work may go on with no progress: a program that hangs does no
 * work, so only this ends such a wait. A program starved by a busy machine still works in every
 * such stretch, and its wait goes on; this is well inside the time ctest gives each window test
 * file, so that the wait fails, named, first.
 */
export const WORK_WAIT_LIMIT_MS = 120_000;

/**
 * The share of one core that counts as work. The idle window's own timers take some 7 % of one; a
 * starved program's work, spread over a machine five times busier than its cores, some 20 % and
 * more.
 */
const WORKING_SHARE = 0.15;

/**
 * Waits until `condition` holds while the program `pid` and its processes work towards it. Its
 * room is the work waited for, not a time: it fails once they have used `workMs` of processor time
 * since the wait began without the condition holding, or once the program has ended. A busy
 * machine spreads that work over a longer time; a program that hangs, or a condition that never
 * answers while the program idles, fails it after `limitMs` in which the program used less than
 * `WORKING_SHARE` of a core.
 */
export async function waitForWork(
  what: string,
  pid: number,
  condition: () => boolean | Promise<boolean>,
  workMs: number,
  limitMs = WORK_WAIT_LIMIT_MS,
): Promise<void> {
  const start = processorTime(pid);
  let stretchBegan = Date.now();
  let stretchWork = start;
  let watch: NodeJS.Timeout | undefined;
  const hung = new Promise<never>((_, reject) => {
    watch = setInterval(() => {
      const elapsed = Date.now() - stretchBegan;
      if (elapsed < limitMs) return;
      const used = processorTime(pid) - stretchWork;
      if (used < WORKING_SHARE * elapsed) {
        reject(
          new assert.AssertionError({
            message: `${what}: not done within ${limitMs} ms, in which the program used ${Math.round(used)} ms of processor time: it hangs`,
          }),
        );
      }
      stretchBegan += elapsed;
      stretchWork += used;
    }, Math.min(1_000, limitMs / 4));
  });
  try {
    while (!(await Promise.race([condition(), hung]))) {
      assert.ok(alive(pid), `the program ended before ${what}`);
      assert.ok(processorTime(pid) - start < workMs, `${what}: not done after ${workMs} ms of the program's processor time`);
      await Promise.race([sleep(50), hung]);
    }
  } finally {
    clearInterval(watch);
  }
}

export async function waitFor(what: string, condition: () => boolean | Promise<boolean>, limitMs = 30_000): Promise<void> {
  const deadline = Date.now() + limitMs;
  while (!(await condition())) {
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await sleep(50);
  }
}

/**
 * Kills the program with SIGKILL. Answers its WebKit processes, which end on their own once they
 * find it gone, and which write into the profile's XDG directories until then.
 */
export function killProgram(pid: number): number[] {
  const helpers = descendants(pid);
  process.kill(pid, "SIGKILL");
  return helpers;
}

export async function ended(pids: number[]): Promise<void> {
  await waitFor("the killed program's WebKit processes to end", () => !pids.some(alive), 20_000);
}
