// The AI panel in the real program's window against the fake AI world (PENWISE_E2E_AI): a
// proofreading of a selection lands as word-level corrections that one undo takes back and the
// workspace file credits, a text is inserted at the caret, exactly where typing left it, an edit
// during a slow reply keeps the reply out, a cancel hangs up on the provider, and gateway and
// local-runtime runs show their notes.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, type WebDriver } from "selenium-webdriver";

import { fillField, ipcCommand, openSession, pageScript, type Session } from "./driver.ts";
import { waitFor } from "./profile.ts";
import { activeText } from "./workspace-file.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const configHome = mkdtempSync(join(tmpdir(), "penwise-ai-panel-"));
const STALE = "Belge veya katkı bu istek sırasında değişti. Yanıt uygulanmadı; güncel metinle yeniden deneyebilirsin.";

interface World {
  providerBaseUrl: string;
  localRuntimeBaseUrl: string;
  gatewayBaseUrl: string;
}

interface Peers {
  providerCompletions: number;
  providerDropped: number;
  localCompletions: number;
  gatewayCompletions: number;
}

let session: Session | undefined;
let driver: WebDriver;
let world: World;

const script = <T>(code: string, ...args: unknown[]) => pageScript<T>(driver, code, ...args);
const text = (id: string) => script<string>("return document.getElementById(arguments[0]).textContent", id);
const editorText = () => script<string>('return document.querySelector(".ql-editor").innerText');
const peers = () => ipcCommand<Peers>(driver, "e2e_ai_peers");

async function screenshot(name: string): Promise<void> {
  writeFileSync(join(out!, name), Buffer.from(await driver.takeScreenshot(), "base64"));
}

async function click(id: string): Promise<void> {
  await driver.findElement({ id }).click();
}

async function choose(id: string, value: string): Promise<void> {
  await script(
    `const select = document.getElementById(arguments[0]);
     select.value = arguments[1];
     select.dispatchEvent(new Event("change"));`,
    id,
    value,
  );
}

async function waitForText(id: string, expected: string | RegExp, timeout = 30_000): Promise<string> {
  let seen = "";
  await driver
    .wait(
      async () => {
        seen = await text(id);
        return typeof expected === "string" ? seen === expected : expected.test(seen);
      },
      timeout,
      `${id}: ${expected}`,
    )
    .catch((error: unknown) => {
      throw new Error(`${String(error)}; last seen: ${seen}`);
    });
  return seen;
}

async function reply(value: string, delayMs = 0): Promise<void> {
  assert.equal(await ipcCommand<boolean>(driver, "e2e_ai_reply", { text: value, delayMs }), true);
}

/** Adds a connection through the settings dialog, as a writer does. */
async function addConnection(provider: string, name: string, url: string, key: string): Promise<void> {
  await click("connection-new");
  await choose("connection-provider", provider);
  await fillField(driver, "connection-name", name);
  await fillField(driver, "connection-url", url);
  await fillField(driver, "connection-key", key);
  await script('document.getElementById("connection-form").requestSubmit()');
  await waitForText("settings-feedback", "Bağlantı kaydedildi. AI sekmesinden model listesini yükleyebilirsin.");
}

async function connectionId(name: string): Promise<string> {
  return script<string>(
    `return [...document.getElementById("ai-connection").options].find((option) => option.textContent === arguments[0]).value`,
    name,
  );
}

/** Shows a connection's catalogue in the panel. */
async function useConnection(name: string): Promise<void> {
  await choose("ai-connection", await connectionId(name));
  await waitForText("ai-catalog-status", /^Katalogda \d+ uygun model$/);
}

/** Selects the first line of the document with the keyboard. */
async function selectFirstLine(): Promise<void> {
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).perform();
  await driver.actions().keyDown(Key.SHIFT).sendKeys(Key.END).keyUp(Key.SHIFT).perform();
}

async function caretAtEndOfFirstLine(): Promise<void> {
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys(Key.END).perform();
}

const firstLine = async () => (await editorText()).split("\n")[0];

