// The AI boundary's checks on seeded random records: every valid record comes back rebuilt (keys
// the rule does not know dropped, texts normalised where the rule says so), and every record
// with one field broken is refused as a whole, with the sentence of its kind.
import assert from "node:assert/strict";
import { test } from "node:test";

import { GATEWAY_BASE_URL, MORVANE_ACCOUNT_CONNECTION, PROVIDERS, SUPPORT_KINDS } from "../../src/model/ai-types.ts";
import { LANGUAGES } from "../../src/model/languages.ts";
import {
  INVALID,
  INVALID_CREDENTIALS,
  INVALID_INPUT,
  baseUrl,
  billing,
  canceled,
  connectedSettings,
  connectionId,
  connectionInput,
  generationInput,
  generationResult,
  modelCatalog,
  profileInput,
  publicSettings,
  requestId,
  signInCredentials,
  signInPrompt,
  signInStatus,
} from "../../src/desktop/ai-boundary.ts";
import { random } from "../support/attribution-fixtures.ts";
import { CONTROL_CASES } from "../support/control-characters.ts";
import { ID_CHARS, identifier, pick, type Random } from "../support/random-records.ts";
import { TEST_SERVICE_BASE_ADDRESS } from "../support/build-settings.ts";

type Loose = Record<string, any>;
type Breaker = [string, (record: Loose) => void];

const SEEDS = 150;
const LABEL_PIECES = ["a", "Z", "ş", "İ", "ı", "é", "😀", "中", "مرحبا", "\"", "<b>", "&amp;", "’", " ", "\u00a0", "\u2028"];
const URLS = [
  "https://api.example.com/v1",
  "https://openrouter.ai/api/v1",
  "http://localhost:11434/v1",
  "http://127.0.0.1:8080",
  "http://[::1]:3000/api/v1",
  "https://xn--bcher-kva.example/yol/%C5%9F",
  "https://a.example:8443",
];
const UUID = "3f2c1a9e-7b4d-4c8a-9e1f-0a2b3c4d5e6f";
const SOURCE = "Belediye meclisi dün akşam yeni park projesini oy birliğiyle kabul etti; çalışmalar baharda başlayacak.";

function label(next: Random, max: number): string {
  let out = pick(next, ["a", "Ş", "中", "😀", "1"]);
  const count = Math.floor(next() * 12);
  for (let n = 0; n < count; n++) out += pick(next, LABEL_PIECES);
  out += pick(next, ["b", "ğ", "😀"]);
  if (next() < 0.05) out = out.padEnd(max, "x");
  return out.length > max ? out.slice(0, max - 1) + "z" : out;
}

function modelId(next: Random): string {
  return "m" + identifier(next, ID_CHARS + "_./:@", 40);
}

function email(next: Random): string {
  return `${identifier(next, "abcxyz019._+", 20)}@${identifier(next, "abcxyz019-", 20)}.example`;
}

function maybe<T>(next: Random, value: () => T): T | undefined {
  return next() < 0.5 ? value() : undefined;
}

function defined(record: Loose): Loose {
  return Object.fromEntries(Object.entries(record).filter(([, value]) => value !== undefined));
}

/** A rebuilt record and the input it comes from: the same with a key the rule does not know. */
function withExtra(expected: Loose): { input: Loose; expected: Loose } {
  return { input: { ...structuredClone(expected), extra: "<script>" }, expected };
}

function connection(next: Random, id: string): Loose {
  return {
    id,
    name: label(next, 80),
    provider: pick(next, PROVIDERS).id,
    baseUrl: pick(next, URLS),
    hasKey: next() < 0.5,
  };
}

function managed(next: Random): Loose {
  return { id: MORVANE_ACCOUNT_CONNECTION, name: label(next, 80), provider: "gateway", baseUrl: GATEWAY_BASE_URL, hasKey: true };
}

