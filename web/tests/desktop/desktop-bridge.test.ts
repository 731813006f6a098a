import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { validateDocument, validateWorkspace, type Workspace } from "../../src/model/document-codec.ts";
import { DOCX_IMPORT_REFUSALS, DOCX_TOO_MANY_LINES } from "../../src/model/docx-archive.ts";
import { renderStandaloneHtml } from "../../src/model/html-export.ts";
import { renderPrintDocument } from "../../src/model/print-document.ts";
import {
  CLOSED,
  DOCX_OPEN_ERROR,
  FILE_ERROR,
  NOT_AVAILABLE,
  NOT_READY,
  PDF_ERROR,
  PDF_OPEN_ERROR,
  PRINT_ERROR,
  READ_ERROR,
  WRITE_ERROR,
  createDesktopApi,
  docxOpenRefusal,
  type DesktopTransport,
} from "../../src/desktop/desktop-bridge.ts";
import { PDF_IMPORT_SENTENCES, PdfImportError } from "../../src/model/pdf-import.ts";
import { documentRecord, newsSource, validDocument, validWorkspace, workspaceWithValues } from "../support/document-fixtures.ts";

type Call = { command: string; args: Record<string, unknown> | undefined };
type Answer = (call: Call) => unknown;

/** A stand-in for the shell: records calls, answers with `answer`, and delivers events on demand. */
class FakeShell implements DesktopTransport {
  calls: Call[] = [];
  stopped: string[] = [];
  listeners = new Map<string, (payload: unknown) => void>();
  refuseListen: string | undefined;
  answer: Answer = () => null;

  // Texts posted beside the call reach the back end as arguments like the others.
  // Pieces are joined as the shell joins them.
  invoke = async (command: string, args?: Record<string, unknown>, raw?: Record<string, string | readonly string[]>) => {
    const joined = Object.fromEntries(Object.entries(raw ?? {}).map(([name, value]) => [name, typeof value === "string" ? value : value.join("")]));
    const call = { command, args: raw === undefined ? args : { ...args, ...joined } };
    this.calls.push(call);
    return this.answer(call);
  };

  listen = async (event: string, callback: (payload: unknown) => void) => {
    if (event === this.refuseListen) throw "Bu pencereden bu komuta izin verilmiyor: plugin:event|listen";
    this.listeners.set(event, callback);
    return () => {
      this.stopped.push(event);
    };
  };

  emit(event: string, payload: unknown): void {
    this.listeners.get(event)?.(payload);
  }

  commands(): string[] {
    return this.calls.map((call) => call.command);
  }
}

const environment = { newId: () => "00000000-0000-4000-8000-000000000001", now: () => "2025-04-01T12:00:00.000Z" };

async function bridge(shell = new FakeShell(), printAvailable = false) {
  const built = await createDesktopApi(shell, environment, { printAvailable });
  return { shell, ...built };
}

async function settle(): Promise<void> {
  for (let n = 0; n < 10; n++) await new Promise((resolve) => setImmediate(resolve));
}

async function rejectsWith(promise: Promise<unknown>, sentence: string): Promise<void> {
  await assert.rejects(promise, (error: unknown) => error instanceof Error && error.message === sentence);
}

const refuse = (sentence = "Arka ucun kendi cümlesi.") => () => {
  throw sentence;
};

describe("building the bridge", () => {
  test("subscribes the events in order and freezes its interface", async () => {
    const { shell, api } = await bridge();
    assert.deepEqual(
      [...shell.listeners.keys()],
      ["penwise:update-state", "penwise:menu", "penwise:print-progress", "penwise:before-close", "penwise:close-aborted"],
    );
    assert.ok(Object.isFrozen(api));
    assert.throws(() => {
      (api as unknown as Record<string, unknown>)["loadWorkspace"] = null;
    });
  });

  test("a refused subscription disposes what was subscribed and fails with its own sentence", async () => {
    const shell = new FakeShell();
    shell.refuseListen = "penwise:close-aborted";
    await rejectsWith(createDesktopApi(shell, environment), NOT_READY);
    assert.deepEqual(shell.stopped, ["penwise:update-state", "penwise:menu", "penwise:print-progress", "penwise:before-close"]);
  });

  test("the help and reference calls are members of the bridge itself", async () => {
    const { shell, api } = await bridge();
    shell.answer = ({ command }) => (command.startsWith("open_") ? true : null);
    await api.cancelHelp!("h1");
    await api.cancelReference!("r1");
    assert.equal(await api.openReference!({ kind: "dictionary", title: "Kitap" }), true);
    assert.equal(await api.openReferenceLicense!(), true);
    assert.deepEqual(shell.calls, [
      { command: "cancel_help", args: { id: "h1" } },
      { command: "cancel_reference", args: { id: "r1" } },
      { command: "open_reference", args: { request: { kind: "dictionary", title: "Kitap" } } },
      { command: "open_reference_license", args: undefined },
    ]);
  });
});

