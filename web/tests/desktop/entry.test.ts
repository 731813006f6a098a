import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../support/page-window.ts";

// The page as the entry module meets it: the real markup and the shell's message handler, which
// answers every command (no workspace stored yet, every store taken, no settings made yet). Each
// case builds a fresh page; the module itself is loaded once and starts at once.
const NO_SETTINGS = { version: 1, profile: { displayName: "" }, connections: [] };
type Call = { cmd: string; args: Record<string, unknown> };
const calls: Call[] = [];
let printAnswer: unknown = { kind: "value", value: true };
let refusedEvent = "";

const host = globalThis as unknown as Record<string, unknown>;
const messageHandlers = {
  penwiseIpc: {
    postMessage: async (message: string | string[]) => {
      const call = JSON.parse(typeof message === "string" ? message : message[0]!) as Call;
      calls.push(call);
      if (call.cmd === "print_supported") return JSON.stringify(printAnswer);
      if (call.cmd === "get_settings") return JSON.stringify({ kind: "value", value: { ok: true, value: NO_SETTINGS } });
      if (call.args["event"] === refusedEvent) return JSON.stringify({ kind: "error", error: "izin yok" });
      return JSON.stringify({ kind: "value", value: null });
    },
  },
};

function freshPage() {
  calls.length = 0;
  const window = installPage() as unknown as Record<string, unknown> & Window;
  host["webkit"] = { messageHandlers };
  const element = (id: string) => window.document.getElementById(id)!;
  let undoClicks = 0;
  element("undo").addEventListener("click", () => (undoClicks += 1));
  return {
    window,
    document: window.document,
    print: element("print-document"),
    messageBar: element("message-bar"),
    messageText: element("message-text"),
    undoClicks: () => undoClicks,
  };
}

async function settle(): Promise<void> {
  for (let n = 0; n < 20; n++) await new Promise((resolve) => setImmediate(resolve));
}

function listened(): unknown[] {
  return calls.filter((call) => call.cmd === "plugin:event|listen").map((call) => call.args["event"]);
}

const first = freshPage();
const { start } = await import("../../src/desktop/main.ts");
await settle();

test("the page starts: the bridge is published read-only, the host and the wordmark are set, the edit events are heard", () => {
  const { window, document, print, undoClicks } = first;
  assert.deepEqual(calls[0], { cmd: "print_supported", args: {} });
  assert.deepEqual(listened(), ["penwise:update-state", "penwise:menu", "penwise:print-progress", "penwise:before-close", "penwise:close-aborted", "penwise:edit"]);
  const descriptor = Object.getOwnPropertyDescriptor(window, "penwise");
  assert.ok(descriptor && Object.isFrozen(descriptor.value));
  assert.deepEqual([descriptor.writable, descriptor.enumerable, descriptor.configurable], [false, false, false]);
  const api = window["penwise"];
  assert.throws(() => {
    window["penwise"] = {};
  }, TypeError);
  assert.throws(() => delete window["penwise"], TypeError);
  assert.equal(window["penwise"], api);
  assert.ok(!Object.keys(window).includes("penwise"));
  assert.equal(document.documentElement.dataset["desktopHost"], "webkitgtk");
  assert.equal(document.getElementById("desktop-product")!.textContent, "Morvane");
  assert.equal(print.hidden, false);
  assert.equal(document.getElementById("save-status-text")!.textContent, "Bu bilgisayara kaydedildi");

  (document.getElementById("undo") as HTMLButtonElement).disabled = false;
  (host["__penwiseShellEvents"] as (batch: unknown) => void)([["penwise:edit", "undo"], ["penwise:edit", "paste"]]);
  assert.equal(undoClicks(), 1);
});

test("without native printing the print button is hidden", async () => {
  for (const answer of [{ kind: "error", error: "Bu pencerenin yerel belge erişimi yok." }, { kind: "value", value: "yes" }, "not json"]) {
    printAnswer = answer;
    const { window, print, messageBar } = freshPage();
    await start();
    assert.ok(Object.getOwnPropertyDescriptor(window, "penwise"));
    assert.equal(print.hidden, true);
    assert.equal(messageBar.hidden, true);
  }
  printAnswer = { kind: "value", value: true };
});

test("a failed start shows one fixed sentence; what already ran stays", async (t) => {
  t.mock.method(console, "error", () => undefined);
  const cases: [string, boolean][] = [
    ["penwise:before-close", false],
    ["penwise:edit", true],
  ];
  for (const [event, published] of cases) {
    refusedEvent = event;
    const { window, document, messageBar, messageText } = freshPage();
    await start();
    assert.equal(document.body.classList.contains("is-loading"), false);
    assert.equal(messageText.textContent, "Penwise penceresi hazırlanamadı. Mevcut belgeler değiştirilmedi.");
    assert.equal(messageBar.hidden, false);
    assert.equal(messageBar.dataset["kind"], "error");
    assert.equal(Object.getOwnPropertyDescriptor(window, "penwise") !== undefined, published, event);
  }
  refusedEvent = "";
});

test("a missing element is named", async () => {
  const { element } = await import("../../src/renderer/dom.ts");
  freshPage();
  assert.equal(element("undo").id, "undo");
  assert.throws(() => element("no-such-element"), { message: "Eksik arayüz öğesi: no-such-element" });
});
