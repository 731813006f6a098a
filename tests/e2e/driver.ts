// Starts WebKitWebDriver on a free port and opens a session on a test build of the program.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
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
  close(): Promise<void>;
}

/** `env` is added to the environment the program starts in (WebKitWebDriver passes its own on). */
export async function openSession(binary: string, env: Record<string, string> = {}): Promise<Session> {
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
  const capabilities = new Capabilities().set("webkitgtk:browserOptions", { binary, args: [] });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(server)), capabilities);
  return {
    driver,
    close: async () => {
      await driver.quit().catch(() => undefined);
      driverProcess.kill();
    },
  };
}
