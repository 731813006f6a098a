// The AI call family of the desktop bridge: how the envelope is unwrapped, which sentences reach
// the page, that nothing is sent for a refused argument and nothing returned once the bridge is gone.
import assert from "node:assert/strict";
import { test } from "node:test";

import { AI_UNREACHABLE, createAIApi, invokeAI } from "../../src/desktop/ai-bridge.ts";
import { INVALID, INVALID_CREDENTIALS, INVALID_INPUT } from "../../src/desktop/ai-boundary.ts";
import { createDesktopApi } from "../../src/desktop/desktop-bridge.ts";

const CLOSED = "Belge penceresi kapandı.";
const SETTINGS = { version: 1, profile: { displayName: "Ayşe" }, connections: [] };

test("invokeAI: the value of an ok envelope, a fit refusal's sentence, one fixed sentence for everything else", async () => {
  const answers: [unknown, unknown][] = [
    [{ ok: true, value: 3 }, 3],
    [{ ok: true, value: null }, null],
    [{ ok: true }, new Error(INVALID)],
    [{ ok: "true", value: 1 }, new Error(INVALID)],
    [Object.create({ ok: true, value: 1 }), new Error(INVALID)],
    [{ ok: false, error: { message: "Anahtar geçersiz." } }, new Error("Anahtar geçersiz.")],
    [{ ok: false, error: { message: "ş".repeat(600) } }, new Error("ş".repeat(600))],
    [{ ok: false, error: { message: "ş".repeat(601) } }, new Error(INVALID)],
    [{ ok: false, error: { message: "iki\nsatır" } }, new Error(INVALID)],
    [{ ok: false, error: { message: "" } }, new Error(INVALID)],
    [{ ok: false, error: "Anahtar geçersiz." }, new Error(INVALID)],
    [{ ok: 0, error: { message: "x" } }, new Error(INVALID)],
    [null, new Error(INVALID)],
    ["{\"ok\":true,\"value\":1}", new Error(INVALID)],
  ];
  for (const [reply, expected] of answers) {
    const call = invokeAI(async () => reply);
    if (expected instanceof Error) await assert.rejects(call, { message: expected.message }, JSON.stringify(reply));
    else assert.deepEqual(await call, expected);
  }
  for (const refusal of ["Bu pencerenin yerel belge erişimi yok.", new Error("x"), undefined]) {
    await assert.rejects(
      invokeAI(() => Promise.reject(refusal)),
      { message: AI_UNREACHABLE },
    );
  }
  await assert.rejects(
    invokeAI(() => {
      throw new TypeError("no handler");
    }),
    { message: AI_UNREACHABLE },
  );
});