function settings(next: Random, signedIn = next() < 0.5): Loose {
  const count = 1 + Math.floor(next() * 4);
  const connections = Array.from({ length: count }, (_, n) => connection(next, `c${n}-${identifier(next, ID_CHARS, 20)}`));
  const view: Loose = { version: 1, profile: { displayName: next() < 0.2 ? "" : label(next, 80) }, connections };
  if (signedIn) {
    view["account"] = { email: email(next), expiresAt: 1 + Math.floor(next() * 2 ** 40) };
    connections.splice(Math.floor(next() * connections.length), 0, managed(next));
  }
  return view;
}

/** Checks `check` on SEEDS random records and on each of them with every breaker applied in turn. */
function exercise(
  name: string,
  make: (next: Random) => { input: Loose; expected: unknown },
  check: (value: Loose) => unknown,
  sentence: string,
  breakers: Breaker[],
): void {
  test(`${name}: valid records come back rebuilt, each broken field refuses the whole record`, () => {
    for (let seed = 1; seed <= SEEDS; seed += 1) {
      const next = random(seed * 104_729);
      const { input, expected } = make(next);
      const kept = structuredClone(input);
      assert.deepEqual(check(input), expected, `seed ${seed}`);
      assert.deepEqual(input, kept, `seed ${seed}: the input is left as it was`);
      for (const [what, breakRecord] of breakers) {
        const broken = structuredClone(input);
        breakRecord(broken);
        assert.throws(() => check(broken), { message: sentence }, `seed ${seed}: ${what}`);
      }
    }
  });
}

const first = (record: Loose, key: string): Loose => record[key][0];

exercise(
  "publicSettings",
  (next) => {
    const view = settings(next);
    const input = structuredClone(view);
    input["connections"][0]["secret"] = "sk-test";
    input["profile"]["other"] = 1;
    return { input, expected: view };
  },
  publicSettings,
  INVALID,
  [
    ["version 2", (r) => (r["version"] = 2)],
    ["version as text", (r) => (r["version"] = "1")],
    ["no profile", (r) => delete r["profile"]],
    ["display name a number", (r) => (r["profile"]["displayName"] = 7)],
    ["display name of 81", (r) => (r["profile"]["displayName"] = "a".repeat(81))],
    ["display name with a line feed", (r) => (r["profile"]["displayName"] = "a\nb")],
    ["connections not a list", (r) => (r["connections"] = {})],
    ["21 connections without an account", (r) => {
      delete r["account"];
      r["connections"] = Array.from({ length: 21 }, (_, n) => ({ ...r["connections"].at(-1), id: `n${n}`, provider: "openai" }));
    }],
    ["22 connections", (r) => {
      r["account"] = { email: "a@b.example", expiresAt: 5 };
      r["connections"] = Array.from({ length: 22 }, (_, n) => ({ ...r["connections"].at(-1), id: `n${n}`, provider: "openai" }));
    }],
    ["a connection that is a list", (r) => (r["connections"][0] = [])],
    ["a connection id with a space", (r) => (first(r, "connections")["id"] = "a b")],
    ["a connection id of 81", (r) => (first(r, "connections")["id"] = "a".repeat(81))],
    ["a blank connection name", (r) => (first(r, "connections")["name"] = " \u00a0")],
    ["a connection name of 81", (r) => (first(r, "connections")["name"] = "a".repeat(81))],
    ["a connection name with DEL", (r) => (first(r, "connections")["name"] = "a\u007f")],
    ["an unknown provider", (r) => (first(r, "connections")["provider"] = "mistral")],
    ["an ftp address", (r) => (first(r, "connections")["baseUrl"] = "ftp://a.example/v1")],
    ["http on another host", (r) => (first(r, "connections")["baseUrl"] = "http://a.example/v1")],
    ["an address with a query", (r) => (first(r, "connections")["baseUrl"] = "https://a.example/v1?x=1")],
    ["an address with a user", (r) => (first(r, "connections")["baseUrl"] = "https://u:p@a.example/v1")],
    ["hasKey as text", (r) => (first(r, "connections")["hasKey"] = "true")],
    ["two connections of one id", (r) => r["connections"].push({ ...r["connections"][0], provider: "openai", baseUrl: URLS[0] })],
    ["an account that is text", (r) => (r["account"] = "a@b.example")],
    ["an account e-mail without @", (r) => (r["account"] = { email: "ab.example", expiresAt: 5 })],
    ["an account e-mail of 321", (r) => (r["account"] = { email: "a@" + "b".repeat(319), expiresAt: 5 })],
    ["an account expiring at 0", (r) => (r["account"] = { email: "a@b.example", expiresAt: 0 })],
    ["an account expiring at 1.5", (r) => (r["account"] = { email: "a@b.example", expiresAt: 1.5 })],
    ["an account expiring beyond safe integers", (r) => (r["account"] = { email: "a@b.example", expiresAt: 2 ** 53 })],
    ["the managed connection without an account", (r) => {
      delete r["account"];
      r["connections"] = r["connections"].filter((c: Loose) => c["id"] !== MORVANE_ACCOUNT_CONNECTION);
      r["connections"].push({ ...managed(random(1)) });
    }],
    ["the managed connection on another provider", (r) => {
      r["account"] = { email: "a@b.example", expiresAt: 5 };
      r["connections"] = [{ ...managed(random(1)), provider: "openai" }];
    }],
    ["the managed connection at another address", (r) => {
      r["account"] = { email: "a@b.example", expiresAt: 5 };
      r["connections"] = [{ ...managed(random(1)), baseUrl: "https://baska.example/v1" }];
    }],
    ["the managed connection without its key", (r) => {
      r["account"] = { email: "a@b.example", expiresAt: 5 };
      r["connections"] = [{ ...managed(random(1)), hasKey: false }];
    }],
  ],
);

