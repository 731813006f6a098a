// Starts WebKitWebDriver on a free port and opens a session on a test build of the program.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync, realpathSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { availableParallelism } from "node:os";
import { setTimeout as sleep } from "node:timers/promises";

import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http";

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() => (typeof address === "object" && address ? resolve(address.port) : reject(new Error("no port"))));
    });
  });
}

export interface Session {
  driver: WebDriver;
  /**
   * The browser process the driver started, found by its executable among the driver's
   * descendants. The session starts it with the first command, not when it is created.
   */
  browserPid(): number;
  close(): Promise<void>;
}

export interface BrowserOptions {
  /** What the driver runs in place of `binary` (a launcher that ends by executing it). */
  launcher?: string;
  args?: string[];
  /** How long the driver may take to start and open its session (tests of the start shorten it). */
  startWithinMs?: number;
}

/** The parent of `pid`, from /proc; none when the process is gone. */
function parentOf(pid: number): number | undefined {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The command name may hold spaces and parentheses: the fields follow its last ")".
    return Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
  } catch {
    return undefined;
  }
}

/** Every living process below `root`, nearest first. */
export function descendants(root: number): number[] {
  const all = readdirSync("/proc").filter((name) => /^\d+$/.test(name)).map(Number);
  const children = new Map<number, number[]>();
  for (const pid of all) {
    const parent = parentOf(pid);
    if (parent !== undefined) children.set(parent, [...(children.get(parent) ?? []), pid]);
  }
  const found: number[] = [];
  const queue = [...(children.get(root) ?? [])];
  while (queue.length > 0) {
    const pid = queue.shift()!;
    found.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return found;
}

/** True while `pid` exists and has not ended (a zombie has ended). */
export function alive(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2)[0] !== "Z";
  } catch {
    return false;
  }
}

/**
 * Kills every process below this one, stopped first so that none starts another in between. Run as
 * the test process exits: a test that failed before its own cleanup would otherwise leave the
 * program, its driver or a helper (xclip, a Python fixture) running, holding the display, a
 * profile, or the output that the test runner and ctest wait to see end. ctest runs each file with
 * --test-force-exit, so that a file whose tests are over exits even while such a child runs.
 */
function endWhatIsLeft(): void {
  const signal = (pids: Iterable<number>, name: NodeJS.Signals) => {
    for (const pid of pids) {
      try {
        process.kill(pid, name);
      } catch {
        // already gone
      }
    }
  };
  const left = descendants(process.pid);
  signal(left, "SIGSTOP");
  signal(new Set([...left, ...descendants(process.pid)]), "SIGKILL");
}

process.once("exit", endWhatIsLeft);

function stopped(pid: number): boolean {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return "TZ".includes(stat.slice(stat.lastIndexOf(")") + 2)[0]!);
  } catch {
    return true;
  }
}

function executableOf(pid: number): string | undefined {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return undefined;
  }
}

/** The session's web content process: the WebKit web process below the browser. */
export function webProcessOf(session: Session): number {
  const pid = descendants(session.browserPid()).find((candidate) => executableOf(candidate)?.endsWith("/WebKitWebProcess"));
  assert.ok(pid !== undefined, "no WebKitWebProcess below the browser");
  return pid;
}

/** The resident size of `pid` in bytes, from /proc: now, or the most it reached (`VmHWM`) since `resetPeakResident`. */
export function residentBytes(pid: number, measure: "VmRSS" | "VmHWM" = "VmRSS"): number {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((entry) => entry.startsWith(`${measure}:`));
  assert.ok(line !== undefined, `no ${measure} for ${pid}`);
  return Number(/\d+/.exec(line)![0]) * 1024;
}

/** Has the most `pid` holds resident counted afresh from now. */
export function resetPeakResident(pid: number): void {
  writeFileSync(`/proc/${pid}/clear_refs`, "5");
}