test("each member sends its command with checked arguments and checks the value", async () => {
  const sent: [string, unknown][] = [];
  const replies: Record<string, unknown> = {
    get_settings: SETTINGS,
    save_profile: SETTINGS,
    save_connection: SETTINGS,
    remove_connection: SETTINGS,
    sign_out_morvane: SETTINGS,
    start_morvane_sign_in: { code: "BCDF-2345", expiresIn: 600, intervalSeconds: 5 },
    poll_morvane_sign_in: { status: "pending" },
    cancel_morvane_sign_in: null,
    open_plinks_pricing: null,
    cancel_ai: null,
    list_models: { connectionId: "yerel", models: [], modes: [{ id: "direct", name: "Doğrudan", description: "" }] },
  };
  const api = createAIApi({
    invoke: async (command, args) => {
      sent.push([command, args]);
      return { ok: true, value: replies[command] };
    },
    disposed: () => false,
  });
  assert.deepEqual(await api.getSettings(), SETTINGS);
  await api.saveProfile({ displayName: "  Ayşe " });
  await api.saveConnection({ name: " Yerel ", provider: "custom", baseUrl: "http://localhost:11434/v1/", apiKey: " sk " });
  await api.removeConnection("yerel");
  await api.signOutMorvane();
  assert.deepEqual(await api.startMorvaneSignIn(), { code: "BCDF-2345", expiresIn: 600, intervalSeconds: 5 });
  assert.deepEqual(await api.pollMorvaneSignIn(), { status: "pending" });
  assert.equal(await api.cancelMorvaneSignIn(), undefined);
  assert.equal(await api.openPlinksPricing(), undefined);
  assert.equal(await api.cancelAI("istek_1"), undefined);
  assert.equal((await api.getModels("yerel")).connectionId, "yerel");
  assert.deepEqual(sent, [
    ["get_settings", undefined],
    ["save_profile", { profile: { displayName: "Ayşe" } }],
    ["save_connection", { draft: { name: "Yerel", provider: "custom", baseUrl: "http://localhost:11434/v1", apiKey: "sk" } }],
    ["remove_connection", { id: "yerel" }],
    ["sign_out_morvane", undefined],
    ["start_morvane_sign_in", undefined],
    ["poll_morvane_sign_in", undefined],
    ["cancel_morvane_sign_in", undefined],
    ["open_plinks_pricing", undefined],
    ["cancel_ai", { requestId: "istek_1" }],
    ["list_models", { connectionId: "yerel" }],
  ]);

  sent.length = 0;
  replies["get_settings"] = { ...SETTINGS, version: 2 };
  await assert.rejects(api.getSettings(), { message: INVALID });
  await assert.rejects(api.getModels("baska"), { message: INVALID });
  await assert.rejects(api.removeConnection("a b"), { message: INVALID_INPUT });
  await assert.rejects(api.cancelAI("a.b"), { message: INVALID_INPUT });
  await assert.rejects(api.signInMorvaneWithPassword({ email: "yazar", password: "x" }), { message: INVALID_CREDENTIALS });
  await assert.rejects(
    api.generate({ requestId: "r", connectionId: "c", mode: "router", operation: "rewrite", instruction: "", text: "Metin.", modelId: "gpt-4o" }),
    { message: INVALID_INPUT },
  );
  assert.deepEqual(
    sent.map(([command]) => command),
    ["get_settings", "list_models"],
    "a refused argument sends nothing",
  );
});

test("a generation is answered with the result for the request that was sent", async () => {
  const request = { requestId: "r-1", connectionId: "c", mode: "connector" as const, operation: "rewrite" as const, instruction: "", text: "Metin.", modelId: "gpt-4o" };
  let reply: Record<string, unknown> = { requestId: "r-1", connectionId: "c", mode: "connector", text: "Yeni metin.", model: "gpt-4o", createdAt: "2026-12-15T04:00:00Z" };
  const api = createAIApi({ invoke: async () => ({ ok: true, value: reply }), disposed: () => false });
  assert.deepEqual(await api.generate(request), reply);
  reply = { ...reply, model: "gpt-4o-mini" };
  await assert.rejects(api.generate(request), { message: INVALID });
});

test("once the bridge is disposed nothing is sent, and an answer that comes after is dropped", async () => {
  let disposed = false;
  let sent = 0;
  let answer: (value: unknown) => void = () => undefined;
  const api = createAIApi({
    invoke: () => {
      sent += 1;
      return new Promise((resolve) => (answer = resolve));
    },
    disposed: () => disposed,
  });
  const pending = api.getSettings();
  disposed = true;
  answer({ ok: true, value: SETTINGS });
  await assert.rejects(pending, { message: CLOSED });
  await assert.rejects(api.getSettings(), { message: CLOSED });
  assert.equal(sent, 1);
});

test("the desktop API carries the thirteen AI members, frozen, over the shell's command call", async () => {
  const commands: string[] = [];
  const bridge = await createDesktopApi(
    {
      invoke: async (command) => {
        commands.push(command);
        return { ok: true, value: SETTINGS };
      },
      listen: async () => () => undefined,
    },
    { newId: () => "id", now: () => "2026-12-15T04:00:00Z" },
  );
  const members = [
    "getSettings",
    "signInMorvaneWithPassword",
    "startMorvaneSignIn",
    "pollMorvaneSignIn",
    "cancelMorvaneSignIn",
    "signOutMorvane",
    "openPlinksPricing",
    "saveProfile",
    "saveConnection",
    "removeConnection",
    "getModels",
    "generate",
    "cancelAI",
  ];
  const api = bridge.api as unknown as Record<string, unknown>;
  for (const member of members) assert.equal(typeof api[member], "function", member);
  assert.ok(Object.isFrozen(bridge.api));
  assert.deepEqual(await bridge.api.getSettings(), SETTINGS);
  bridge.dispose();
  await assert.rejects(bridge.api.getSettings(), { message: CLOSED });
  assert.deepEqual(commands, ["get_settings"]);
});
