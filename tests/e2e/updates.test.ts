// Signed updates in the real program's window, against the fake channel of worlds/updates.h and
// an installed program in a scratch directory: flawed releases end in the error state with the
// installed program untouched; a good one is downloaded, shown in the settings dialog and, with
// "Kaydet ve yeniden başlat", installed after the close handshake stored the documents, and the
// program restarts as the installed file. A close the page refuses leaves the install possible.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { Key } from "selenium-webdriver";

import { alive, ipcCommand, openSession } from "./driver.ts";
import { Profile, waitFor, waitForWork } from "./profile.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const SAVED = "Bu bilgisayara kaydedildi";
// The processor time of a close that stores everything and installs an update, several times what
// it takes on a quiet machine.
const CLOSE_WORK_MS = 30_000;
const UNVERIFIED = "İmzalı Penwise güncellemesi doğrulanamadı.";
const DOWNLOADED = "Penwise 0.7.0 indirildi. Kaydet ve yeniden başlat ile kurabilirsin.";
const INSTALL_FAILED = "Güncelleme kurulamadı. Belgen açık kaldı.";
const OLD_PROGRAM = "#!/bin/sh\nexit 3\n";

/** One program run on a scratch profile, with its installed program in `directory`. */
async function start(name: string) {
  const profile = new Profile(name);
  const directory = mkdtempSync(join(tmpdir(), `penwise-${name}-install-`));
  const session = await openSession(program!, { ...profile.env, PENWISE_E2E_UPDATES: directory });
  const driver = session.driver;
  const script = async <T>(code: string, ...args: unknown[]) => (await driver.executeScript(code, ...args)) as T;
  const command = <T>(name: string, args: Record<string, unknown> = {}) => ipcCommand<T>(driver, name, args);
  const text = (id: string) => script<string>("return document.getElementById(arguments[0]).textContent", id);
  try {
    await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 20_000);
    await driver.wait(async () => (await text("save-status-text")) === SAVED, 10_000);
  } catch (error) {
    await session.close();
    throw error;
  }
  const pid = session.browserPid();
  return {
    profile,
    directory,
    session,
    driver,
    pid,
    script,
    command,
    text,
    installed: () => readFileSync(join(directory, "penwise"), "utf8"),
    mark: () => join(directory, "restarted"),
    button: (id: string) =>
      script<{ hidden: boolean; disabled: boolean }>(
        "const b = document.getElementById(arguments[0]); return { hidden: b.hidden, disabled: b.disabled };",
        id,
      ),
    async openSettings() {
      assert.equal(await command<boolean>("e2e_menu_item", { label: "Güncellemeleri denetle…" }), true);
      await driver.wait(async () => (await script<boolean>('return document.getElementById("settings-dialog").open')) === true, 10_000);
    },
    async waitForUpdateStatus(status: string) {
      await driver.wait(async () => (await text("update-status")) === status, 30_000, `update status ${status}`);
    },
    /** Clicks the check button and waits for the round to end; answers the statuses it went through. */
    async check() {
      await driver.wait(async () => !(await script<boolean>('return document.getElementById("update-check").disabled')), 10_000);
      await script(
        `if (window.seenStatuses === undefined) window.penwise.onUpdateState((state) => window.seenStatuses.push(state.status));
         window.seenStatuses = [];
         document.getElementById("update-check").click();`,
      );
      await driver.wait(
        async () => ["idle", "downloaded", "error"].includes((await script<string[]>("return window.seenStatuses")).at(-1) ?? ""),
        30_000,
        "the end of the round",
      );
      return script<string[]>("return window.seenStatuses");
    },
    async type(typed: string) {
      await driver.findElement({ css: ".ql-editor" }).click();
      await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
      await driver.actions().sendKeys(typed).perform();
    },
    async end() {
      await session.close();
      // The restarted program's WebKit helpers may still write their shader cache for a while.
      await waitFor("the profile to be removed", () => {
        try {
          profile.remove();
          return true;
        } catch {
          return false;
        }
      });
      rmSync(directory, { recursive: true, force: true });
    },
  };
}

test("flawed releases end in the error state; a good one is installed after the close stored the documents", async () => {
  const run = await start("updates");
  try {
    await run.openSettings();
    assert.equal(await run.text("update-version"), "v0.6.9");
    for (const kind of ["foreign-signature", "other-origin", "older", "oversized"]) {
      await run.command("e2e_update_release", { kind });
      assert.deepEqual(await run.check(), ["checking", ...(kind === "other-origin" ? [] : ["downloading"]), "error"], kind);
      await run.waitForUpdateStatus(UNVERIFIED);
      assert.deepEqual(await run.button("update-install"), { hidden: true, disabled: true }, kind);
      assert.equal(run.installed(), OLD_PROGRAM, kind);
    }

    const packageText = await run.command<string>("e2e_update_release", { kind: "good" });
    assert.deepEqual(await run.check(), ["checking", "downloading", "downloaded"]);
    await run.waitForUpdateStatus(DOWNLOADED);
    assert.deepEqual(await run.button("update-install"), { hidden: false, disabled: false });
    writeFileSync(join(out!, "update-downloaded.png"), Buffer.from(await run.driver.takeScreenshot(), "base64"));
    assert.equal(run.installed(), OLD_PROGRAM, "nothing is installed before the close");

    await run.script('document.getElementById("settings-close").click()');
    const typed = " Güncellemeden önce yazıldı.";
    await run.type(typed);
    await run.openSettings();
    await run.script('document.getElementById("update-install").click()');

    await waitForWork("the restarted program's mark", run.pid, () => existsSync(run.mark()), CLOSE_WORK_MS);
    const [path, ...args] = readFileSync(run.mark(), "utf8").trimEnd().split("\n");
    assert.equal(path, join(run.directory, "penwise"), "the installed file was started");
    assert.ok(!args.some((arg) => arg.startsWith("--qa-")));
    assert.equal(run.installed(), packageText);
    await waitFor("the old program to end", () => !alive(run.pid), 20_000);
    const workspace = readFileSync(run.profile.path("workspace.json"), "utf8");
    assert.ok(workspace.includes(typed.trim()), "the close handshake stored the documents");
  } finally {
    await run.end();
  }
});

test("a close the page refuses leaves the installation possible", async () => {
  const run = await start("updates-refused");
  try {
    await run.command("e2e_update_release", { kind: "good" });
    await run.openSettings();
    await run.check();
    await run.waitForUpdateStatus(DOWNLOADED);

    // The workspace cannot be stored (a directory stands in its place): the page refuses the
    // close it cannot save for.
    const workspace = run.profile.path("workspace.json");
    rmSync(workspace);
    mkdirSync(workspace);
    await run.script('document.getElementById("settings-close").click()');
    await run.type(" Kaydedilemeyen satır.");
    await run.openSettings();
    await run.script('document.getElementById("update-install").click()');
    await run.waitForUpdateStatus(INSTALL_FAILED);
    await run.driver.wait(async () => !(await run.button("update-install")).disabled, 10_000);
    assert.deepEqual(await run.button("update-install"), { hidden: false, disabled: false });
    assert.equal(run.installed(), OLD_PROGRAM);
    assert.equal(existsSync(run.mark()), false);

    // The writer was told; the next close goes through and installs.
    await run.script('document.getElementById("update-install").click()');
    await waitForWork("the restarted program's mark", run.pid, () => existsSync(run.mark()), CLOSE_WORK_MS);
    assert.notEqual(run.installed(), OLD_PROGRAM);
  } finally {
    await run.end();
  }
});