exercise(
  "connectedSettings",
  (next) => withExtra(settings(next, true)),
  connectedSettings,
  INVALID,
  [
    ["no account and no managed connection", (r) => {
      delete r["account"];
      r["connections"] = r["connections"].filter((c: Loose) => c["id"] !== MORVANE_ACCOUNT_CONNECTION);
    }],
    ["an account but no managed connection", (r) => {
      r["connections"] = r["connections"].filter((c: Loose) => c["id"] !== MORVANE_ACCOUNT_CONNECTION);
    }],
    ["a connection name of 81", (r) => (first(r, "connections")["name"] = "a".repeat(81))],
  ],
);

const CODE_LETTERS = "BCDFGHJKLMNPQRSTVWXYZ23456789";
exercise(
  "signInPrompt",
  (next) =>
    withExtra({
      code: `${identifier(next, CODE_LETTERS, 1).padEnd(4, "B")}-${identifier(next, CODE_LETTERS, 1).padEnd(4, "9")}`,
      expiresIn: 30 + Math.floor(next() * 571),
      intervalSeconds: 5 + Math.floor(next() * 26),
    }),
  signInPrompt,
  INVALID,
  [
    ["a vowel in the code", (r) => (r["code"] = "ABCD-BCDF")],
    ["lower case", (r) => (r["code"] = r["code"].toLowerCase())],
    ["no dash", (r) => (r["code"] = r["code"].replace("-", ""))],
    ["a zero", (r) => (r["code"] = "BCD0-BCDF")],
    ["expiresIn 29", (r) => (r["expiresIn"] = 29)],
    ["expiresIn 601", (r) => (r["expiresIn"] = 601)],
    ["expiresIn 30.5", (r) => (r["expiresIn"] = 30.5)],
    ["interval 4", (r) => (r["intervalSeconds"] = 4)],
    ["interval 31", (r) => (r["intervalSeconds"] = 31)],
    ["interval as text", (r) => (r["intervalSeconds"] = "5")],
  ],
);

exercise(
  "signInStatus",
  (next) => {
    const status = pick(next, ["pending", "expired", "connected"] as const);
    if (status !== "connected") return withExtra({ status });
    return withExtra({ status, settings: settings(next, true) });
  },
  signInStatus,
  INVALID,
  [
    ["an unknown status", (r) => (r["status"] = "approved")],
    ["connected without settings", (r) => {
      r["status"] = "connected";
      delete r["settings"];
    }],
    ["connected without an account", (r) => {
      r["status"] = "connected";
      r["settings"] = { version: 1, profile: { displayName: "" }, connections: [] };
    }],
  ],
);

