import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { invoke, listen } from "../../src/desktop/shell.ts";

// A stand-in for the shell's script message handler: records the posted calls and answers with
// whatever the test put in `answer`. Like the shell, it keeps staged texts for the next call, which
// takes them as its first raw values; `stageAnswer` answers the staging messages.
type Frame = { parts: Array<number | [number, number]>; id?: string; base?: string };
type Posted = { cmd: string; args: Record<string, unknown>; raw?: Record<string, Frame> };
const posted: Posted[] = [];
const postedRaw: string[][] = [];
const messages: string[][] = [];
let staged: string[] = [];
const NULL_VALUE = JSON.stringify({ kind: "value", value: null });
let answer: (call: Posted) => unknown = () => NULL_VALUE;
let stageAnswer: () => unknown = () => NULL_VALUE;

const page = globalThis as unknown as {
  webkit?: unknown;
  __penwiseShellEvents?: (batch: unknown) => void;
};
page.webkit = {
  messageHandlers: {
    penwiseIpc: {
      postMessage: async (message: string | string[]) => {
        const [text, ...own] = typeof message === "string" ? [message] : message;
        messages.push(typeof message === "string" ? [message] : message);
        const frame = JSON.parse(text!) as Posted | { stage: number };
        if ("stage" in frame) {
          assert.equal(frame.stage, own.length);
          const reply = stageAnswer();
          staged = parseReplyKind(reply) === "value" ? [...staged, ...own] : [];
          return reply;
        }
        const raw = [...staged, ...own];
        staged = [];
        posted.push(frame);
        postedRaw.push(raw);
        return answer(frame);
      },
    },
  },
};

function deliver(batch: unknown): void {
  assert.ok(page.__penwiseShellEvents, "the shim installs its event receiver");
  page.__penwiseShellEvents(batch);
}

function parseReplyKind(reply: unknown): unknown {
  return typeof reply === "string" ? (JSON.parse(reply) as { kind?: unknown }).kind : undefined;
}

beforeEach(() => {
  posted.length = 0;
  postedRaw.length = 0;
  messages.length = 0;
  staged = [];
  answer = () => NULL_VALUE;
  stageAnswer = () => NULL_VALUE;
});

test("invoke posts {cmd, args} and resolves with the value", async () => {
  answer = (call) => JSON.stringify({ kind: "value", value: { echoed: call.args } });
  assert.deepEqual(await invoke("save_document", { format: "txt" }), { echoed: { format: "txt" } });
  assert.deepEqual(await invoke("load_workspace"), { echoed: {} });
  assert.deepEqual(posted, [
    { cmd: "save_document", args: { format: "txt" } },
    { cmd: "load_workspace", args: {} },
  ]);
});

test("large text arguments are posted beside the call, unescaped", async () => {
  const contents = JSON.stringify({ title: '"alıntı"\n' });
  await invoke("store_workspace", {}, { contents });
  await invoke("load_workspace", {}, {});
  assert.deepEqual(posted, [
    { cmd: "store_workspace", args: {}, raw: { contents: { parts: [0] } } },
    { cmd: "load_workspace", args: {} },
  ]);
  assert.deepEqual(postedRaw, [[contents], []]);
});

// The shell's side of framed arguments: parts joined from the posted texts and byte spans of the
// text it kept under the base's id.
const keptByShell = new Map<string, { id: string; bytes: Buffer }>();
function joinedByShell(call: Posted, texts: string[]): Record<string, string> {
  const joined: Record<string, string> = {};
  for (const [name, frame] of Object.entries(call.raw ?? {})) {
    const key = `${call.cmd}/${name}`;
    const kept = keptByShell.get(key);
    if (frame.base !== undefined && kept?.id !== frame.base) throw new Error(`unknown base ${frame.base}`);
    const bytes = Buffer.concat(
      frame.parts.map((part) => (typeof part === "number" ? Buffer.from(texts[part]!) : kept!.bytes.subarray(part[0], part[0] + part[1]))),
    );
    if (frame.id === undefined) keptByShell.delete(key);
    else keptByShell.set(key, { id: frame.id, bytes });
    joined[name] = bytes.toString();
  }
  return joined;
}