describe("the close handshake", () => {
  test("only new safe-integer epochs from 1 up are accepted", async () => {
    const cases: [unknown, boolean][] = [
      [0, false],
      [-3, false],
      [1.5, false],
      ["2", false],
      [null, false],
      [Number.NaN, false],
      [2 ** 53, false],
      [2, true],
      [2, false],
      [1, false],
      [2 ** 53 - 1, true],
    ];
    const { shell, api } = await bridge();
    let prepared = 0;
    api.onBeforeClose(() => {
      prepared += 1;
    });
    for (const [payload, accepted] of cases) {
      const before = shell.calls.length;
      shell.emit("penwise:before-close", payload);
      await settle();
      const expected = accepted ? [{ command: "close_ready", args: { epoch: payload } }] : [];
      assert.deepEqual(shell.calls.slice(before), expected, String(payload));
    }
    assert.equal(prepared, 2);
  });

  test("the notice names the close's input mark or none; the epoch alone names none; any other mark, or none said, leaves the notice unheard", async () => {
    const cases: [unknown, { epoch: number; mark: string | null } | undefined][] = [
      [1, { epoch: 1, mark: null }],
      [{ epoch: 2, mark: "\u{100002}" }, { epoch: 2, mark: "\u{100002}" }],
      [{ epoch: 3, mark: null }, { epoch: 3, mark: null }],
      [{ epoch: 4 }, undefined],
      [{ epoch: 4, mark: "F24" }, undefined],
      [{ epoch: 4, mark: "\u{100004}\u{100004}" }, undefined],
      [{ epoch: 4, mark: "\u{10fffe}" }, undefined],
      [{ epoch: 4, mark: "\u{fffff}" }, undefined],
      [{ epoch: "4", mark: null }, undefined],
      [{ epoch: 4.5, mark: null }, undefined],
      [{ epoch: 2, mark: null }, undefined],
      [[4, "\u{100004}"], undefined],
      [{ epoch: 4, mark: "\u{10fffd}" }, { epoch: 4, mark: "\u{10fffd}" }],
    ];
    const { shell, api } = await bridge();
    const heard: unknown[] = [];
    api.onBeforeClose((_progress, notice) => {
      heard.push(notice);
    });
    for (const [payload, notice] of cases) {
      heard.length = 0;
      shell.emit("penwise:before-close", payload);
      await settle();
      assert.deepEqual(heard, notice ? [notice] : [], JSON.stringify(payload));
    }
  });

  test("without a before-close callback, or when one fails, the page answers close_failed and stays closing", async () => {
    const { shell, api } = await bridge();
    shell.emit("penwise:before-close", 1);
    await settle();
    assert.deepEqual(shell.calls, [{ command: "close_failed", args: { epoch: 1 } }]);

    shell.calls = [];
    api.onBeforeClose(() => {
      throw new Error("kaydedilemedi");
    });
    shell.emit("penwise:before-close", 2);
    await settle();
    assert.deepEqual(shell.calls, [{ command: "close_failed", args: { epoch: 2 } }]);
    // Still closing: an open is refused, without asking the back end, until the attempt ends.
    await rejectsWith(api.openDocument(), FILE_ERROR);
    assert.equal(shell.calls.length, 1);
    shell.emit("penwise:close-aborted", null);
    shell.answer = () => null;
    assert.equal(await api.openDocument(), null);
  });

  test("a refused close_ready is followed by close_failed for the same epoch; its own failure is dropped", async () => {
    const { shell, api } = await bridge();
    api.onBeforeClose(async () => undefined);
    shell.answer = refuse("Dosya işlemi tamamlanmadığı için pencere kapatılmadı.");
    shell.emit("penwise:before-close", 7);
    await settle();
    assert.deepEqual(shell.commands(), ["close_ready", "close_failed"]);
    assert.deepEqual(shell.calls[1]!.args, { epoch: 7 });
  });

  test("a close replaced by a newer one sends nothing; only the newer one is answered", async () => {
    const { shell, api } = await bridge();
    const pending: (() => void)[] = [];
    api.onBeforeClose(() => new Promise<void>((resolve) => pending.push(resolve)));
    shell.emit("penwise:before-close", 4);
    shell.emit("penwise:before-close", 5);
    await settle();
    pending[0]!();
    await settle();
    assert.deepEqual(shell.calls, []);
    pending[1]!();
    await settle();
    assert.deepEqual(shell.calls, [{ command: "close_ready", args: { epoch: 5 } }]);
  });

  test("the page's progress reports carry its close's epoch and stop once that close is over; a refused one is dropped", async () => {
    const { shell, api } = await bridge();
    const reports: (() => void)[] = [];
    api.onBeforeClose((progress) => new Promise<void>(() => reports.push(progress)));
    shell.answer = ({ command }) => (command === "close_progress" ? Promise.reject(new Error("refused")) : null);
    shell.emit("penwise:before-close", 3);
    await settle();
    reports[0]!();
    await settle();
    assert.deepEqual(shell.calls, [{ command: "close_progress", args: { epoch: 3 } }]);
    shell.emit("penwise:close-aborted", null);
    reports[0]!();
    shell.emit("penwise:before-close", 4);
    await settle();
    reports[0]!();
    reports[1]!();
    await settle();
    assert.deepEqual(shell.calls.slice(1), [{ command: "close_progress", args: { epoch: 4 } }]);
  });

  test("callbacks run one after another in registration order, each once", async () => {
    const { shell, api } = await bridge();
    const order: string[] = [];
    const first = async () => {
      order.push("first start");
      await settle();
      order.push("first end");
    };
    api.onBeforeClose(first);
    api.onBeforeClose(first);
    api.onBeforeClose(() => {
      order.push("second");
    });
    shell.emit("penwise:before-close", 1);
    await settle();
    await settle();
    assert.deepEqual(order, ["first start", "first end", "second"]);
  });

  test("close-aborted ends closing mode even when no close was active, and calls back", async () => {
    const { shell, api } = await bridge();
    let aborted = 0;
    const stop = api.onCloseAborted(() => {
      aborted += 1;
    });
    shell.emit("penwise:close-aborted", null);
    assert.equal(aborted, 1);
    stop();
    shell.emit("penwise:close-aborted", null);
    assert.equal(aborted, 1);
  });
});

describe("print progress events", () => {
  test("only the stages of a print or PDF export reach the callbacks, until the bridge is disposed", async () => {
    const { shell, api, dispose } = await bridge();
    const heard: string[] = [];
    api.onPrintProgress((stage) => heard.push(stage));
    for (const payload of ["pages", "PAGES", "done", 2, null, { stage: "check" }, "check", "dialog", "choose"]) {
      shell.emit("penwise:print-progress", payload);
    }
    dispose();
    shell.emit("penwise:print-progress", "pages");
    assert.deepEqual(heard, ["pages", "check", "dialog", "choose"]);
  });
});

describe("menu events", () => {
  test("only the menu's own ids reach the callbacks, in registration order", async () => {
    const { shell, api } = await bridge();
    const heard: string[] = [];
    const first = (action: string) => heard.push(`first ${action}`);
    api.onMenuAction(first);
    api.onMenuAction(first);
    api.onMenuAction(() => {
      throw new Error("a failing callback does not stop the others");
    });
    const stop = api.onMenuAction((action) => heard.push(`last ${action}`));
    const original = console.error;
    console.error = () => undefined;
    try {
      for (const payload of ["save-as", "edit-undo", "SAVE", 3, null, "updates"]) shell.emit("penwise:menu", payload);
      stop();
      shell.emit("penwise:menu", "new");
    } finally {
      console.error = original;
    }
    assert.deepEqual(heard, ["first save-as", "last save-as", "first updates", "last updates", "first new"]);
  });
});