function catalog(next: Random): Loose {
  const models = Array.from({ length: 1 + Math.floor(next() * 5) }, (_, n) =>
    defined({
      id: `${modelId(next)}-${n}`,
      name: label(next, 300),
      available: next() < 0.7,
      description: maybe(next, () => (next() < 0.3 ? "" : label(next, 300))),
    }),
  );
  const modeIds = ["router", "connector", "direct"].filter(() => next() < 0.6);
  if (modeIds.length === 0) modeIds.push("direct");
  const modes = modeIds.map((id) => ({ id, name: label(next, 300), description: next() < 0.3 ? "" : label(next, 600) }));
  const loaded = Array.from({ length: 1 + Math.floor(next() * 3) }, (_, n) => ({
    id: `${modelId(next)}-${n}`,
    contextLength: 1 + Math.floor(next() * 16_777_216),
  }));
  return defined({
    connectionId: `c-${identifier(next, ID_CHARS, 30)}`,
    models,
    modes,
    localRuntime: maybe(next, () => ({
      kind: "ollama",
      version: pick(next, ["0.5.7", "12.0.100", "1.2.3-rc.1", "1.2.3+build.7"]),
      generationTimeoutMs: 1 + Math.floor(next() * 300_000),
      loadedModels: loaded,
    })),
  });
}

function withRuntime(r: Loose): Loose {
  r["localRuntime"] ??= { kind: "ollama", version: "0.5.7", generationTimeoutMs: 1, loadedModels: [{ id: "llama3", contextLength: 8 }] };
  return r["localRuntime"];
}

exercise(
  "modelCatalog",
  (next) => {
    const expected = catalog(next);
    const input = structuredClone(expected);
    input["models"][0]["pricing"] = { input: 1 };
    return { input, expected };
  },
  (value) => modelCatalog(value, value["connectionId"] === "other-id" ? "c-expected" : value["connectionId"]),
  INVALID,
  [
    ["another connection's catalogue", (r) => (r["connectionId"] = "other-id")],
    ["models not a list", (r) => (r["models"] = null)],
    ["10,001 models", (r) => (r["models"] = Array.from({ length: 10_001 }, (_, n) => ({ id: `m${n}`, name: "m", available: true })))],
    ["a reserved model id", (r) => (first(r, "models")["id"] = "Router")],
    ["another reserved model id", (r) => (first(r, "models")["id"] = "LCM")],
    ["a model id with a space", (r) => (first(r, "models")["id"] = "gpt 4")],
    ["a model id of 301", (r) => (first(r, "models")["id"] = "m".repeat(301))],
    ["a blank model name", (r) => (first(r, "models")["name"] = " ")],
    ["availability as text", (r) => (first(r, "models")["available"] = "yes")],
    ["a description of 301", (r) => (first(r, "models")["description"] = "d".repeat(301))],
    ["a description with a tab", (r) => (first(r, "models")["description"] = "a\tb")],
    ["two models of one id", (r) => r["models"].push({ ...r["models"][0] })],
    ["no modes", (r) => (r["modes"] = [])],
    ["four modes", (r) => (r["modes"] = ["router", "connector", "direct", "router"].map((id) => ({ id, name: "n", description: "" })))],
    ["an unknown mode", (r) => (first(r, "modes")["id"] = "brace")],
    ["a blank mode name", (r) => (first(r, "modes")["name"] = "")],
    ["a mode description of 601", (r) => (first(r, "modes")["description"] = "d".repeat(601))],
    ["two modes of one id", (r) => (r["modes"] = [r["modes"][0], { ...r["modes"][0] }])],
    ["a runtime of another kind", (r) => (withRuntime(r)["kind"] = "llamacpp")],
    ["a runtime version of two numbers", (r) => (withRuntime(r)["version"] = "0.5")],
    ["a runtime timeout of 0", (r) => (withRuntime(r)["generationTimeoutMs"] = 0)],
    ["a runtime timeout of 300,001", (r) => (withRuntime(r)["generationTimeoutMs"] = 300_001)],
    ["a context length of 0", (r) => (withRuntime(r)["loadedModels"][0]["contextLength"] = 0)],
    ["a context length of 2^24 + 1", (r) => (withRuntime(r)["loadedModels"][0]["contextLength"] = 16_777_217)],
    ["a loaded model with a reserved id", (r) => (withRuntime(r)["loadedModels"][0]["id"] = "connector")],
    ["two loaded models of one id", (r) => {
      const runtime = withRuntime(r);
      runtime["loadedModels"].push({ ...runtime["loadedModels"][0] });
    }],
  ],
);

