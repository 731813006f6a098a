import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { invoke, listen } from "../../src/desktop/shell.ts";

// A stand-in for the shell's script message handler: records the posted calls and answers with
// whatever the test put in `answer`.
type Frame = { parts: Array<number | [number, number]>; id?: string; base?: string };
type Posted = { cmd: string; args: Record<string, unknown>; raw?: Record<string, Frame> };
const posted: Posted[] = [];
const postedRaw: string[][] = [];
let answer: (call: Posted) => unknown = () => JSON.stringify({ kind: "value", value: null });

const page = globalThis as unknown as {
  webkit?: unknown;
  __penwiseShellEvents?: (batch: unknown) => void;
};
page.webkit = {
  messageHandlers: {
    penwiseIpc: {
      postMessage: async (message: string | string[]) => {
        const [text, ...raw] = typeof message === "string" ? [message] : message;
        const call = JSON.parse(text!) as Posted;
        posted.push(call);
        postedRaw.push(raw);
        return answer(call);
      },
    },
  },
};

function deliver(batch: unknown): void {
  assert.ok(page.__penwiseShellEvents, "the shim installs its event receiver");
  page.__penwiseShellEvents(batch);
}

beforeEach(() => {
  posted.length = 0;
  postedRaw.length = 0;
  answer = () => JSON.stringify({ kind: "value", value: null });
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