describe("the workspace", () => {
  test("a stored workspace is checked and rebuilt; none stored is null", async () => {
    const { shell, api } = await bridge();
    shell.answer = () => null;
    assert.equal(await api.loadWorkspace(), null);
    const stored = { ...validWorkspace(), extra: true };
    shell.answer = () => JSON.stringify(stored);
    assert.deepEqual(await api.loadWorkspace(), validateWorkspace(stored));
    assert.deepEqual(shell.calls[1], { command: "load_workspace", args: undefined });
  });

  test("any failed load blocks the back end's store and every later save of the page", async () => {
    const failures: [string, Answer][] = [
      ["refused", refuse("Yerel kayıt okunamadı veya değişti. Mevcut dosyalar korundu; otomatik kayıt durduruldu.")],
      ["not JSON", () => "{"],
      ["not a string", () => ({ version: 1 })],
      ["invalid for the page", () => JSON.stringify({ version: 1, activeId: "x", documents: [documentRecord({ createdAt: "dün" })] })],
      ["more values than the back end reads", () => JSON.stringify(workspaceWithValues(1_000_001))],
    ];
    for (const [name, answer] of failures) {
      const { shell, api } = await bridge();
      shell.answer = (call) => (call.command === "load_workspace" ? answer(call) : null);
      await rejectsWith(api.loadWorkspace(), READ_ERROR);
      assert.deepEqual(shell.commands(), ["load_workspace", "block_workspace"], name);
      await rejectsWith(api.saveWorkspace(validWorkspace()), READ_ERROR);
      assert.equal(shell.calls.length, 2, name);
    }
  });

  test("saves send the compact JSON of the checked workspace; refusals become the bridge's sentence", async () => {
    const { shell, api } = await bridge();
    const workspace = validWorkspace([documentRecord({ dropped: 1 })]);
    await api.saveWorkspace(workspace);
    assert.deepEqual(shell.calls, [{ command: "store_workspace", args: { contents: JSON.stringify(validateWorkspace(workspace)) } }]);
    await rejectsWith(api.saveWorkspace({ ...workspace, activeId: "other" }), "Belge listesi tutarsız.");
    shell.answer = refuse("Belge kimlikleri yineleniyor.");
    await rejectsWith(api.saveWorkspace(workspace), WRITE_ERROR);
    // Saving goes on while the window closes.
    shell.answer = () => null;
    api.onBeforeClose(() => new Promise(() => undefined));
    shell.emit("penwise:before-close", 1);
    await api.saveWorkspace(workspace);
  });

  test("a later save sends the documents as they are then, with unchanged records reused", async () => {
    const { shell, api } = await bridge();
    const first = documentRecord({ id: "a" });
    const second = documentRecord({ id: "b" });
    await api.saveWorkspace(validWorkspace([first, second]));
    const edited = { ...second, delta: { ops: [{ insert: "yeni\n" }] } };
    const later = validWorkspace([first, edited]);
    await api.saveWorkspace(later);
    assert.equal((shell.calls[1]!.args as { contents: string }).contents, JSON.stringify(validateWorkspace(later)));
    await rejectsWith(api.saveWorkspace(validWorkspace([first, { ...edited, delta: { ops: [{ insert: 5 }] } }])), "Bu sürüm yalnız metin belgelerini açabilir.");
  });
});

describe("opening documents", () => {
  const native = JSON.stringify({ format: "penwise-document", version: 1, document: documentRecord({ id: "old" }) });

  test("a native file becomes a new document bound to its token", async () => {
    const { shell, api } = await bridge();
    shell.answer = (call) => (call.command === "open_document" ? { contents: native, name: "Rapor.penw", token: "0f1e2d3c-aaaa-4bbb-8ccc-000000000000" } : null);
    const opened = await api.openDocument();
    assert.deepEqual(opened, { document: { ...documentRecord(), id: environment.newId() }, warnings: [] });
    assert.deepEqual(shell.calls, [
      { command: "open_document", args: undefined },
      { command: "bind_document", args: { token: "0f1e2d3c-aaaa-4bbb-8ccc-000000000000", documentId: environment.newId() } },
    ]);
  });

  test("text files open without a binding; a cancelled panel opens nothing", async () => {
    const { shell, api } = await bridge();
    shell.answer = () => ({ contents: "bir\r\niki", name: "notlar.md" });
    const opened = await api.openDocument();
    assert.equal(opened?.document.title, "notlar");
    assert.deepEqual(shell.commands(), ["open_document"]);
    shell.answer = () => null;
    assert.equal(await api.openDocument(), null);
  });

  test("every malformed reply or refusal is the bridge's file sentence, and no binding is sent", async () => {
    const cases: [string, unknown][] = [
      ["refused", undefined],
      ["not an object", "text"],
      ["no name", { contents: "x" }],
      ["name with a slash", { contents: "x", name: "a/b.txt" }],
      ["name with a backslash", { contents: "x", name: "a\\b.txt" }],
      ["name with a control", { contents: "x", name: "a\u0001.txt" }],
      ["name of 256", { contents: "x", name: "a".repeat(252) + ".txt" }],
      ["bytes beside the text", { contents: "x", name: "a.txt", bytes: [1] }],
      ["contents not a text", { contents: 3, name: "a.txt" }],
      ["contents over 8 MB", { contents: "ş".repeat(4_000_001), name: "a.txt" }],
      ["another kind of file", { contents: "x", name: "a.rtf" }],
      ["an invalid native file", { contents: "{", name: "a.penw" }],
      ["a token for a text file", { contents: "x", name: "a.txt", token: "abc" }],
      ["a token for a JSON file", { contents: native, name: "a.json", token: "abc" }],
      ["a malformed token", { contents: native, name: "a.penw", token: "a b" }],
      ["a token of 129", { contents: native, name: "a.penw", token: "a".repeat(129) }],
    ];
    for (const [name, reply] of cases) {
      const { shell, api } = await bridge();
      shell.answer = reply === undefined ? refuse() : () => reply;
      await rejectsWith(api.openDocument(), FILE_ERROR);
      assert.deepEqual(shell.commands(), ["open_document"], name);
    }
    const { shell, api } = await bridge();
    shell.answer = (call) => (call.command === "open_document" ? { contents: native, name: "a.penw", token: "t" } : refuse()());
    await rejectsWith(api.openDocument(), FILE_ERROR);
  });

  test("a file whose document passes two million characters is refused with that limit's own sentence", async () => {
    const over = "Belge iki milyon karakter sınırını aşıyor.";
    const nativeOver = JSON.stringify({
      format: "penwise-document",
      version: 1,
      document: { ...documentRecord({ id: "old" }), delta: { ops: [{ insert: "a".repeat(2_000_000) + "\n" }] } },
    });
    const cases: [string, Record<string, unknown>, string | undefined][] = [
      ["plain text of 2,000,001", { contents: "a".repeat(2_000_000) + "\n", name: "a.txt" }, over],
      ["Markdown whose final line end is added", { contents: "a".repeat(2_000_000), name: "a.md" }, over],
      ["Markdown of 2,000,000 once CR LF is one line end", { contents: "a".repeat(1_999_999) + "\r\n", name: "a.MARKDOWN" }, undefined],
      ["a native file", { contents: nativeOver, name: "a.penw" }, over],
    ];
    for (const [name, reply, refusal] of cases) {
      const { shell, api } = await bridge();
      shell.answer = () => reply;
      if (refusal === undefined) assert.equal((await api.openDocument())?.document.delta.ops[0]?.insert.length, 2_000_000, name);
      else await rejectsWith(api.openDocument(), refusal);
      assert.deepEqual(shell.commands(), ["open_document"], name);
    }
  });

  test("a close that starts while the panel is open drops the file", async () => {
    const { shell, api } = await bridge();
    let release: (value: unknown) => void = () => undefined;
    shell.answer = () => new Promise((resolve) => (release = resolve));
    const opening = api.openDocument();
    await settle();
    api.onBeforeClose(() => new Promise(() => undefined));
    shell.emit("penwise:before-close", 1);
    release({ contents: "x", name: "a.txt" });
    await rejectsWith(opening, FILE_ERROR);
  });

  test("a close that starts while the file is being bound drops it too", async () => {
    const { shell, api } = await bridge();
    api.onBeforeClose(() => new Promise(() => undefined));
    shell.answer = (call) => {
      if (call.command === "open_document") return { contents: native, name: "a.penw", token: "t" };
      shell.emit("penwise:before-close", 1);
      return null;
    };
    await rejectsWith(api.openDocument(), FILE_ERROR);
    assert.deepEqual(shell.commands().slice(0, 2), ["open_document", "bind_document"]);
  });
});