function request(next: Random): Loose {
  const operation = pick(next, ["proofread", "rewrite", "summarize", "translate", "custom", "support"] as const);
  const mode = pick(next, ["router", "connector", "direct"] as const);
  const kind = pick(next, SUPPORT_KINDS);
  return defined({
    requestId: identifier(next, ID_CHARS + "_", 100),
    connectionId: identifier(next, ID_CHARS, 80),
    mode,
    operation,
    instruction: operation === "custom" || next() < 0.3 ? label(next, 4_000) : "",
    text: operation === "custom" && next() < 0.3 ? "" : label(next, 40_000),
    modelId: mode === "router" ? undefined : modelId(next),
    textLanguage: maybe(next, () => (next() < 0.3 ? "auto" : pick(next, LANGUAGES).code)),
    targetLanguage: operation === "translate" ? maybe(next, () => pick(next, LANGUAGES).code) : undefined,
    support: operation === "support" ? { kind: kind.id, sourceText: kind.requiresSource || next() < 0.5 ? SOURCE : "" } : undefined,
  });
}

function asSupport(r: Loose): void {
  r["operation"] = "support";
  r["text"] = "Bir paragraf.";
  delete r["targetLanguage"];
  r["support"] = { kind: "news", sourceText: SOURCE };
}

exercise(
  "generationInput",
  (next) => withExtra(request(next)),
  generationInput,
  INVALID_INPUT,
  [
    ["an unknown mode", (r) => (r["mode"] = "brace")],
    ["an unknown operation", (r) => (r["operation"] = "expand")],
    ["an instruction of 4,001", (r) => (r["instruction"] = "i".repeat(4_001))],
    ["a text of 40,001", (r) => (r["text"] = "t".repeat(40_001))],
    ["a text that is not a string", (r) => (r["text"] = ["a"])],
    ["a blank text to rewrite", (r) => {
      r["operation"] = "rewrite";
      delete r["targetLanguage"];
      delete r["support"];
      r["text"] = " \n ";
    }],
    ["a blank custom instruction", (r) => {
      r["operation"] = "custom";
      delete r["targetLanguage"];
      delete r["support"];
      r["instruction"] = "\u3000";
    }],
    ["a request id with a dot", (r) => (r["requestId"] = "a.b")],
    ["a request id of 101", (r) => (r["requestId"] = "r".repeat(101))],
    ["a connection id with an underscore", (r) => (r["connectionId"] = "a_b")],
    ["a model in router mode", (r) => {
      r["mode"] = "router";
      r["modelId"] = "gpt-4o";
    }],
    ["no model in connector mode", (r) => {
      r["mode"] = "connector";
      delete r["modelId"];
    }],
    ["a reserved model", (r) => {
      r["mode"] = "direct";
      r["modelId"] = "brace";
    }],
    ["an unknown text language", (r) => (r["textLanguage"] = "xx")],
    ["a target language outside translation", (r) => {
      r["operation"] = "summarize";
      r["text"] = "Metin.";
      delete r["support"];
      r["targetLanguage"] = "en";
    }],
    ["a target language of auto", (r) => {
      r["operation"] = "translate";
      r["text"] = "Metin.";
      delete r["support"];
      r["targetLanguage"] = "auto";
    }],
    ["support with another operation", (r) => {
      r["operation"] = "proofread";
      r["text"] = "Metin.";
      delete r["targetLanguage"];
      r["support"] = { kind: "joke", sourceText: "" };
    }],
    ["support without its record", (r) => {
      asSupport(r);
      delete r["support"];
    }],
    ["an unknown support kind", (r) => {
      asSupport(r);
      r["support"]["kind"] = "poem";
    }],
    ["a source of 16,001", (r) => {
      asSupport(r);
      r["support"]["sourceText"] = SOURCE + "s".repeat(16_001 - SOURCE.length);
    }],
    ["more than 56,000 in all", (r) => {
      asSupport(r);
      r["text"] = "t".repeat(40_000);
      r["instruction"] = "i".repeat(4_000);
      r["support"]["sourceText"] = SOURCE + "s".repeat(12_001 - SOURCE.length);
    }],
    ["a news source of links only", (r) => {
      asSupport(r);
      r["support"]["sourceText"] = "https://haber.example/yazi www.ornek.example ajans.example.com.tr/haber";
    }],
  ],
);