function workspaceFile(): string {
  const [profile] = readdirSync(configHome);
  assert.ok(profile !== undefined, "the program made its profile folder");
  return readFileSync(join(configHome, profile, "workspace.json"), "utf8");
}

before(async () => {
  session = await openSession(program!, { XDG_CONFIG_HOME: configHome, PENWISE_E2E_AI: "1" });
  driver = session.driver;
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 20_000);
  world = await ipcCommand<World>(driver, "e2e_ai_world");
});

after(async () => {
  await session?.close();
  rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
});

test("connections added in the settings reach the panel, which the toolbar's AI button opens", async () => {
  await click("profile-toggle");
  await driver.wait(async () => (await script<boolean>('return document.getElementById("settings-dialog").open')) === true, 10_000);
  await addConnection("custom", "Sağlayıcı", world.providerBaseUrl, "sk-e2e-provider-1");
  await addConnection("custom", "Yerel Ollama", world.localRuntimeBaseUrl, "ollama-local-1");
  await addConnection("gateway", "Geçit", world.gatewayBaseUrl, "sk-e2e-gateway-1");
  await click("settings-close");

  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).sendKeys("Bugun hava guzel.", Key.ENTER).perform();
  await click("ai-toggle");
  assert.equal(await script<boolean>('return document.body.classList.contains("ai-is-open")'), true);
  await useConnection("Sağlayıcı");
  assert.equal(await script<string>('return document.getElementById("ai-mode").value'), "direct");
  assert.equal(await script<string>('return document.getElementById("ai-model").value'), "m-1");
  await screenshot("ai-panel-open.png");
});

test("a proofreading of the selection corrects words in place, one undo takes it back, and the file credits it", async () => {
  await reply("Bugün hava güzel.");
  await selectFirstLine();
  await choose("ai-operation", "proofread");
  await waitForText("ai-scope-description", "Seçili bölüm");
  await click("ai-generate");
  await waitForText("ai-feedback", "Yazım kontrolü tamamlandı. Kullanılan model: m-1.");
  assert.equal(await firstLine(), "Bugün hava güzel.");
  await screenshot("ai-panel-proofread.png");

  let credited = false;
  await waitFor("the correction in the workspace file", () => {
    const stored = JSON.parse(workspaceFile()) as {
      activeId: string;
      documents: { id: string; attribution?: { contributions: { kind?: string; model: string }[] } }[];
    };
    const active = stored.documents.find((document) => document.id === stored.activeId);
    credited = active?.attribution?.contributions.some((entry) => entry.kind === "correction" && entry.model === "m-1") === true;
    return credited && activeText(workspaceFile()).startsWith("Bugün hava güzel.\n");
  });
  assert.ok(credited);

  await click("undo");
  assert.equal(await firstLine(), "Bugun hava guzel.");
  await click("redo");
  assert.equal(await firstLine(), "Bugün hava güzel.");
});

test("another operation inserts its text at the caret", async () => {
  await reply("Kısa bir özet.");
  await caretAtEndOfFirstLine();
  await choose("ai-operation", "summarize");
  await click("ai-generate");
  await waitForText("ai-feedback", "AI metni imleç konumuna eklendi. Kullanılan model: m-1.");
  assert.equal(await firstLine(), "Bugün hava güzel. Kısa bir özet.");
});

test("an edit during a slow reply keeps the reply out and says so", async () => {
  await reply("Bu metin gelmemeli.", 4_000);
  await caretAtEndOfFirstLine();
  await choose("ai-operation", "rewrite");
  const asked = (await peers()).providerCompletions;
  await click("ai-generate");
  await waitFor("the provider to be asked", async () => (await peers()).providerCompletions > asked);
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).sendKeys(" Son.").perform();
  await waitForText("ai-feedback", STALE);
  assert.ok(!(await editorText()).includes("Bu metin gelmemeli."));
  await screenshot("ai-panel-stale.png");
});

