// The news feed in the real program's window, with a signed-in Morvane session seeded into the
// profile and the news service played by the test build: the feed is the first view, the topic
// set-up leads to a page of articles, "Penwise’a ekle" puts the summary, its source line and the
// citation into the document, the web-page export lists the source, and after the session changed
// an article handed out before cannot be opened. A start without an account shows the editor.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { openSession, type Session } from "./driver.ts";
import { windowCalls } from "./window-calls.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const SAVED = "Bu bilgisayara kaydedildi";
const homes: string[] = [];
let session: Session | undefined;
let driver: WebDriver;

after(async () => {
  await session?.close();
  for (const home of homes) rmSync(home, { recursive: true, force: true, maxRetries: 5 });
});

async function start(env: Record<string, string>): Promise<void> {
  await session?.close();
  const configHome = mkdtempSync(join(tmpdir(), "penwise-news-"));
  homes.push(configHome);
  session = await openSession(program!, { XDG_CONFIG_HOME: configHome, ...env });
  driver = session.driver;
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 20_000);
  await driver.wait(async () => (await text("save-status-text")) === SAVED, 10_000);
}

const { script, command, text, shown, click } = windowCalls(() => driver);
/** Clicks the button with this label on the card of the article with this title. */
const cardButton = (title: string, label: string) =>
  script(
    `const card = [...document.querySelectorAll("#news-list article")].find((item) => item.querySelector("h3").textContent === arguments[0]);
     [...card.querySelectorAll("button")].find((button) => button.textContent === arguments[1]).click();`,
    title,
    label,
  );

async function waitForStatus(status: string): Promise<void> {
  await driver.wait(async () => (await text("news-status")) === status, 20_000, `status ${status}`);
}

test("a signed-in writer reads the feed, inserts an article with its citation and exports it", async () => {
  await start({ PENWISE_E2E_NEWS: "1" });
  assert.equal(await shown("heraldo"), true);
  assert.equal(await shown("workspace"), false);
  await driver.wait(async () => await shown("news-setup"), 20_000, "topic set-up");
  await script(`document.querySelector('#news-checklist input[value="gundem"]').click()`);
  await click("news-save-topics");
  await waitForStatus("2 haber");
  assert.equal(await text("news-usage"), "2/100 yeni özet");

  await cardButton("Kıyıda yeni dönem", "Penwise’a ekle");
  await driver.wait(async () => await shown("workspace"), 10_000, "editor shown");
  const editorText = await script<string>('return document.querySelector(".ql-editor").innerText');
  assert.ok(editorText.startsWith("Belediye sahil yolunu yayalara açtı.\nHaber kaynağı: Ege Gazetesi · 2026-12-14\n"), editorText);
  const link = await script<string>('return document.querySelector(".ql-editor a").getAttribute("href")');
  assert.equal(link, "https://haber.example.com/kiyi-1");
  await driver.wait(async () => (await text("save-status-text")) === SAVED, 10_000);

  const files = mkdtempSync(join(tmpdir(), "penwise-news-files-"));
  homes.push(files);
  const html = join(files, "haber.html");
  await command("e2e_choose", { location: html });
  await script(
    `const select = document.getElementById("export-format");
     select.value = "html";
     select.dispatchEvent(new Event("change"));`,
  );
  await driver.wait(async () => (await text("message-text")) === "haber.html dosyası kaydedildi.", 10_000);
  const page = readFileSync(html, "utf8");
  assert.ok(page.includes("Kıyıda yeni dönem"), "the export names the source");
  assert.ok(page.includes("https://haber.example.com/kiyi-1"), "the export links the source");

  await click("heraldo-tab");
  await cardButton("Köprü onarımı bitti", "Kaynağı aç ↗");
  await driver.wait(async () => (await command<string[]>("e2e_opened")).length === 1, 10_000, "browser asked");
  assert.deepEqual(await command<string[]>("e2e_opened"), ["https://haber.example.com/kopru-2"]);

  await command("e2e_news_new_session");
  await cardButton("Kıyıda yeni dönem", "Kaynağı aç ↗");
  await waitForStatus("Bu haber bağlantısı artık açık listede yok. Haberleri yeniden yükle.");
  assert.deepEqual(await command<string[]>("e2e_opened"), ["https://haber.example.com/kopru-2"]);
});

test("a start without a signed-in account shows the editor", async () => {
  await start({});
  assert.equal(await shown("workspace"), true);
  assert.equal(await shown("heraldo"), false);
  assert.equal(await script<string>('return document.getElementById("penwise-tab").getAttribute("aria-selected")'), "true");
});
