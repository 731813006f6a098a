// The "Profil ve ayarlar" dialog in the real program's window, opened from the side bar: a custom
// connection to an OpenAI-compatible peer on this computer (played by the test) is saved and
// listed while its key stays out of the page and the profile's files; the Morvane account (the
// fake maker service of the test build, at the build's own service address) connects through the
// browser code and disconnects again, and a wrong password shows the back end's sentence.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { fillField, ipcCommand, openSession, type Session } from "./driver.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const configHome = mkdtempSync(join(tmpdir(), "penwise-settings-"));
const KEY = `sk-yerel-${"x7".repeat(4_500)}`;
const EMAIL = "yazar@example.com";
const WRONG_PASSWORD = "Giriş doğrulanamadı. E-posta ve parolanı kontrol et ya da tarayıcıdan hesabı bağla.";

let session: Session | undefined;
let driver: WebDriver;
let peer: Server;
let peerAddress = "";
const authorizations: string[] = [];

before(async () => {
  // An OpenAI-compatible service on this computer: it lists one model and notes the key it is sent.
  peer = createServer((request, response) => {
    authorizations.push(request.headers.authorization ?? "");
    response.setHeader("content-type", "application/json");
    response.end(JSON.stringify({ object: "list", data: [{ id: "yerel-model", object: "model", created: 1, owned_by: "test" }] }));
  });
  await new Promise<void>((resolve) => peer.listen(0, "127.0.0.1", resolve));
  peerAddress = `http://127.0.0.1:${(peer.address() as AddressInfo).port}/v1`;

  session = await openSession(program!, { XDG_CONFIG_HOME: configHome, PENWISE_E2E_MAKER: "1" });
  driver = session.driver;
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 20_000);
});

after(async () => {
  await session?.close();
  peer?.close();
  rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
});

async function script<T>(code: string, ...args: unknown[]): Promise<T> {
  return (await driver.executeScript(code, ...args)) as T;
}

const text = (id: string) => script<string>("return document.getElementById(arguments[0]).textContent", id);
const shown = (id: string) => script<boolean>("return !document.getElementById(arguments[0]).hidden", id);
const click = (id: string) => script("document.getElementById(arguments[0]).click()", id);

const typeInto = (id: string, value: string) => fillField(driver, id, value);

async function screenshot(name: string): Promise<void> {
  writeFileSync(join(out!, name), Buffer.from(await driver.takeScreenshot(), "base64"));
}

async function waitForText(id: string, expected: string | RegExp, timeout = 20_000): Promise<string> {
  let seen = "";
  await driver.wait(
    async () => {
      seen = await text(id);
      return typeof expected === "string" ? seen === expected : expected.test(seen);
    },
    timeout,
    `${id}: ${expected}`,
  ).catch((error: unknown) => {
    throw new Error(`${String(error)}; last seen: ${seen}`);
  });
  return seen;
}

function profileFiles(): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else files.set(path, readFileSync(path, "latin1"));
    }
  };
  walk(configHome);
  return files;
}

test("the side bar's profile entry opens the dialog", async () => {
  await click("profile-toggle");
  await driver.wait(async () => (await script<boolean>('return document.getElementById("settings-dialog").open')) === true, 10_000);
  assert.equal(await text("settings-heading"), "Profil ve ayarlar");
  assert.equal(await script<string>("return document.activeElement.id"), "profile-name");
  await waitForText("connection-list", "Gateway’ini veya kendi API hesabını bağla. Henüz bir bağlantı eklenmedi.");
  assert.equal(await text("morvane-account-status"), "AI ve Heraldo için Morvane hesabını bu cihaza bağla.");
  await screenshot("settings-dialog.png");
});

