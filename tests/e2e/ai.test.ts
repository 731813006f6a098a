// The AI and settings commands of the real program in its window, with the fake AI world of the
// test build (PENWISE_E2E_AI): a connection saved with its key, the model list and a generation
// against the fake provider, and the key never in an answer or in the settings file.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { type WebDriver } from "selenium-webdriver";

import { openSession, type Session } from "./driver.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const configHome = mkdtempSync(join(tmpdir(), "penwise-ai-"));
const KEY = "sk-e2e-3b8d61f0a2";

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  session = await openSession(program!, { XDG_CONFIG_HOME: configHome, PENWISE_E2E_AI: "1" });
  driver = session.driver;
  await driver.wait(
    async () => (await driver.executeScript('return !document.body.classList.contains("is-loading")')) === true,
    20_000,
  );
});

after(async () => {
  await session?.close();
  rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
});

// A raw call through the page's message handler: the value, or {rejected: sentence}.
async function command<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] }))
       .then((text) => done(JSON.parse(text)), (error) => done({ rejected: String(error) }));`,
    name,
    args,
  )) as T;
}

type Reply = { kind: string; value?: { ok: boolean; value?: any; error?: { message: string } } };

test("a connection to the fake provider lists its models and generates, and its key stays in the keyring", async () => {
  const world = (await command<Reply>("e2e_ai_world")).value as unknown as { providerBaseUrl: string };
  assert.match(world.providerBaseUrl, /^https:\/\/127\.0\.0\.1:\d+\/v1$/);

  const saved = await command<Reply>("save_connection", {
    draft: { name: "Deneme", provider: "custom", baseUrl: world.providerBaseUrl, apiKey: KEY },
  });
  assert.equal(saved.value?.ok, true, JSON.stringify(saved));
  assert.ok(!JSON.stringify(saved).includes(KEY));
  const connection = saved.value!.value.connections.find((c: { name: string }) => c.name === "Deneme");
  assert.equal(connection.hasKey, true);

  const models = await command<Reply>("list_models", { connectionId: connection.id });
  assert.deepEqual(
    models.value?.value.models.map((m: { id: string }) => m.id),
    ["m-1", "m-2"],
  );

  const generated = await command<Reply>("generate", {
    request: {
      requestId: "e2e-1",
      connectionId: connection.id,
      mode: "direct",
      modelId: "m-1",
      operation: "proofread",
      instruction: "",
      text: "Bugun hava guzel.",
      textLanguage: "tr",
    },
  });
  assert.equal(generated.value?.ok, true, JSON.stringify(generated));
  assert.equal(generated.value?.value.text, "Merhaba dünya.");

  const cancelled = await command<Reply>("cancel_ai", { requestId: "bir iki" });
  assert.deepEqual(cancelled.value, { ok: false, error: { message: "İstek kimliği geçersiz." } });

  const profile = readdirSync(configHome).map((name) => join(configHome, name))[0]!;
  assert.ok(!readFileSync(join(profile, "settings.json"), "utf8").includes(KEY));
});