test("an argument in pieces sends again only the pieces the shell does not hold", async () => {
  keptByShell.clear();
  const joined: Record<string, string>[] = [];
  answer = (call) => {
    joined.push(joinedByShell(call, postedRaw[postedRaw.length - 1]!));
    return JSON.stringify({ kind: "value", value: null });
  };
  const piece = (n: number, mark = "") => `{"parça":${n},"metin":"${"ğüş 東京 😀 ".repeat(20)}${mark}"}`;
  const first = ['{"documents":[', ...[0, 1, 2, 3, 4].map((n) => piece(n)), "]}"];
  await invoke("store_workspace", {}, { contents: first });
  assert.equal(joined[0]!.contents, first.join(""));
  assert.equal(postedRaw[0]!.join(""), first.join(""));

  // One piece changed and one added: the rest travels as two spans of what the shell holds.
  const second = ['{"documents":[', piece(0), piece(1), piece(2, "x"), piece(3), piece(4), piece(5), "]}"];
  await invoke("store_workspace", {}, { contents: second });
  assert.equal(joined[1]!.contents, second.join(""));
  assert.deepEqual(postedRaw[1], ['{"documents":[', piece(2, "x"), piece(5), "]}"]);
  assert.equal(posted[1]!.raw!["contents"]!.parts.filter(Array.isArray).length, 2);

  // A refused call leaves no base: the next one sends everything again.
  answer = (call) => {
    joinedByShell(call, postedRaw[postedRaw.length - 1]!);
    return JSON.stringify({ kind: "error", error: "Belge alanı geçersiz." });
  };
  await assert.rejects(invoke("store_workspace", {}, { contents: second }));
  answer = (call) => {
    joined.push(joinedByShell(call, postedRaw[postedRaw.length - 1]!));
    return JSON.stringify({ kind: "value", value: null });
  };
  await invoke("store_workspace", {}, { contents: second });
  assert.equal(posted[3]!.raw!["contents"]!.base, undefined);
  assert.equal(postedRaw[3]!.join(""), second.join(""));

  // A call sent while another is under way names no base either; the later one's text is kept.
  const third = [...second.slice(0, -1), piece(6), "]}"];
  await Promise.all([invoke("store_workspace", {}, { contents: third }), invoke("store_workspace", {}, { contents: second })]);
  assert.equal(posted[5]!.raw!["contents"]!.base, undefined);
  await invoke("store_workspace", {}, { contents: third });
  assert.deepEqual(postedRaw[6], ['{"documents":[', piece(6), "]}"]);
  assert.equal(joined[joined.length - 1]!.contents, third.join(""));
});

const STAGE_ABOVE = 256 * 1024;
const STAGE_MESSAGE = 128 * 1024;
const isHigh = (code: number) => code >= 0xd800 && code <= 0xdbff;
const isLow = (code: number) => code >= 0xdc00 && code <= 0xdfff;

test("a large call's texts go ahead in small messages and join to the same arguments", async () => {
  // A pair straddles the first message's edge; "x😀" puts the later edges on both halves in turn.
  const long = "a".repeat(STAGE_MESSAGE - 1) + "😀" + "x😀".repeat(200_000) + "son";
  const piece = (n: number) => `{"parça":${n},"metin":"${"ğüş 東京 😀 ".repeat(20)}"}`;
  const many = Array.from({ length: 2_000 }, (_, n) => piece(n));
  const cases: Array<{ name: string; raw: Record<string, string | string[]> }> = [
    { name: "one long text", raw: { contents: long } },
    { name: "many small pieces", raw: { contents: many } },
    { name: "long pieces beside a long text", raw: { contents: ["[", long, long.slice(5), "]"], html: long.slice(1) } },
  ];
  keptByShell.clear();
  for (const { name, raw } of cases) {
    messages.length = 0;
    const joined: Record<string, string>[] = [];
    answer = (call) => {
      joined.push(joinedByShell(call, postedRaw[postedRaw.length - 1]!));
      return NULL_VALUE;
    };
    await invoke("store_workspace", { kind: "tam" }, raw);
    const expected = Object.fromEntries(Object.entries(raw).map(([key, value]) => [key, typeof value === "string" ? value : value.join("")]));
    assert.deepEqual(joined, [expected], name);
    assert.ok(messages.length > 2, name);
    const frames = messages.map((message) => JSON.parse(message[0]!) as Record<string, unknown>);
    assert.ok(frames.slice(0, -1).every((frame) => "stage" in frame), name);
    assert.deepEqual(frames[frames.length - 1]!.args, { kind: "tam" }, name);
    for (const [, ...texts] of messages) {
      assert.ok(texts.reduce((units, text) => units + text.length, 0) <= STAGE_MESSAGE, name);
      for (const text of texts) {
        assert.ok(!isLow(text.charCodeAt(0)) && !isHigh(text.charCodeAt(text.length - 1)), `${name}: a pair cut in two`);
      }
    }
  }

  // The shell kept the joined text: the next call names it and sends only what is new, in one message.
  messages.length = 0;
  const changed = ["[", long, long.slice(5), "x", "]"];
  await invoke("store_workspace", {}, { contents: changed });
  assert.equal(messages.length, 1);
  assert.equal(posted[posted.length - 1]!.raw!["contents"]!.base !== undefined, true);
});

