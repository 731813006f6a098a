// The help assistant and the reference panel in the real program's window, with the maker's help
// service, the wikis and the user's browser played by the test build: a question is answered, a
// question whose panel was hidden never shows its late answer, the dictionary's cards appear for
// "kitap", and an article opens in the browser at its exact percent-encoded address.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { openSession, pageScript, ipcCommand, type Session } from "./driver.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const configHome = mkdtempSync(join(tmpdir(), "penwise-help-"));

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  session = await openSession(program!, { XDG_CONFIG_HOME: configHome, PENWISE_E2E_HELP: "1" });
  driver = session.driver;
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 20_000);
});

after(async () => {
  await session?.close();
  rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
});

const script = <T>(code: string, ...args: unknown[]) => pageScript<T>(driver, code, ...args);

const text = (id: string) => script<string>("return document.getElementById(arguments[0]).textContent", id);
const hidden = (id: string) => script<boolean>("return document.getElementById(arguments[0]).hidden", id);
const click = (id: string) => script("document.getElementById(arguments[0]).click()", id);
const messages = () =>
  script<string[]>('return [...document.getElementById("help-messages").children].map((node) => node.textContent)');

async function typeInto(id: string, value: string): Promise<void> {
  const field = await driver.findElement({ id });
  await field.clear();
  await field.sendKeys(value);
}

async function ask(question: string): Promise<void> {
  await typeInto("help-question", question);
  await (await driver.findElement({ css: "#help-form button[type=submit]" })).click();
}

test("a question to the help assistant is answered in the panel", async () => {
  await (await driver.findElement({ id: "help-toggle" })).click();
  assert.equal(await hidden("help-panel"), false);
  await ask("Plink nasıl alınır?");
  await driver.wait(async () => (await text("help-status")) === "Morvane yardım asistanı · Ücretsiz", 20_000);
  assert.deepEqual((await messages()).slice(-2), ["Plink nasıl alınır?", "Plink satın almak için Profil ve ayarlar bölümünü aç."]);
});

test("hiding the panel while a question runs cancels it, and the late answer never appears", async () => {
  await ask("Bu yavaş bir soru mu?");
  await driver.wait(async () => (await text("help-status")) === "Asistana soruluyor…", 10_000);
  await (await driver.findElement({ id: "help-toggle" })).click();
  assert.equal(await hidden("help-panel"), true);
  // The service answers after three seconds; wait past that before looking.
  await driver.sleep(4_000);
  await (await driver.findElement({ id: "help-toggle" })).click();
  assert.equal(await text("help-status"), "Yardım isteği iptal edildi.");
  assert.ok(!(await messages()).includes("Geç kalan yanıt."));
  assert.equal(await script<boolean>('return document.getElementById("help-question").disabled'), false);
  await ask("Plink nasıl alınır?");
  await driver.wait(async () => (await text("help-status")) === "Morvane yardım asistanı · Ücretsiz", 20_000);
  await (await driver.findElement({ id: "help-toggle" })).click();
});

test("the dictionary shows cards for kitap, and an article opens at its percent-encoded address", async () => {
  // The attribution view's word tools open this panel on a chosen word; the test opens it directly.
  await script('document.getElementById("reference-panel").hidden = false');
  await typeInto("reference-query", "kitap");
  await (await driver.findElement({ id: "reference-dictionary" })).click();
  await driver.wait(async () => (await text("reference-status")) === "Vikisözlük · 3 karşılık · Arama özetleri", 20_000);
  const cards = await script<string[][]>(
    `return [...document.querySelectorAll("#reference-results .reference-card")].map((card) =>
       [card.querySelector("summary").textContent, card.querySelector(".reference-excerpt").textContent])`,
  );
  assert.deepEqual(cards, [
    ["kitap", "Kitap: ciltli yapıt & eser"],
    ["Kitap kurdu", "\"Çok okuyan\" kimse"],
    ["Kitapçı dükkânı", "Kitap satılan yer"],
  ]);
  await script(`document.querySelectorAll("#reference-results .reference-open")[2].click()`);
  await (await driver.findElement({ id: "reference-license" })).click();
  await driver.wait(async () => (await ipcCommand<string[]>(driver, "e2e_opened")).length === 2, 10_000);
  const [article, licence] = await ipcCommand<string[]>(driver, "e2e_opened");
  assert.match(article!, /^https:\/\/127\.0\.0\.1:[0-9]+\/wiki\/Kitap%C3%A7%C4%B1_d%C3%BCkk%C3%A2n%C4%B1$/);
  assert.equal(licence, "https://creativecommons.org/licenses/by-sa/4.0/");
});