function billingRecord(next: Random, forRequest: string): Loose {
  const status = pick(next, ["reserved", "executing", "settled", "released", "pending", "insufficient", "unknown"] as const);
  const reserved = maybe(next, () => 1 + Math.floor(next() * 1_000));
  const final = status === "settled" || status === "released" || status === "insufficient";
  const charged = !final ? undefined : status === "settled" ? Math.floor(next() * ((reserved ?? 2 ** 31 - 1) + 1)) : 0;
  const operationId = forRequest === UUID ? UUID.toUpperCase() : "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
  return defined({
    operationId,
    status,
    reservedAttach: reserved,
    chargedAttach: charged,
    outputTokenLimit: maybe(next, () => 1 + Math.floor(next() * (2 ** 31 - 1))),
  });
}

exercise(
  "billing",
  (next) => {
    const forRequest = next() < 0.5 ? UUID : "istek-1";
    return withExtra({ forRequest, ...billingRecord(next, forRequest) });
  },
  (value) => {
    const { forRequest, ...record } = value;
    return { forRequest, ...billing(record, forRequest) };
  },
  INVALID,
  [
    ["an operation id that is no UUID", (r) => (r["operationId"] = "op-1")],
    ["an unknown status", (r) => (r["status"] = "charged")],
    ["another operation than the request's", (r) => {
      r["forRequest"] = UUID;
      r["operationId"] = "0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d";
    }],
    ["a reservation of 0", (r) => (r["reservedAttach"] = 0)],
    ["a reservation of 2^31", (r) => (r["reservedAttach"] = 2 ** 31)],
    ["a token limit of 0", (r) => (r["outputTokenLimit"] = 0)],
    ["a negative charge", (r) => {
      r["status"] = "settled";
      r["chargedAttach"] = -1;
    }],
    ["a final status without a charge", (r) => {
      r["status"] = "insufficient";
      delete r["chargedAttach"];
    }],
    ["a charge above the reservation", (r) => {
      r["status"] = "settled";
      r["reservedAttach"] = 10;
      r["chargedAttach"] = 11;
    }],
    ["released with a charge of 5", (r) => {
      r["status"] = "released";
      delete r["reservedAttach"];
      r["chargedAttach"] = 5;
    }],
    ["pending with a charge", (r) => {
      r["status"] = "pending";
      r["chargedAttach"] = 0;
    }],
  ],
);