test("calls whose texts are not large are posted as one message", async () => {
  const atTheBound = "ğ".repeat(STAGE_ABOVE - 1) + "😀".slice(0, 1);
  await invoke("store_workspace", {}, { contents: atTheBound });
  assert.deepEqual(messages, [[JSON.stringify({ cmd: "store_workspace", args: {}, raw: { contents: { parts: [0] } } }), atTheBound]]);
});

test("a call made while a large one stages its texts is posted after that call", async () => {
  const long = "ş".repeat(STAGE_ABOVE + 1);
  const replies = await Promise.all([
    invoke("store_workspace", {}, { contents: long }),
    invoke("load_workspace", { a: 1 }),
    invoke("store_print", {}, { html: "<p>kısa</p>" }),
  ]);
  assert.deepEqual(replies, [null, null, null]);
  assert.deepEqual(
    posted.map((call) => call.cmd),
    ["store_workspace", "load_workspace", "store_print"],
  );
  assert.deepEqual(postedRaw, [long.match(new RegExp(`[^]{1,${STAGE_MESSAGE}}`, "g")), [], ["<p>kısa</p>"]]);
});

test("a refused staging rejects the call, posts nothing more, and the next call sends everything again", async () => {
  keptByShell.clear();
  const pieces = ["[", "ğ".repeat(STAGE_ABOVE), "]"];
  await invoke("store_workspace", {}, { contents: pieces });
  stageAnswer = () => JSON.stringify({ kind: "error", error: "Komut çağrısı okunamadı." });
  await assert.rejects(invoke("store_workspace", {}, { contents: ["{", "ş".repeat(STAGE_ABOVE + 1), "}"] }), (error) => error === "Komut çağrısı okunamadı.");
  assert.equal(posted.length, 1);
  stageAnswer = () => NULL_VALUE;
  answer = (call) => JSON.stringify({ kind: "value", value: joinedByShell(call, postedRaw[postedRaw.length - 1]!) });
  assert.deepEqual(await invoke("store_workspace", {}, { contents: pieces }), { contents: pieces.join("") });
  assert.equal(posted[1]!.raw!["contents"]!.base, undefined);
});

test("invoke rejects with the sentence itself, also for replies it cannot read", async () => {
  answer = () => JSON.stringify({ kind: "error", error: "Belge kaydedilemedi." });
  await assert.rejects(invoke("save_document"), (error) => error === "Belge kaydedilemedi.");
  for (const reply of [undefined, "not json", JSON.stringify({ kind: "value" }), JSON.stringify({ kind: "error", error: 3 })]) {
    answer = () => reply;
    await assert.rejects(invoke("x"), (error) => error === "Masaüstü kabuğunun yanıtı okunamadı.");
  }
});

test("listeners get their events in registration order and stop when told", async (t) => {
  const seen: string[] = [];
  const stopFirst = await listen<number>("penwise:menu", (n) => seen.push(`first ${n}`));
  await listen<number>("penwise:menu", () => {
    throw new Error("a failing listener does not stop the others");
  });
  await listen<number>("penwise:menu", (n) => seen.push(`third ${n}`));
  await listen<number>("penwise:edit", (n) => seen.push(`edit ${n}`));
  assert.deepEqual(
    posted.map((call) => [call.cmd, call.args["event"]]),
    [
      ["plugin:event|listen", "penwise:menu"],
      ["plugin:event|listen", "penwise:menu"],
      ["plugin:event|listen", "penwise:menu"],
      ["plugin:event|listen", "penwise:edit"],
    ],
  );
  const reported = t.mock.method(console, "error", () => undefined);
  deliver([["penwise:menu", 1], ["penwise:edit", 2], ["penwise:menu", 3], ["unheard", 4], "junk"]);
  assert.equal(reported.mock.callCount(), 2);
  assert.deepEqual(seen, ["first 1", "third 1", "edit 2", "first 3", "third 3"]);

  posted.length = 0;
  stopFirst();
  stopFirst();
  deliver([["penwise:menu", 5]]);
  assert.deepEqual(seen.slice(5), ["third 5"]);
  assert.equal(posted.length, 1);
  assert.equal(posted[0]?.cmd, "plugin:event|unlisten");
  assert.equal(posted[0]?.args["event"], "penwise:menu");
  assert.equal(typeof posted[0]?.args["eventId"], "number");
});