test("cancel hangs up on the provider and frees the panel", async () => {
  await reply("Bu da gelmemeli.", 20_000);
  await caretAtEndOfFirstLine();
  const before = await peers();
  await click("ai-generate");
  await waitFor("the provider to be asked", async () => (await peers()).providerCompletions > before.providerCompletions);
  assert.equal(await script<boolean>('return document.getElementById("ai-cancel").hidden'), false);
  await click("ai-cancel");
  assert.equal(await text("ai-feedback"), "İstek iptal edildi. API’ye ulaşmış kullanım ücretlendirilebilir.");
  await waitFor("the provider to see the connection dropped", async () => (await peers()).providerDropped > before.providerDropped, 15_000);
  assert.equal(await script<boolean>('return document.getElementById("ai-generate").disabled'), false);
  assert.ok(!(await editorText()).includes("Bu da gelmemeli."));
});

test("a gateway run shows what it was charged", async () => {
  await reply("Geçitten gelen metin.");
  await useConnection("Geçit");
  await choose("ai-mode", "connector");
  await choose("ai-model", "g-1");
  await caretAtEndOfFirstLine();
  await click("ai-generate");
  await waitForText("ai-feedback", "AI metni imleç konumuna eklendi. Kullanılan model: g-1. Ücret: 3 Plinks.");
  assert.ok((await editorText()).includes("Geçitten gelen metin."));
  await screenshot("ai-panel-gateway.png");
});

test("a local-runtime run names the runtime while it waits", async () => {
  await reply("Yerelde yazılan metin.", 2_000);
  await useConnection("Yerel Ollama");
  assert.match(
    await script<string>('return document.getElementById("ai-local-runtime-note").title'),
    /^Ollama 0\.5\.7 · bu bilgisayarda çalışır\./,
  );
  await caretAtEndOfFirstLine();
  await click("ai-generate");
  await waitForText("ai-feedback", /Ollama bu bilgisayarda yanıt hazırlıyor\. İlk model yüklemesi zaman alabilir; istersen iptal edebilirsin\.$/);
  await screenshot("ai-panel-local-runtime.png");
  await waitForText("ai-feedback", "AI metni imleç konumuna eklendi. Kullanılan model: llama3.");
  assert.ok((await editorText()).includes("Yerelde yazılan metin."));
});

test("the AI text goes exactly where typing left the caret: at the end, inside a word, on a new empty line", async () => {
  // WebKit's driver now and then cannot read a result while the editor changes; the next poll reads again.
  const lines = () =>
    script<string>('return [...document.querySelectorAll(".ql-editor > *")].map((line) => line.textContent + "\\n").join("")').catch(() => "");
  await useConnection("Sağlayıcı");
  await choose("ai-operation", "summarize");
  const cases = [
    { caret: "at the end", keys: ["kelimeler yazdim"], expected: "kelimeler yazdim EK\n" },
    { caret: "inside a word", keys: ["kelimeler yazdim", Key.LEFT, Key.LEFT, Key.LEFT, "X"], expected: "kelimeler yazX EK dim\n" },
    { caret: "on a new empty line", keys: ["kelimeler yazdim", Key.ENTER], expected: "kelimeler yazdim\nEK\n" },
  ];
  for (const { caret, keys, expected } of cases) {
    await reply("EK");
    const documents = Number(await text("document-count"));
    await click("new-document");
    await waitFor("the new document", async () => Number(await text("document-count")) === documents + 1 && (await lines()) === "\n");
    await driver.findElement({ css: ".ql-editor" }).click();
    await driver.actions().sendKeys(...keys).perform();
    await waitFor("the generate button", async () => !(await script<boolean>('return document.getElementById("ai-generate").disabled')));
    await click("ai-generate");
    let seen = "";
    await waitFor(`the AI text ${caret}`, async () => {
      seen = await lines();
      return seen === expected;
    }).catch(async (error: unknown) => {
      throw new Error(`${String(error)}; the document reads ${JSON.stringify(seen)}; the panel says ${JSON.stringify(await text("ai-feedback"))}`);
    });
  }
});