test("a custom connection is saved and listed; its key reaches the peer but never the page or the profile", async () => {
  await click("connection-new");
  await script(
    `const select = document.getElementById("connection-provider");
     select.value = "custom";
     select.dispatchEvent(new Event("change"));`,
  );
  await typeInto("connection-name", "Yerel sunucu");
  await typeInto("connection-url", peerAddress);
  await typeInto("connection-key", KEY);
  await screenshot("settings-connection-form.png");
  await script('document.getElementById("connection-form").requestSubmit()');
  assert.equal(await script<string>('return document.getElementById("connection-key").value'), "");
  await waitForText("settings-feedback", "Bağlantı kaydedildi. AI sekmesinden model listesini yükleyebilirsin.");
  const cards = await script<string[]>(
    'return [...document.querySelectorAll("#connection-list .connection-card")].map((card) => card.textContent)',
  );
  assert.deepEqual(cards, ["YYerel sunucuDiğer (OpenAI uyumlu) · Anahtar kayıtlı›"]);
  await screenshot("settings-connection-listed.png");

  // The stored connection works against the peer, which alone is sent the key.
  const catalog = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.penwise
       .getSettings()
       .then((settings) => window.penwise.getModels(settings.connections[0].id))
       .then((value) => done(value), (error) => done(String(error.message)));`,
  );
  assert.deepEqual((catalog as { models?: { id: string }[] }).models?.map((model) => model.id), ["yerel-model"], JSON.stringify(catalog));
  assert.ok(authorizations.includes(`Bearer ${KEY}`), "the peer was sent the key");

  const html = await script<string>("return document.documentElement.outerHTML");
  assert.ok(!html.includes("sk-yerel"), "no key in the page's markup");
  const values = await script<string[]>('return [...document.querySelectorAll("input")].map((field) => field.value)');
  assert.ok(values.every((value) => !value.includes("sk-yerel")), "no key in a field");
  const files = profileFiles();
  assert.ok([...files.keys()].some((path) => path.endsWith("workspace.json")), [...files.keys()].join(", "));
  for (const [path, bytes] of files) assert.ok(!bytes.includes("sk-yerel"), `${path} holds no key`);
});

test("the browser sign-in shows the code and the account connects once it is approved", async () => {
  await click("morvane-sign-in");
  const status = await waitForText("morvane-account-status", /^Tarayıcıda [BCDFGHJKLMNPQRSTVWXYZ2-9]{4}-[BCDFGHJKLMNPQRSTVWXYZ2-9]{4} kodunu girip bağlantıyı onayla\.$/);
  assert.equal(await shown("morvane-sign-in-cancel"), true);
  assert.equal(await shown("morvane-sign-in"), false);
  await screenshot("settings-sign-in-code.png");
  const state = await ipcCommand<{ opened: string[] }>(driver, "e2e_maker_state");
  assert.equal(state.opened.length, 1);
  assert.equal(await ipcCommand<boolean>(driver, "e2e_maker_approve"), true);

  await waitForText("morvane-account-status", `Bağlı: ${EMAIL}`, 40_000);
  assert.equal(await text("morvane-account-feedback"), "Morvane hesabın AI bağlantılarına eklendi.");
  assert.equal(await shown("morvane-sign-out"), true);
  assert.equal(await shown("morvane-sign-in-cancel"), false);
  assert.ok(status.length > 0);
  // The managed connection is not listed beside the user's own.
  const names = await script<string[]>('return [...document.querySelectorAll("#connection-list .connection-name")].map((name) => name.textContent)');
  assert.deepEqual(names, ["Yerel sunucu"]);
  await screenshot("settings-account-connected.png");
});

test("sign-out ends the session on this device", async () => {
  await click("morvane-sign-out");
  await waitForText("morvane-account-feedback", "Bu cihazdaki Morvane oturumu kapatıldı.");
  assert.equal(await text("morvane-account-status"), "AI ve Heraldo için Morvane hesabını bu cihaza bağla.");
  assert.equal(await shown("morvane-sign-out"), false);
  assert.equal((await ipcCommand<{ revoked: number }>(driver, "e2e_maker_state")).revoked, 1);
});

test("a wrong password shows the back end's sentence and leaves no password in the page", async () => {
  assert.equal(await shown("morvane-password-form"), true);
  await typeInto("morvane-email", EMAIL);
  await typeInto("morvane-password", "yanlış parola");
  await script('document.getElementById("morvane-password-form").requestSubmit()');
  assert.equal(await script<string>('return document.getElementById("morvane-password").value'), "");
  await waitForText("morvane-account-feedback", WRONG_PASSWORD);
  assert.equal(await text("morvane-account-status"), "AI ve Heraldo için Morvane hesabını bu cihaza bağla.");
  await screenshot("settings-wrong-password.png");
});