test("a listen the shell refuses rejects and registers nothing", async () => {
  answer = () => JSON.stringify({ kind: "error", error: "Bu pencereden bu komuta izin verilmiyor: plugin:event|listen" });
  let called = false;
  await assert.rejects(
    listen("penwise:refused", () => (called = true)),
    (error) => typeof error === "string",
  );
  deliver([["penwise:refused", null]]);
  assert.equal(called, false);
});

test("a large argument in pieces is framed in steps; calls made meanwhile go after it and name no base it replaces", async () => {
  keptByShell.clear();
  const joined: Record<string, string>[] = [];
  answer = (call) => {
    joined.push(joinedByShell(call, postedRaw[postedRaw.length - 1]!));
    return NULL_VALUE;
  };
  const piece = (n: number, mark = "") => `{"parça":${n},"metin":"${"ğüş 東京 😀 ".repeat(20)}${mark}"}`;
  const first = Array.from({ length: 8_000 }, (_, n) => piece(n));
  // A text given whole leaves the shell nothing kept to name.
  await invoke("store_workspace", {}, { contents: "" });
  joined.length = posted.length = postedRaw.length = 0;
  await invoke("store_workspace", {}, { contents: first });
  assert.equal(joined[0]!.contents, first.join(""));

  const second = first.map((text, n) => (n % 1_000 === 0 ? piece(n, "x") : text));
  const small = ["{", piece(1, "y"), "}"];
  const replies = await Promise.all([
    invoke("store_workspace", {}, { contents: second }),
    invoke("store_workspace", {}, { contents: small }),
    invoke("load_workspace", { a: 1 }),
  ]);
  assert.deepEqual(replies, [null, null, null]);
  assert.deepEqual(
    posted.map((call) => call.cmd),
    ["store_workspace", "store_workspace", "store_workspace", "load_workspace"],
  );
  assert.equal(joined[1]!.contents, second.join(""));
  assert.notEqual(posted[1]!.raw!["contents"]!.base, undefined);
  assert.deepEqual(postedRaw[1], second.filter((_, n) => n % 1_000 === 0), "only the changed pieces travel");
  assert.equal(posted[2]!.raw!["contents"]!.base, undefined);
  assert.equal(joined[2]!.contents, small.join(""));
});

test("calls of one argument made while another large call is posted name their bases in the order they are posted", async () => {
  keptByShell.clear();
  answer = (call) => {
    joinedByShell(call, postedRaw[postedRaw.length - 1]!);
    return NULL_VALUE;
  };
  const piece = (n: number, mark = "") => `{"parça":${n},"metin":"${"ğüş 東京 😀 ".repeat(20)}${mark}"}`;
  const large = (mark: string) => Array.from({ length: 2_000 }, (_, n) => piece(n, mark));
  await invoke("store_workspace", {}, { contents: "" });
  await invoke("store_workspace", {}, { contents: large("") });
  const small = ["{", piece(1, "y"), "}"];
  // The first call holds the posting while the second, large as well, waits; the third is small.
  await Promise.all([
    invoke("store_print", {}, { html: large("p") }),
    invoke("store_workspace", {}, { contents: large("a") }),
    invoke("store_workspace", {}, { contents: small }),
  ]);
  assert.deepEqual(
    posted.slice(2).map((call) => call.cmd),
    ["store_print", "store_workspace", "store_workspace"],
  );
  // The shell now holds the small text: the next call names it.
  answer = (call) => JSON.stringify({ kind: "value", value: joinedByShell(call, postedRaw[postedRaw.length - 1]!) });
  const next = ["{", piece(1, "y"), piece(2, "z"), "}"];
  assert.deepEqual(await invoke("store_workspace", {}, { contents: next }), { contents: next.join("") });
  assert.notEqual(posted[posted.length - 1]!.raw!["contents"]!.base, undefined);
});