describe("saving documents", () => {
  test("native and text saves send the exported text with a suggested name", async () => {
    const { shell, api } = await bridge();
    shell.answer = () => ({ canceled: false, path: "/home/ali/Rapor.penw", extra: 1 });
    const document = validDocument({ title: "Rapor: 2025/1 \"son\"", newsSources: [newsSource()] });
    assert.deepEqual(await api.saveDocument(document, "penwise"), { canceled: false, path: "/home/ali/Rapor.penw" });
    const args = shell.calls[0]!.args!;
    assert.deepEqual(Object.keys(args), ["contents", "format", "suggestedName", "documentId", "saveAs"]);
    assert.equal(args["suggestedName"], "Rapor- 2025-1 -son-");
    assert.equal(args["documentId"], "doc-1");
    assert.equal(args["saveAs"], false);
    assert.match(args["contents"] as string, /^\{\n {2}"format": "penwise-document",\n {2}"version": 1,/);

    shell.answer = () => ({ canceled: true });
    assert.deepEqual(await api.saveDocument(validDocument({ title: "" }), "txt", true), { canceled: true });
    assert.deepEqual(shell.calls[1]!.args, { contents: "Merhaba dünya\n", format: "txt", suggestedName: "İsimsiz belge", documentId: "doc-1", saveAs: true });
  });

  test("the Instagram caption is saved as text under the preset's name", async () => {
    const { shell, api } = await bridge();
    shell.answer = () => ({ canceled: false, path: "/home/ali/Rapor - Instagram.txt" });
    await api.saveDocument(validDocument({ title: "Rapor" }), "txt", true, "instagram");
    const args = shell.calls[0]!.args!;
    assert.equal(args["suggestedName"], "Rapor - Instagram");
    assert.equal(args["contents"], "Rapor\n\nMerhaba dünya\n\nMorvane ile düzenlendi");
    await rejectsWith(api.saveDocument(validDocument(), "penwise", true, "instagram"), "Bu dosya biçimi için geçerli bir dışa aktarma şablonu seç.");
    assert.equal(shell.calls.length, 1);
  });

  test("an HTML save sends the standalone page of the checked document, also while the window closes", async () => {
    const { shell, api } = await bridge();
    shell.answer = (call) => (call.command === "save_document" ? { canceled: false, path: "/home/ali/Rapor.html" } : null);
    const document = validDocument({ title: "Rapor: <1>", unknownKey: "dropped" });
    assert.deepEqual(await api.saveDocument(document, "html"), { canceled: false, path: "/home/ali/Rapor.html" });
    const args = shell.calls[0]!.args!;
    assert.deepEqual(args, {
      contents: renderStandaloneHtml(validateDocument(document)),
      format: "html",
      suggestedName: "Rapor- -1-",
      documentId: "doc-1",
      saveAs: false,
    });
    assert.ok((args["contents"] as string).includes("<title>Rapor: &lt;1&gt;</title>"));

    shell.emit("penwise:before-close", 1);
    await settle();
    await api.saveDocument(document, "html", true);
    assert.deepEqual(shell.commands(), ["save_document", "close_failed", "save_document"]);
  });

  test("an HTML page over its limit is refused with the projection's sentence before any call", async () => {
    const { shell, api } = await bridge();
    const large = validDocument({ delta: { ops: [{ insert: `${"<".repeat(1_999_999)}\n` }] } });
    await rejectsWith(api.saveDocument(large, "html"), "HTML çıktısı boyut sınırını aşıyor.");
    assert.deepEqual(shell.calls, []);
    shell.answer = refuse("HTML belgesi güvenli dışa aktarma biçimiyle eşleşmiyor.");
    await rejectsWith(api.saveDocument(validDocument(), "html"), WRITE_ERROR);
  });

  test("a long title suggests its first 100 characters", async () => {
    const { shell, api } = await bridge();
    shell.answer = () => ({ canceled: true });
    await api.saveDocument(validDocument({ title: "ş".repeat(150) }), "penwise");
    await api.saveDocument(validDocument({ title: "😀".repeat(100) }), "txt");
    assert.equal(shell.calls[0]!.args!["suggestedName"], "ş".repeat(100));
    assert.equal(shell.calls[1]!.args!["suggestedName"], "😀".repeat(100));
  });

  test("refusals: request, format, record, reply and the back end", async () => {
    const { shell, api } = await bridge();
    const invalid = validDocument({ id: "" });
    await rejectsWith(api.saveDocument(validDocument(), "txt", "yes" as unknown as boolean), "Geçersiz kayıt isteği.");
    for (const format of ["rtf", "DOCX", "HTML", "PENWISE", "PDF"]) await rejectsWith(api.saveDocument(invalid, format), NOT_AVAILABLE);
    await rejectsWith(api.saveDocument(invalid, "penwise"), "Belge kimliği geçersiz.");
    assert.equal(shell.calls.length, 0);
    for (const reply of [null, { canceled: "no" }, { canceled: false, path: 7 }, { canceled: false, path: "/".repeat(4097) }]) {
      shell.answer = () => reply;
      await rejectsWith(api.saveDocument(validDocument(), "txt"), WRITE_ERROR);
    }
    shell.answer = () => ({ canceled: false, path: "/".repeat(4096) });
    assert.equal((await api.saveDocument(validDocument(), "txt")).path?.length, 4096);
    shell.answer = refuse("Dosya uygulama dışında değişti. Farklı Kaydet ile yeni bir dosya seçin.");
    await rejectsWith(api.saveDocument(validDocument(), "penwise"), WRITE_ERROR);
  });
});

describe("printing and PDF export", () => {
  test("print sends the print page with no name and answers only whether it was cancelled", async () => {
    const { shell, api } = await bridge(new FakeShell(), true);
    shell.answer = () => ({ canceled: true, path: "/tmp/ignored.pdf" });
    const document = validDocument({ title: "Rapor: <1>" });
    assert.deepEqual(await api.printDocument(document), { canceled: true });
    assert.deepEqual(shell.calls, [
      { command: "output_print_document", args: { html: renderPrintDocument(validateDocument(document)), suggestedName: null } },
    ]);
  });

  test("a PDF export names the file after the cleaned title and must come back with a path", async () => {
    const { shell, api } = await bridge(new FakeShell(), true);
    shell.answer = () => ({ canceled: false, path: "/home/ali/Rapor.pdf" });
    assert.deepEqual(await api.saveDocument(validDocument({ title: "Rapor: 2025/1" }), "pdf", true), {
      canceled: false,
      path: "/home/ali/Rapor.pdf",
    });
    assert.equal(shell.calls[0]!.args!["suggestedName"], "Rapor- 2025-1");
    shell.answer = () => ({ canceled: true });
    assert.deepEqual(await api.saveDocument(validDocument(), "pdf"), { canceled: true });
    shell.answer = () => ({ canceled: false });
    await rejectsWith(api.saveDocument(validDocument(), "pdf"), PDF_ERROR);
  });

  test("without printing, and for every refusal, the caller's own sentence", async () => {
    const unavailable = await bridge();
    await rejectsWith(unavailable.api.printDocument(validDocument()), NOT_AVAILABLE);
    await rejectsWith(unavailable.api.saveDocument(validDocument(), "pdf"), NOT_AVAILABLE);
    assert.deepEqual(unavailable.shell.calls, []);

    const { shell, api } = await bridge(new FakeShell(), true);
    shell.answer = refuse("Yazdırma görünümü hazırlama süresi doldu.");
    await rejectsWith(api.printDocument(validDocument()), PRINT_ERROR);
    await rejectsWith(api.saveDocument(validDocument(), "pdf"), PDF_ERROR);
    shell.answer = () => ({ canceled: "no" });
    await rejectsWith(api.printDocument(validDocument()), WRITE_ERROR);
  });

  test("a close that begins while the job runs fails it; while closing nothing is sent", async () => {
    const { shell, api } = await bridge(new FakeShell(), true);
    let release: (value: unknown) => void = () => undefined;
    shell.answer = (call) =>
      call.command === "output_print_document" ? new Promise((resolve) => (release = resolve)) : null;
    const printing = api.printDocument(validDocument());
    await settle();
    shell.emit("penwise:before-close", 1);
    release({ canceled: false });
    await rejectsWith(printing, PRINT_ERROR);
    await rejectsWith(api.saveDocument(validDocument(), "pdf"), PDF_ERROR);
    assert.deepEqual(
      shell.commands().filter((command) => command === "output_print_document"),
      ["output_print_document"],
    );
  });
});

describe("rich copy", () => {
  test("is refused while the window closes, before anything is copied", async () => {
    const { shell, api } = await bridge(new FakeShell(), true);
    shell.emit("penwise:before-close", 1);
    await settle();
    await rejectsWith(api.copyDocumentHtml(validDocument()), "Belge penceresi kapanıyor.");
  });
});

describe("saving the Instagram card", () => {
  const u16 = (value: number) => [value >> 8, value & 0xff];
  const card = new Uint8Array([
    0xff, 0xd8, 0xff, 0xc0, ...u16(11), 8, ...u16(1350), ...u16(1080), 1, 1, 0x11, 0,
    0xff, 0xda, ...u16(8), 1, 1, 0, 0, 63, 0, 0x55, 0xff, 0xd9,
  ]);

  test("the checked bytes go as Base64 with the proposed name, and the written path comes back", async () => {
    const { shell, api } = await bridge();
    shell.answer = () => ({ canceled: false, path: "/home/ali/Gezi - Instagram.jpg" });
    assert.deepEqual(await api.saveInstagramImage!(card, " Gezi: notlar "), { canceled: false, path: "/home/ali/Gezi - Instagram.jpg" });
    assert.deepEqual(shell.calls[0], {
      command: "save_instagram_image",
      args: { bytes: Buffer.from(card).toString("base64"), suggestedName: "Gezi- notlar" },
    });
    shell.answer = () => ({ canceled: true, path: "/ignored" });
    assert.deepEqual(await api.saveInstagramImage!(card, ""), { canceled: true });
  });

  test("bad bytes, bad names, refusals, odd replies and a close are each the image's sentence", async () => {
    const { shell, api } = await bridge();
    await rejectsWith(api.saveInstagramImage!(card.slice(0, -1), "x"), "Instagram görseli 1080 × 1350 boyutunda ve en fazla 8 MB JPEG olmalı.");
    await rejectsWith(api.saveInstagramImage!(card, "x".repeat(201)), "Instagram görselinin dosya adı geçersiz.");
    assert.equal(shell.calls.length, 0);
    const replies: unknown[] = [{ canceled: false }, { canceled: "no" }, null];
    for (const reply of replies) {
      shell.answer = () => reply;
      await assert.rejects(api.saveInstagramImage!(card, "x"));
    }
    shell.answer = () => {
      throw "Instagram görseli için JPEG uzantısı seç.";
    };
    await rejectsWith(api.saveInstagramImage!(card, "x"), "Instagram görseli kaydedilemedi.");

    let release: (value: unknown) => void = () => undefined;
    shell.answer = (call) => (call.command === "save_instagram_image" ? new Promise((resolve) => (release = resolve)) : null);
    const pending = api.saveInstagramImage!(card, "x");
    await rejectsWith(api.saveInstagramImage!(card, "y"), "Instagram görseli kaydedilemedi.");
    shell.emit("penwise:before-close", 1);
    release({ canceled: false, path: "/home/ali/x.jpg" });
    await rejectsWith(pending, "Instagram görseli kaydedilemedi.");
    await rejectsWith(api.saveInstagramImage!(card, "x"), "Instagram görseli kaydedilemedi.");
  });
});

describe("disposing", () => {
  test("every member fails, events are ignored and new callbacks are not kept", async () => {
    const { shell, api, dispose } = await bridge();
    let menus = 0;
    api.onMenuAction(() => {
      menus += 1;
    });
    dispose();
    dispose();
    assert.deepEqual(shell.stopped, ["penwise:update-state", "penwise:menu", "penwise:print-progress", "penwise:before-close", "penwise:close-aborted"]);
    shell.emit("penwise:menu", "new");
    api.onMenuAction(() => {
      menus += 1;
    })();
    shell.emit("penwise:menu", "new");
    shell.emit("penwise:before-close", 1);
    await settle();
    assert.equal(menus, 0);
    await rejectsWith(api.loadWorkspace(), CLOSED);
    await rejectsWith(api.openDocument(), CLOSED);
    await rejectsWith(api.saveDocument(validDocument(), "txt"), CLOSED);
    await rejectsWith(api.saveWorkspace(validWorkspace() as Workspace), CLOSED);
    assert.deepEqual(shell.calls, []);
  });

  test("a dispose during a load fails it and blocks later saves", async () => {
    const { shell, api, dispose } = await bridge();
    let release: (value: unknown) => void = () => undefined;
    shell.answer = () => new Promise((resolve) => (release = resolve));
    const loading = api.loadWorkspace();
    await settle();
    dispose();
    release(JSON.stringify(validWorkspace()));
    await rejectsWith(loading, READ_ERROR);
    await rejectsWith(api.saveWorkspace(validWorkspace() as Workspace), READ_ERROR);
  });
});

describe("Blogger", () => {
  test("each call goes to its command with its arguments, and the group is frozen", async () => {
    const { shell, api } = await bridge();
    const receipt = { postId: "42", status: "DRAFT", url: null };
    shell.answer = ({ command }) =>
      ({
        blogger_status: { configured: true, connected: true },
        blogger_connect: { configured: true, connected: true },
        blogger_list_blogs: [{ id: "1", name: "Günlük", url: "https://gunluk.blogspot.com/" }],
        blogger_submit: receipt,
      })[command] ?? null;
    const blogger = api.blogger!;
    const post = { blogId: "1", documentId: "d", title: "T", content: "<p>x</p>", labels: ["Penwise"] };
    assert.deepEqual(await blogger.status(), { configured: true, connected: true });
    await blogger.connect();
    await blogger.cancelConnect();
    await blogger.disconnect();
    await blogger.listBlogs();
    assert.deepEqual(await blogger.submit(post, true), { postId: "42", status: "DRAFT" });
    await blogger.openPost("1", "42");
    assert.deepEqual(shell.calls, [
      { command: "blogger_status", args: undefined },
      { command: "blogger_connect", args: undefined },
      { command: "blogger_cancel_connect", args: undefined },
      { command: "blogger_disconnect", args: undefined },
      { command: "blogger_list_blogs", args: undefined },
      { command: "blogger_submit", args: { post, publish: true } },
      { command: "blogger_open_post", args: { blogId: "1", postId: "42" } },
    ]);
    assert.ok(Object.isFrozen(blogger));
  });

  test("while the window closes only the sign-in's cancel is sent; after a dispose nothing is", async () => {
    const { shell, api, dispose } = await bridge();
    api.onBeforeClose(() => new Promise(() => undefined));
    shell.emit("penwise:before-close", 1);
    await settle();
    shell.calls = [];
    const blogger = api.blogger!;
    for (const call of [blogger.status(), blogger.connect(), blogger.listBlogs(), blogger.disconnect(), blogger.openPost("1", "2")]) {
      await rejectsWith(call, "Blogger işlemi tamamlanamadı.");
    }
    await blogger.cancelConnect();
    assert.deepEqual(shell.commands(), ["blogger_cancel_connect"]);
    shell.emit("penwise:close-aborted", null);
    await blogger.status().catch(() => undefined);
    assert.deepEqual(shell.commands(), ["blogger_cancel_connect", "blogger_status"]);
    dispose();
    await rejectsWith(blogger.cancelConnect(), "Blogger işlemi tamamlanamadı.");
    assert.equal(shell.calls.length, 2);
  });
});

/** A conversion client whose PDF and Word imports the test settles by hand. */
function importer() {
  const jobs: { bytes: Uint8Array; name?: string; settle: (value: unknown) => void; fail: (error: unknown) => void }[] = [];
  let cancelled = 0;
  return {
    jobs,
    cancelled: () => cancelled,
    client: {
      importPdf: (bytes: Uint8Array) => new Promise((settle, fail) => jobs.push({ bytes, settle, fail })),
      importDocx: (bytes: Uint8Array, name: string) => new Promise((settle, fail) => jobs.push({ bytes, name, settle, fail })),
      cancel: () => {
        cancelled += 1;
      },
      dispose: () => undefined,
    } as never,
  };
}

/** A bridge over that client whose shell answers every command with `reply`. */
async function importBridge(reply: unknown) {
  const conversion = importer();
  const shell = new FakeShell();
  shell.answer = () => reply;
  const built = await createDesktopApi(shell, environment, { docxExporter: conversion.client });
  return { shell, conversion, ...built };
}

describe("opening PDF files", () => {
  const PDF = [37, 80, 68, 70, 45, 49, 46, 55, 10];
  const TEXT = { text: "Birinci sayfa\r\n\nİkinci", pageCount: 2, emptyPageCount: 0, warnings: ["Yalnız metin alındı."] };

  test("the bytes go to the import and its text becomes a plain-text document named after the file", async () => {
    const { shell, conversion, api } = await importBridge({ name: "Yıllık RAPOR.Pdf", bytes: PDF });
    const opening = api.openDocument();
    await settle();
    assert.deepEqual(conversion.jobs[0]!.bytes, new Uint8Array(PDF));
    await rejectsWith(api.openDocument(), FILE_ERROR);
    conversion.jobs[0]!.settle(TEXT);
    const opened = await opening;
    assert.deepEqual(opened, {
      document: {
        id: environment.newId(),
        title: "Yıllık RAPOR",
        delta: { ops: [{ insert: "Birinci sayfa\n\nİkinci\n" }] },
        createdAt: environment.now(),
        updatedAt: environment.now(),
        origin: "imported",
        attribution: opened!.document.attribution,
      },
      warnings: ["Yalnız metin alındı."],
    });
    assert.deepEqual(shell.commands(), ["open_document"]);
    // The import has ended: the next open is let through.
    const next = api.openDocument();
    await settle();
    conversion.jobs[1]!.settle(TEXT);
    await next;
  });

  test("a long name is cut to 200 units for the title, never inside a surrogate pair", async () => {
    const name = `${"a".repeat(199)}😀${"b".repeat(40)}.pdf`;
    const { conversion, api } = await importBridge({ name, bytes: PDF });
    const opening = api.openDocument();
    await settle();
    conversion.jobs[0]!.settle(TEXT);
    const { document } = (await opening)!;
    assert.equal(document.title, "a".repeat(199));
    assert.ok(validateDocument(JSON.parse(JSON.stringify(document))));
  });

  test("a malformed reply is the PDF sentence and never reaches the import", async () => {
    const cases: [string, unknown][] = [
      ["text beside the bytes", { name: "a.pdf", bytes: PDF, contents: "x" }],
      ["a token", { name: "a.pdf", bytes: PDF, token: "t" }],
      ["no bytes", { name: "a.pdf" }],
      ["bytes as text", { name: "a.pdf", bytes: "JVBERg==" }],
      ["no byte", { name: "a.pdf", bytes: [] }],
      ["a byte of 256", { name: "a.pdf", bytes: [37, 256] }],
      ["a negative byte", { name: "a.pdf", bytes: [-1] }],
      ["a fraction", { name: "a.pdf", bytes: [1.5] }],
      ["a byte as text", { name: "a.pdf", bytes: ["37"] }],
      ["8,000,001 bytes", { name: "a.pdf", bytes: new Array(8_000_001).fill(0) }],
    ];
    for (const [name, reply] of cases) {
      const { conversion, api } = await importBridge(reply);
      await rejectsWith(api.openDocument(), PDF_OPEN_ERROR);
      assert.equal(conversion.jobs.length, 0, name);
    }
  });

  test("the import's own refusal reaches the user; other failures become the PDF sentence", async () => {
    const { conversion, api } = await importBridge({ name: "a.pdf", bytes: PDF });
    const refused = api.openDocument();
    await settle();
    conversion.jobs[0]!.fail(new PdfImportError("password_required"));
    await assert.rejects(refused, (error: unknown) => error instanceof PdfImportError && error.message === PDF_IMPORT_SENTENCES.password_required);

    const failures: [string, (job: { settle: (value: unknown) => void; fail: (error: unknown) => void }) => void][] = [
      ["the client's sentence", (job) => job.fail(new Error("PDF dosyası okunamadı. Asıl dosya değiştirilmedi."))],
      ["warnings with a control", (job) => job.settle({ ...TEXT, warnings: ["a\u0007"] })],
      ["a text over the editor's limit", (job) => job.settle({ ...TEXT, text: "a".repeat(2_000_000) + "b" })],
    ];
    for (const [name, settleJob] of failures) {
      const opening = api.openDocument();
      await settle();
      settleJob(conversion.jobs.at(-1)!);
      await assert.rejects(opening, (error: unknown) => error instanceof Error && !(error instanceof PdfImportError) && error.message === PDF_OPEN_ERROR, name);
    }
  });

  test("a close that begins during the import cancels it and drops even the import's refusal", async () => {
    const { shell, conversion, api } = await importBridge({ name: "a.pdf", bytes: PDF });
    api.onBeforeClose(() => new Promise(() => undefined));
    const opening = api.openDocument();
    await settle();
    shell.emit("penwise:before-close", 1);
    assert.equal(conversion.cancelled(), 1);
    conversion.jobs[0]!.fail(new PdfImportError("limit_exceeded"));
    await rejectsWith(opening, FILE_ERROR);

    const { conversion: later, api: disposed, dispose } = await importBridge({ name: "a.pdf", bytes: PDF });
    const afterDispose = disposed.openDocument();
    await settle();
    dispose();
    later.jobs[0]!.settle(TEXT);
    await rejectsWith(afterDispose, FILE_ERROR);
  });
});

describe("saving as DOCX", () => {
  const DOCX = new Uint8Array([0x50, 0x4b, 3, 4, ...new Array(30).fill(7)]);

  /** A conversion client whose jobs the test settles by hand. */
  function exporter() {
    const jobs: { document: unknown; preset: string | undefined; settle: (value: unknown) => void; fail: (error: unknown) => void }[] = [];
    let cancelled = 0;
    return {
      jobs,
      cancelled: () => cancelled,
      client: {
        exportDocx: (document: unknown, options: { preset?: string } = {}) =>
          new Promise((settle, fail) => jobs.push({ document, preset: options.preset, settle, fail })),
        cancel: () => {
          cancelled += 1;
        },
        dispose: () => undefined,
      } as never,
    };
  }

  async function docxBridge() {
    const conversion = exporter();
    const shell = new FakeShell();
    const built = await createDesktopApi(shell, environment, { docxExporter: conversion.client });
    return { shell, conversion, ...built };
  }

  test("the worker's bytes go to save_docx as Base64 under the preset's suggested name, with the warnings back", async () => {
    const { shell, conversion, api } = await docxBridge();
    shell.answer = () => ({ canceled: false, path: "/home/ali/Rapor.docx" });
    const document = validDocument({ title: "x".repeat(150) });
    const saving = api.saveDocument(document, "docx", true, "imrad");
    await settle();
    assert.equal(conversion.jobs[0]!.preset, "imrad");
    await rejectsWith(api.saveDocument(document, "docx"), "Önceki dosya işlemi henüz tamamlanmadı.");
    conversion.jobs[0]!.settle({ bytes: DOCX, warnings: ["İlk uyarı"] });
    assert.deepEqual(await saving, { canceled: false, path: "/home/ali/Rapor.docx", warnings: ["İlk uyarı"] });
    assert.deepEqual(shell.calls, [
      {
        command: "save_docx",
        args: { bytes: Buffer.from(DOCX).toString("base64"), suggestedName: `${"x".repeat(92)} - IMRaD`, documentId: document.id },
      },
    ]);
    shell.answer = () => ({ canceled: true, path: "/ignored" });
    const again = api.saveDocument(document, "docx");
    await settle();
    conversion.jobs[1]!.settle({ bytes: DOCX, warnings: [] });
    assert.deepEqual(await again, { canceled: true });
  });

  test("failures and a close that begins during the export end in the write sentence; an export refusal keeps its own", async () => {
    const { shell, conversion, api } = await docxBridge();
    shell.answer = () => ({ canceled: false, path: "/p.docx" });
    const document = validDocument();
    const failed = api.saveDocument(document, "docx");
    await settle();
    conversion.jobs[0]!.fail(new Error("DOCX oluşturulamadı. Asıl belge değiştirilmedi."));
    await rejectsWith(failed, WRITE_ERROR);

    const refused = api.saveDocument(document, "docx");
    await settle();
    conversion.jobs.at(-1)!.fail(new Error(DOCX_TOO_MANY_LINES));
    await rejectsWith(refused, DOCX_TOO_MANY_LINES);

    const bad = api.saveDocument(document, "docx");
    await settle();
    conversion.jobs[2]!.settle({ bytes: DOCX.subarray(0, 21), warnings: [] });
    await rejectsWith(bad, WRITE_ERROR);

    await assert.rejects(api.saveDocument(document, "docx", false, "instagram"), { message: "Bu dosya biçimi için geçerli bir dışa aktarma şablonu seç." });

    const closing = api.saveDocument(document, "docx");
    await settle();
    api.onBeforeClose(() => new Promise(() => undefined));
    shell.emit("penwise:before-close", 1);
    assert.equal(conversion.cancelled(), 1);
    conversion.jobs[3]!.settle({ bytes: DOCX, warnings: [] });
    await rejectsWith(closing, WRITE_ERROR);
    await rejectsWith(api.saveDocument(document, "docx"), "Belge penceresi kapanıyor.");
    assert.deepEqual(shell.commands(), []);
  });

  test("while an export runs no open panel is shown; afterwards one is", async () => {
    const { shell, conversion, api } = await docxBridge();
    shell.answer = (call) => (call.command === "save_docx" ? { canceled: false, path: "/p.docx" } : null);
    const saving = api.saveDocument(validDocument(), "docx");
    await settle();
    await rejectsWith(api.openDocument(), FILE_ERROR);
    assert.deepEqual(shell.commands(), []);
    conversion.jobs[0]!.settle({ bytes: DOCX, warnings: [] });
    await saving;
    assert.equal(await api.openDocument(), null);
    assert.deepEqual(shell.commands(), ["save_docx", "open_document"]);
  });

  test("a conversion client that fails to be torn down still lets the bridge dispose", async () => {
    const shell = new FakeShell();
    const client = { exportDocx: async () => ({}), cancel: () => undefined, dispose: () => { throw new Error("worker gone"); } };
    const { api, dispose } = await createDesktopApi(shell, environment, { docxExporter: client as never });
    dispose();
    assert.equal(shell.stopped.length, 5);
    await rejectsWith(api.loadWorkspace(), CLOSED);
  });
});

describe("opening a Word file", () => {
  const WORD = [0x50, 0x4b, 3, 4, ...new Array(30).fill(9)];

  test("the bytes go to the worker as one byte-file operation and its document opens with the warnings", async () => {
    const { shell, conversion, api } = await importBridge({ name: "Rapor.DOCX", bytes: WORD });
    const opening = api.openDocument();
    await settle();
    assert.deepEqual(conversion.jobs.map((job) => [Array.from(job.bytes), job.name]), [[WORD, "Rapor.DOCX"]]);
    assert.ok(conversion.jobs[0]!.bytes instanceof Uint8Array);
    await rejectsWith(api.openDocument(), FILE_ERROR);
    await rejectsWith(api.saveDocument(validDocument(), "docx"), "Önceki dosya işlemi henüz tamamlanmadı.");
    const document = validDocument({ title: "Rapor", origin: "imported" });
    conversion.jobs[0]!.settle({ document, warnings: ["Birinci uyarı.", "İkinci uyarı."] });
    assert.deepEqual(await opening, { document: validateDocument(document), warnings: ["Birinci uyarı.", "İkinci uyarı."] });
    assert.deepEqual(shell.commands(), ["open_document"]);
    const next = api.openDocument();
    await settle();
    assert.equal(conversion.jobs.length, 2);
    conversion.jobs[1]!.settle({ document, warnings: [] });
    await next;
  });

  test("bytes that are not a Word file's never reach the worker", async () => {
    const cases: [string, unknown][] = [
      ["text beside the bytes", { name: "a.docx", bytes: WORD, contents: "x" }],
      ["a token beside the bytes", { name: "a.docx", bytes: WORD, token: "abc" }],
      ["no bytes", { name: "a.docx" }],
      ["bytes as text", { name: "a.docx", bytes: "UEsDBA==" }],
      ["21 bytes", { name: "a.docx", bytes: WORD.slice(0, 21) }],
      ["not a ZIP file", { name: "a.docx", bytes: [0x50, 0x4b, 5, 6, ...WORD.slice(4)] }],
      ["a byte of 256", { name: "a.docx", bytes: [...WORD, 256] }],
      ["a byte of 1.5", { name: "a.docx", bytes: [...WORD, 1.5] }],
      ["a byte as text", { name: "a.docx", bytes: [...WORD, "1"] }],
      ["8,000,001 bytes", { name: "a.docx", bytes: [...WORD, ...new Array(8_000_001 - WORD.length).fill(0)] }],
    ];
    for (const [label, reply] of cases) {
      const { conversion, api } = await importBridge(reply);
      await assert.rejects(api.openDocument(), (error: unknown) => error instanceof Error && error.message === DOCX_OPEN_ERROR, label);
      assert.equal(conversion.jobs.length, 0, label);
    }
  });

  test("a failed conversion or a result that does not check out is the Word sentence", async () => {
    const results: [string, (job: { settle: (value: unknown) => void; fail: (error: unknown) => void }) => void][] = [
      ["the worker failed", (job) => job.fail(new Error("DOCX dosyası okunamadı veya desteklenen sınırları aşıyor. Asıl dosya değiştirilmedi."))],
      ["an invalid document", (job) => job.settle({ document: { ...validDocument(), id: "" }, warnings: [] })],
      ["a warning with a control", (job) => job.settle({ document: validDocument(), warnings: ["a\u0007"] })],
      ["33 warnings", (job) => job.settle({ document: validDocument(), warnings: new Array(33).fill("a") })],
    ];
    for (const [label, answer] of results) {
      const { conversion, api } = await importBridge({ name: "a.docx", bytes: WORD });
      const opening = api.openDocument();
      await settle();
      answer(conversion.jobs[0]!);
      await assert.rejects(opening, (error: unknown) => error instanceof Error && error.message === DOCX_OPEN_ERROR, label);
      // The byte-file operation is over: the next open goes ahead.
      const next = api.openDocument();
      await settle();
      assert.equal(conversion.jobs.length, 2, label);
      conversion.jobs[1]!.settle({ document: validDocument(), warnings: [] });
      await next;
    }
  });

  test("a file refused for one of the import's limits says which after the Word sentence's opening; other refusals do not", async () => {
    const cases: [string, string][] = [
      ...[...DOCX_IMPORT_REFUSALS].map((sentence): [string, string] => [sentence, docxOpenRefusal(sentence)]),
      [DOCX_TOO_MANY_LINES, DOCX_OPEN_ERROR],
    ];
    for (const [refusal, message] of cases) {
      const { conversion, api } = await importBridge({ name: "a.docx", bytes: WORD });
      const opening = api.openDocument();
      await settle();
      conversion.jobs[0]!.fail(new Error(refusal));
      await assert.rejects(opening, (error: unknown) => error instanceof Error && error.message === message, refusal);
    }
  });

  test("a close that begins during the conversion cancels it and opens nothing", async () => {
    const { shell, conversion, api } = await importBridge({ name: "a.docx", bytes: WORD });
    const opening = api.openDocument();
    await settle();
    api.onBeforeClose(() => new Promise(() => undefined));
    shell.emit("penwise:before-close", 1);
    assert.equal(conversion.cancelled(), 1);
    conversion.jobs[0]!.settle({ document: validDocument(), warnings: [] });
    await rejectsWith(opening, FILE_ERROR);
  });
});
