// The Blogger dialog in the real program's window, with Google and the user's browser played by
// the test build: the dialog opens from the export choice, connects the account, lists its blog,
// saves a draft, publishes it after the confirmation and opens the live post. Nothing of a token
// reaches the page or the profile's files.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { callCommand, openSession, type Session } from "./driver.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const configHome = mkdtempSync(join(tmpdir(), "penwise-blogger-"));
const SAVED = "Bu bilgisayara kaydedildi";

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  session = await openSession(program!, { XDG_CONFIG_HOME: configHome, PENWISE_E2E_FAKE_GOOGLE: "1" });
  driver = session.driver;
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 20_000);
  await driver.wait(async () => (await text("save-status-text")) === SAVED, 10_000);
});

after(async () => {
  await session?.close();
  rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
});

async function script<T>(code: string, ...args: unknown[]): Promise<T> {
  return (await driver.executeScript(code, ...args)) as T;
}

const command = <T>(name: string, args: Record<string, unknown> = {}) => callCommand<T>(driver, name, args);

const text = (id: string) => script<string>("return document.getElementById(arguments[0]).textContent", id);
const shown = (id: string) => script<boolean>("return !document.getElementById(arguments[0]).hidden", id);
const click = (id: string) => script("document.getElementById(arguments[0]).click()", id);

async function waitForStatus(status: string): Promise<void> {
  await driver.wait(async () => (await text("blogger-status")) === status, 20_000, `status ${status}`);
}

function profileFiles(): Map<string, string> {
  const [profile] = readdirSync(configHome);
  const files = new Map<string, string>();
  for (const name of readdirSync(join(configHome, profile!))) files.set(name, readFileSync(join(configHome, profile!, name), "latin1"));
  return files;
}

test("the dialog connects the Google account, lists its blog, saves a draft and publishes it", async () => {
  assert.equal(await shown("blogger-export-option"), true);
  await script(
    `const select = document.getElementById("export-format");
     select.value = "blogger";
     select.dispatchEvent(new Event("change"));`,
  );
  await driver.wait(async () => (await script<boolean>('return document.getElementById("blogger-dialog").open')) === true, 10_000);
  assert.equal(await text("blogger-preview-title"), "İlk sayfa");
  assert.ok((await text("blogger-preview-body")).startsWith("Bir düşünceyi yazıya dökmek"));
  await driver.wait(async () => (await shown("blogger-connect")) && !(await script<boolean>('return document.getElementById("blogger-connect").disabled')), 10_000);

  await click("blogger-connect");
  await driver.wait(async () => await shown("blogger-disconnect"), 20_000, "connected");
  await driver.wait(async () => (await script<string>('return document.getElementById("blogger-target").value')) === "1001", 10_000);
  assert.equal(await text("blogger-hint"), "gunluk.blogspot.com · Penwise etiketi");
  writeFileSync(join(out!, "blogger-dialog.png"), Buffer.from(await driver.takeScreenshot(), "base64"));

  await click("blogger-save");
  await waitForStatus("Yazı Blogger’da taslak olarak kaydedildi.");
  const transfers = JSON.parse(profileFiles().get("blogger-transfers.json")!) as Record<string, { postId: string | null }>;
  const records = Object.values(transfers);
  assert.equal(records.length, 1);
  assert.match(records[0]!.postId ?? "", /^[0-9]+$/);

  await click("blogger-publish");
  assert.equal(await shown("blogger-confirm"), true);
  assert.equal(await shown("blogger-actions"), false);
  assert.equal(await text("blogger-confirm-text"), "“İlk sayfa” yazısı gunluk.blogspot.com adresinde herkese açık olacak.");
  await click("blogger-yes");
  await waitForStatus("Yazı Blogger’da yayında.");
  assert.equal(await shown("blogger-open-post"), true);
  assert.equal(await script<boolean>('return document.getElementById("blogger-save").disabled'), true);

  await click("blogger-open-post");
  const postAddress = `https://gunluk.blogspot.com/2024/05/post-${records[0]!.postId}.html`;
  await driver.wait(async () => (await command<string[]>("e2e_opened")).includes(postAddress), 10_000, "post opened");
  const opened = await command<string[]>("e2e_opened");
  assert.ok(opened[0]!.includes("/o/oauth2/v2/auth?client_id=penwise-e2e-client&"));

  // The tokens the fake Google hands out begin with these; none reached the page or a file.
  const page = await script<string>("return document.documentElement.outerHTML");
  for (const mark of ["1//refresh-", "ya29.access-"]) {
    assert.equal(page.includes(mark), false, mark);
    for (const [name, bytes] of profileFiles()) assert.equal(bytes.includes(mark), false, `${mark} in ${name}`);
  }
});