exercise(
  "generationResult",
  (next) => {
    const sent = request(next);
    sent["requestId"] = next() < 0.5 ? UUID : sent["requestId"];
    const result = defined({
      requestId: sent["requestId"],
      connectionId: sent["connectionId"],
      mode: sent["mode"],
      text: label(next, 64_000),
      model: sent["mode"] === "connector" ? sent["modelId"] : modelId(next),
      createdAt: pick(next, ["2026-12-15T04:00:00Z", "2026-12-15T07:00:00.123+03:00"]),
      modelAlias: maybe(next, () => label(next, 160)),
      billing: maybe(next, () => billingRecord(next, sent["requestId"])),
    });
    return withExtra({ sent, ...result });
  },
  (value) => {
    const { sent, extra, ...reply } = value;
    return { sent, ...generationResult({ ...reply, extra }, generationInput(sent)) };
  },
  INVALID,
  [
    ["another request id", (r) => (r["requestId"] = "baska")],
    ["another connection", (r) => (r["connectionId"] = "baska")],
    ["another mode", (r) => (r["mode"] = r["mode"] === "direct" ? "router" : "direct")],
    ["a blank text", (r) => (r["text"] = " ")],
    ["a text of 64,001", (r) => (r["text"] = "t".repeat(64_001))],
    ["a reserved model", (r) => (r["model"] = "router")],
    ["another model in connector mode", (r) => {
      r["sent"] = { ...r["sent"], mode: "connector", modelId: "gpt-4o" };
      r["mode"] = "connector";
      r["model"] = "gpt-4o-mini";
    }],
    ["an alias of 161", (r) => (r["modelAlias"] = "a".repeat(161))],
    ["a date the page cannot read", (r) => (r["createdAt"] = "dün")],
    ["a date of 65", (r) => (r["createdAt"] = "2026-12-15T04:00:00Z".padEnd(65, " "))],
    ["a broken billing record", (r) => (r["billing"] = { operationId: UUID, status: "released", chargedAttach: 5 })],
  ],
);

test("generationResult: a reply's control characters reach the page as the document may hold them", () => {
  const sent = generationInput(request(random(7)));
  for (const { name, char, stored } of CONTROL_CASES) {
    const reply = { requestId: sent.requestId, connectionId: sent.connectionId, mode: sent.mode, createdAt: "2026-12-15T04:00:00Z" };
    const model = sent.mode === "connector" ? sent.modelId : "gpt-4o";
    const { text } = generationResult({ ...reply, model, text: `x${char}y${char}\r\n` }, sent);
    assert.equal(text, `x${stored}y${stored}\n`, name);
  }
});

exercise(
  "connectionInput",
  (next) => {
    const name = label(next, 80);
    const key = maybe(next, () => identifier(next, ID_CHARS + "_", 200));
    const expected = defined({
      id: maybe(next, () => identifier(next, ID_CHARS, 80)),
      name,
      provider: pick(next, PROVIDERS).id,
      baseUrl: pick(next, URLS),
      apiKey: key,
    });
    const input = { ...expected, name: `  ${name}\t`, baseUrl: ` ${expected["baseUrl"]}/ `, ...(key === undefined ? {} : { apiKey: ` ${key} ` }) };
    return { input, expected };
  },
  connectionInput,
  INVALID_INPUT,
  [
    ["a blank name", (r) => (r["name"] = "   ")],
    ["a name of 81 once trimmed", (r) => (r["name"] = " " + "a".repeat(81))],
    ["a name with a line feed", (r) => (r["name"] = "a\nb")],
    ["an unknown provider", (r) => (r["provider"] = "gemini")],
    ["an id with a space", (r) => (r["id"] = "a b")],
    ["an id that is a number", (r) => (r["id"] = 7)],
    ["a key of 16,385", (r) => (r["apiKey"] = "k".repeat(16_385))],
    ["a key with a line feed", (r) => (r["apiKey"] = "sk-\nabc")],
    ["a key that is a number", (r) => (r["apiKey"] = 42)],
    ["an address with a fragment", (r) => (r["baseUrl"] = "https://a.example/v1#x")],
    ["an address with a space inside", (r) => (r["baseUrl"] = "https://a.example/v 1")],
    ["an address of 2,049", (r) => (r["baseUrl"] = "https://a.example/" + "p".repeat(2_031))],
    ["an empty address", (r) => (r["baseUrl"] = "")],
  ],
);

