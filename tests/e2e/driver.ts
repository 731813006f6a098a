// Starts WebKitWebDriver on a free port and opens a session on a test build of the program.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { readFileSync, readdirSync, readlinkSync, realpathSync } from "node:fs";
import { createServer } from "node:net";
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

/** The resident size of `pid` in bytes, from /proc. */
export function residentBytes(pid: number): number {
  const line = readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((entry) => entry.startsWith("VmRSS:"));
  assert.ok(line !== undefined, `no VmRSS for ${pid}`);
  return Number(/\d+/.exec(line)![0]) * 1024;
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

/** `env` is added to the environment the program starts in (WebKitWebDriver passes its own on). */
export async function openSession(binary: string, env: Record<string, string> = {}, options: BrowserOptions = {}): Promise<Session> {
  const port = await freePort();
  const driverProcess: ChildProcess = spawn("WebKitWebDriver", [`--port=${port}`], {
    stdio: ["ignore", "inherit", "inherit"],
    env: { ...process.env, ...env },
  });
  const server = `http://127.0.0.1:${port}`;
  for (let attempt = 0; ; attempt++) {
    try {
      const status = (await (await fetch(`${server}/status`)).json()) as { value?: { ready?: boolean } };
      if (status.value?.ready) break;
    } catch {
      // not listening yet
    }
    assert.ok(attempt < 100, "WebKitWebDriver did not start");
    await sleep(100);
  }
  const capabilities = new Capabilities().set("webkitgtk:browserOptions", {
    binary: options.launcher ?? binary,
    args: options.args ?? [],
  });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(server)), capabilities);
  return {
    driver,
    browserPid: () => {
      const executable = realpathSync(binary);
      const pid = descendants(driverProcess.pid!).find((candidate) => executableOf(candidate) === executable);
      assert.ok(pid !== undefined, `no process of ${binary} below the driver`);
      return pid;
    },
    close: async () => {
      // A program whose page declines to close (its stores failing) keeps its window: the driver
      // may wait for it for good, or answer and leave it running, holding the output pipe it
      // inherited (the test runner then never sees the end of its output). Whatever is still
      // running below the driver a while after the quit is ended.
      const quit = driver.quit().then(
        () => true,
        () => true,
      );
      await Promise.race([quit, sleep(10_000)]);
      const left = descendants(driverProcess.pid!);
      for (let waited = 0; waited < 10_000 && left.some(alive); waited += 50) await sleep(50);
      for (const pid of left.filter(alive)) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
      driverProcess.kill();
    },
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
