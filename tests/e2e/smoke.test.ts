// Smoke test of the shell in a real window: WebKitWebDriver starts the automation-enabled test
// build (PENWISE_E2E_APP), waits for the page, calls a command through the page's shim and saves a
// screenshot into PENWISE_E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { alive, openSession, type Session } from "./driver.ts";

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

describe("a session start that hangs", () => {
  // Stands in for a browser that could not bind its inspector port: it says so, as WebKit does, and
  // never connects. The first `hangs` starts behave so; the next start is the real program.
  function launcherHangingFor(hangs: number): { launcher: string; hung: () => number[]; remove: () => void } {
    const root = mkdtempSync(join(tmpdir(), "penwise-launch-"));
    const launcher = join(root, "launch");
    writeFileSync(
      launcher,
      `#!/bin/sh
n=$(cat "${root}/starts" 2>/dev/null || echo 0)
echo $((n + 1)) > "${root}/starts"
if [ "$n" -lt ${hangs} ]; then
  echo $$ >> "${root}/hung"
  echo "Failed to start remote inspector server on 127.0.0.1:$((40000 + n)): Address already in use" >&2
  exec sleep 600
fi
exec "${app}" "$@"
`,
      { mode: 0o755 },
    );
    return {
      launcher,
      hung: () => readFileSync(join(root, "hung"), "utf8").trim().split("\n").map(Number),
      remove: () => rmSync(root, { recursive: true, force: true }),
    };
  }

  test("is given up in time and tried once more with a fresh driver", async () => {
    assert.ok(app);
    const start = launcherHangingFor(1);
    try {
      const opened = await openSession(app, {}, { launcher: start.launcher, startWithinMs: 5_000 });
      try {
        await opened.driver.wait(
          async () => (await opened.driver.executeScript("return document.documentElement.dataset.desktopHost;")) === "webkitgtk",
          10_000,
        );
      } finally {
        await opened.close();
      }
      assert.equal(start.hung().filter(alive).length, 0, "the hung start is ended");
    } finally {
      start.remove();
    }
  });

  test("fails after the second try with what the driver said", async () => {
    assert.ok(app);
    const start = launcherHangingFor(2);
    try {
      await assert.rejects(openSession(app, {}, { launcher: start.launcher, startWithinMs: 3_000 }), (error: Error) => {
        assert.match(error.message, /attempt 1: .*no session within 3000 ms/);
        assert.match(error.message, /attempt 2: .*no session within 3000 ms/);
        assert.match(error.message, /127\.0\.0\.1:40000: Address already in use/);
        assert.match(error.message, /127\.0\.0\.1:40001: Address already in use/);
        return true;
      });
      assert.equal(start.hung().length, 2);
      assert.equal(start.hung().filter(alive).length, 0, "no hung start is left running");
    } finally {
      start.remove();
    }
  });
});