exercise(
  "profileInput",
  (next) => {
    const displayName = next() < 0.2 ? "" : label(next, 80);
    return { input: { displayName: ` ${displayName} `, extra: 1 }, expected: { displayName } };
  },
  profileInput,
  INVALID_INPUT,
  [
    ["a name of 81", (r) => (r["displayName"] = "a".repeat(81))],
    ["a name with a control character", (r) => (r["displayName"] = "a\u0001")],
    ["a name that is not a string", (r) => (r["displayName"] = null)],
  ],
);

exercise(
  "signInCredentials",
  (next) => {
    const address = email(next);
    const password = label(next, 1_000);
    return { input: { email: ` ${address}\n`, password, extra: true }, expected: { email: address, password } };
  },
  signInCredentials,
  INVALID_CREDENTIALS,
  [
    ["an e-mail without @", (r) => (r["email"] = "yazar.example")],
    ["an e-mail with a space", (r) => (r["email"] = "ya zar@a.example")],
    ["an e-mail of 255", (r) => (r["email"] = "a@" + "b".repeat(253))],
    ["an e-mail of 254 units but more bytes", (r) => (r["email"] = "ş@" + "ş".repeat(200))],
    ["an empty password", (r) => (r["password"] = "")],
    ["a password of 1,025", (r) => (r["password"] = "p".repeat(1_025))],
    ["a password of 1,024 units but more bytes", (r) => (r["password"] = "ş".repeat(1_000))],
    ["a password that is a number", (r) => (r["password"] = 1234)],
  ],
);

test("ids, addresses and the empty answer of cancels", () => {
  for (const good of ["a", "A-9", "x".repeat(80)]) assert.equal(connectionId(good), good);
  for (const bad of ["", "a_b", "x".repeat(81), " a", 7, null]) assert.throws(() => connectionId(bad), { message: INVALID_INPUT });
  for (const good of ["a", "a_b-C", "x".repeat(100)]) assert.equal(requestId(good), good);
  for (const bad of ["", "a.b", "x".repeat(101), "ş"]) assert.throws(() => requestId(bad), { message: INVALID_INPUT });

  const addresses: [string, string][] = [
    ["http://localhost:11434/v1/", "http://localhost:11434/v1"],
    ["HTTPS://API.Example.COM/v1//", "https://api.example.com/v1"],
    ["https://a.example", "https://a.example"],
    ["http://[::1]/", "http://[::1]"],
    [" https://a.example/v1 ", "https://a.example/v1"],
  ];
  for (const [given, normal] of addresses) assert.equal(baseUrl(given), normal, given);
  for (const bad of ["http://a.example/v1", "http://localhost.example/", "https://a.example/?", "https://a.example/#", "file:///etc", "https://", "https://a.example/\u0000"]) {
    assert.throws(() => baseUrl(bad), { message: INVALID_INPUT }, bad);
  }

  assert.equal(canceled(null), undefined);
  assert.equal(canceled(undefined), undefined);
  for (const bad of [0, "", {}, false]) assert.throws(() => canceled(bad), { message: INVALID });
});

test("the gateway connection is recognised by the service root the page was built with", () => {
  assert.equal(GATEWAY_BASE_URL, `${TEST_SERVICE_BASE_ADDRESS}/v1`);
  assert.equal(PROVIDERS[0].baseUrl, GATEWAY_BASE_URL);
  const account = { email: "yazar@ornek.example", expiresAt: 4_102_444_800 };
  const view = (address: string) => ({
    version: 1,
    profile: { displayName: "" },
    connections: [{ id: MORVANE_ACCOUNT_CONNECTION, name: "Morvane", provider: "gateway", baseUrl: address, hasKey: true }],
    account,
  });
  assert.equal(connectedSettings(view(`${TEST_SERVICE_BASE_ADDRESS}/v1/`)).connections[0]!.baseUrl, GATEWAY_BASE_URL);
  assert.throws(() => connectedSettings(view("https://api.morvane.invalid/v1")), { message: INVALID });
});
