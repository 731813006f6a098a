// Smoke test of the shell in a real window: WebKitWebDriver starts the automation-enabled test
// build (PENWISE_E2E_APP), waits for the page, calls a command through the page's shim and saves a
// screenshot into PENWISE_E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { openSession, type Session } from "./driver.ts";

const app = process.env["PENWISE_E2E_APP"];
const out = process.env["PENWISE_E2E_OUT"];

let session: Session | undefined;
let driver: WebDriver | undefined;

before(async () => {
  assert.ok(app && out, "PENWISE_E2E_APP and PENWISE_E2E_OUT must be set (ctest sets them)");
  session = await openSession(app);
  driver = session.driver;
});

after(async () => {
  await session?.close();
});

test("the page loads, a command goes through the shim, and a screenshot is saved", async () => {
  assert.ok(driver && out);
  // The window opens on the page; it has started once it marks its host.
  await driver.wait(async () => (await driver!.executeScript("return document.documentElement.dataset.desktopHost;")) === "webkitgtk", 10_000);
  assert.equal(await driver.getTitle(), "Morvane");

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
