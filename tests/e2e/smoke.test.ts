// Smoke test of the whole program in a real window: WebKitWebDriver starts the automation-enabled
// test build (PENWISE_E2E_APP), loads the page, calls a command through the page's shim and saves
// a screenshot into PENWISE_E2E_OUT.
import assert from "node:assert/strict";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Capabilities, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http";

const app = process.env["PENWISE_E2E_APP"];
const out = process.env["PENWISE_E2E_OUT"];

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

let driverProcess: ChildProcess | undefined;
let driver: WebDriver | undefined;

before(async () => {
  assert.ok(app && out, "PENWISE_E2E_APP and PENWISE_E2E_OUT must be set (ctest sets them)");
  const port = await freePort();
  driverProcess = spawn("WebKitWebDriver", [`--port=${port}`], { stdio: ["ignore", "inherit", "inherit"] });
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
  const capabilities = new Capabilities().set("webkitgtk:browserOptions", { binary: app, args: [] });
  driver = await WebDriver.createSession(new Executor(new HttpClient(server)), capabilities);
});

after(async () => {
  await driver?.quit().catch(() => undefined);
  driverProcess?.kill();
});

test("the page loads, a command goes through the shim, and a screenshot is saved", async () => {
  assert.ok(driver && out);
  await driver.get("penwise://localhost/index.html");
  await driver.wait(async () => (await driver!.getTitle()) === "Morvane", 10_000);
  assert.equal(await driver.executeScript("return document.getElementById('app')?.dataset.ready;"), "true");

  mkdirSync(out, { recursive: true });
  const png = Buffer.from(await driver.takeScreenshot(), "base64");
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  writeFileSync(join(out, "smoke.png"), png);

  await driver.get("penwise://localhost/shell-test.html");
  const reply = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    const heard = [];
    shellTest.listen("e2e:echoed", (payload) => heard.push(payload))
      .then(() => shellTest.invoke("e2e_echo", {text: "Merhaba, dünya"}))
      .then((value) => setTimeout(() => done({value, heard}), 50))
      .catch((error) => done({error: String(error)}));`);
  assert.deepEqual(reply, { value: { text: "Merhaba, dünya" }, heard: [{ text: "Merhaba, dünya" }] });

  const refused = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    shellTest.invoke("not_granted").then(() => done("answered"), (error) => done(error));`);
  assert.equal(refused, "Bu pencereden bu komuta izin verilmiyor: not_granted");
});