/** Calls the program's command `name` through the page's IPC channel; answers the command's value. */
export async function ipcCommand<T>(driver: WebDriver, name: string, args: Record<string, unknown> = {}): Promise<T> {
  const reply = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] })).then(done, done);`,
    name,
    args,
  );
  return JSON.parse(reply as string).value as T;
}

/** How long a driver may take to start and open its session before it is given up for a fresh one. */
const SESSION_START_MS = 30_000;
/** How long what runs below a driver may take to end by itself after the session's quit. */
const QUIT_GRACE_MS = 10_000;

interface DriverProcess {
  process: ChildProcess;
  /** What the driver and the browser below it have written so far. */
  output(): string;
}

/** Starts WebKitWebDriver on a free port; its output is passed on and kept for a failure report. */
function startDriver(port: number, env: Record<string, string>): DriverProcess {
  const child = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", "pipe", "pipe"],
    env: { ...process.env, ...env },
  });
  let output = "";
  const keep = (chunk: Buffer) => {
    output = (output + chunk.toString("utf8")).slice(-64 * 1024);
  };
  child.stdout!.on("data", (chunk: Buffer) => {
    keep(chunk);
    process.stdout.write(chunk);
  });
  child.stderr!.on("data", (chunk: Buffer) => {
    keep(chunk);
    process.stderr.write(chunk);
  });
  return { process: child, output: () => output };
}

/**
 * Ends the driver and whatever still runs below it, after a session's `quit` settled or timed out
 * and a grace for the program to end by itself. A program whose page declines to close may keep its
 * window, or the driver may leave it running holding the output pipe it inherited: the test runner
 * would then never see the end of its output.
 */
async function endDriver(driver: DriverProcess, quit?: Promise<unknown>): Promise<void> {
  const left = () => descendants(driver.process.pid!);
  let running = left();
  if (quit) {
    await Promise.race([quit.catch(() => undefined), sleep(QUIT_GRACE_MS)]);
    running = left();
    for (let waited = 0; waited < QUIT_GRACE_MS && running.some(alive); waited += 50) await sleep(50);
  }
  // Stopped first, the driver starts nothing after the list of what runs below it is taken: a
  // start it began late would outlive it.
  driver.process.kill("SIGSTOP");
  for (let waited = 0; waited < 1_000 && !stopped(driver.process.pid!); waited += 10) await sleep(10);
  const killed = [...new Set([...running, ...left()])].filter(alive);
  for (const pid of killed) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
  // A kill is delivered when the process next runs, which on a busy machine is not at once.
  for (let waited = 0; waited < 1_000 && killed.some(alive); waited += 10) await sleep(10);
  driver.process.kill("SIGKILL");
  driver.process.stdout!.destroy();
  driver.process.stderr!.destroy();
}

/** Waits for the driver to listen, then opens a session on `binary`. */
async function createSession(port: number, binary: string, options: BrowserOptions, given: AbortSignal): Promise<WebDriver> {
  const server = `http://127.0.0.1:${port}`;
  for (;;) {
    given.throwIfAborted();
    try {
      const status = (await (await fetch(`${server}/status`)).json()) as { value?: { ready?: boolean } };
      if (status.value?.ready) break;
    } catch {
      // not listening yet
    }
    await sleep(100);
  }
  const capabilities = new Capabilities().set("webkitgtk:browserOptions", {
    binary: options.launcher ?? binary,
    args: options.args ?? [],
  });
  const driver = WebDriver.createSession(new Executor(new HttpClient(server)), capabilities);
  // The client answers at once and sends the new-session command behind it: wait for that answer.
  await driver.getSession();
  return driver;
}

/**
 * Starts a driver and its session within SESSION_START_MS, once more with a fresh driver when that
 * fails: a browser that could not bind its inspector port (another automation run took it between
 * the driver's choice and the bind) leaves the session start waiting for good.
 */
async function startSession(
  binary: string,
  env: Record<string, string>,
  options: BrowserOptions,
): Promise<{ driver: WebDriver; driverProcess: DriverProcess }> {
  const startWithinMs = options.startWithinMs ?? SESSION_START_MS;
  const failures: string[] = [];
  for (let attempt = 1; attempt <= 2; attempt++) {
    const port = await freePort();
    const driverProcess = startDriver(port, env);
    const giveUp = new AbortController();
    const opening = createSession(port, binary, options, giveUp.signal);
    let timer: NodeJS.Timeout | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(`no session within ${startWithinMs} ms`)), startWithinMs);
    });
    try {
      return { driver: await Promise.race([opening, timeout]), driverProcess };
    } catch (error) {
      giveUp.abort();
      opening.catch(() => undefined);
      await endDriver(driverProcess);
      failures.push(`attempt ${attempt}: ${String(error)}\n--- WebKitWebDriver's output ---\n${driverProcess.output()}`);
    } finally {
      clearTimeout(timer);
    }
  }
  throw new Error(`WebKitWebDriver could not start a session on ${binary}:\n${failures.join("\n")}`);
}

/** `env` is added to the environment the program starts in (WebKitWebDriver passes its own on). */
export async function openSession(binary: string, env: Record<string, string> = {}, options: BrowserOptions = {}): Promise<Session> {
  const { driver, driverProcess } = await startSession(binary, env, options);
  return {
    driver,
    browserPid: () => {
      const executable = realpathSync(binary);
      const pid = descendants(driverProcess.process.pid!).find((candidate) => executableOf(candidate) === executable);
      assert.ok(pid !== undefined, `no process of ${binary} below the driver`);
      return pid;
    },
    close: () => endDriver(driverProcess, driver.quit()),
  };
}

/** Runs `code` in the program's page and answers its value. */
export async function pageScript<T>(driver: WebDriver, code: string, ...args: unknown[]): Promise<T> {
  return (await driver.executeScript(code, ...args)) as T;
}

/** Puts `value` into the page's field `id` and tells the page, as typing into it does. */
export async function fillField(driver: WebDriver, id: string, value: string): Promise<void> {
  await driver.executeScript(
    `const field = document.getElementById(arguments[0]);
     field.value = arguments[1];
     field.dispatchEvent(new Event("input", { bubbles: true }));`,
    id,
    value,
  );
}

/** How many cores the other work keeps busy by default: all but two, and at least one. */
export const OTHER_WORK = Math.max(1, availableParallelism() - 2);

/** `action` while `processes` processes each keep a core busy, as a build or a test run beside the program does. */
export async function withOtherWork<T>(action: () => Promise<T>, processes = OTHER_WORK): Promise<T> {
  const busy = Array.from({ length: processes }, () => spawn(process.execPath, ["-e", "for (;;);"], { stdio: "ignore" }));
  try {
    return await action();
  } finally {
    for (const child of busy) child.kill("SIGKILL");
  }
}
