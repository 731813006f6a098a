// The editor application on the real page markup and a real editor (jsdom), with a bridge that
// stands in for the back end: start-up, the text-change guard, autosave, the close flush, the
// refusal of a file of too many lines and the read-only display of a document the editor cannot
// reproduce.
import assert from "node:assert/strict";
import { test, type TestContext } from "node:test";

import { highlightedText, installHighlightRegistry } from "../support/highlight-registry.ts";
import { installPage } from "../support/page-window.ts";

installPage();
const highlights = installHighlightRegistry();

const { Delta } = await import("quill");
const app = await import("../../src/renderer/app.ts");
const { CHANGE_REFUSED, MAX_TEXT_LENGTH, refusedChange, textCounts, TOO_MANY_LINES } = await import("../../src/renderer/editing-session.ts");
const { EditorText } = await import("../../src/renderer/editor/editor-text.ts");
const { emptyAttribution } = await import("../../src/model/attribution/index.ts");
const { TestBridge } = await import("../support/test-bridge.ts");
const { CLOSE_ABORTED, IDLE_STEP_MS, INPUT_WAIT_MS, PROGRESS_EVERY_MS } = await import("../../src/renderer/close-flush.ts");
const { readPastedMarkup } = await import("../../src/model/pasted-tree.ts");
type Document = import("../../src/model/document-codec.ts").Document;

let ids = 0;
const environment = { newId: () => `00000000-0000-4000-8000-${String(++ids).padStart(12, "0")}`, now: () => "2026-12-14T10:00:00.000Z" };

function storedDocument(ops: Document["delta"]["ops"], title = "Kayıtlı"): Document {
  return {
    id: environment.newId(),
    title,
    delta: { ops },
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    origin: "created",
    language: "tr",
    attribution: emptyAttribution(),
  };
}

const STORE_STOPPED =
  "Otomatik kayıt durdu; son değişikliklerin bu bilgisayarda saklanamıyor. Metnini Kaydet ile bir dosyaya kaydet ya da kaydetmeden kapatmak için pencereyi yeniden kapat.";
const text = (id: string) => document.getElementById(id)!.textContent;
const flushPromises = () => new Promise((resolve) => setImmediate(resolve));
/** `ms` of mocked time in which the page is idle: its timers run as they fall due. */
async function idle(t: TestContext, ms: number): Promise<void> {
  for (let passed = 0; passed < ms; passed += IDLE_STEP_MS) t.mock.timers.tick(Math.min(IDLE_STEP_MS, ms - passed));
  await flushPromises();
}
/** Waits until the command gate is free again. */
async function commandEnded(): Promise<void> {
  do await new Promise((resolve) => setTimeout(resolve, 10));
  while (application.commandBusy);
}

// One application per page, as in the program: every case below uses this one in turn.
const bridge = new TestBridge(null);
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });

test("a fresh profile gets the welcome document, shown and stored at once", async () => {
  await application.initialize();
  assert.equal(application.ready, true);
  assert.equal(bridge.stores.length, 1);
  const [doc] = bridge.stores[0]!.documents;
  assert.equal(doc!.title, "İlk sayfa");
  assert.equal(application.editor.getText(), doc!.delta.ops[0]!.insert);
  assert.deepEqual(
    {
      loading: document.body.classList.contains("is-loading"),
      status: text("save-status-text"),
      state: document.getElementById("save-status")!.dataset["state"],
      entries: [...document.querySelectorAll("#document-list .document-item strong")].map((e) => e.textContent),
      words: text("word-count"),
      title: document.title,
      shortcut: document.getElementById("new-document")!.title,
    },
    {
      loading: false,
      status: "Bu bilgisayara kaydedildi",
      state: "saved",
      entries: ["İlk sayfa"],
      words: "26 kelime",
      title: "İlk sayfa — Penwise",
      shortcut: "Yeni belge · Ctrl+N",
    },
  );
});

test("outside the desktop shell there is no Blogger dialog and the export choice does not offer it", () => {
  assert.equal(application.blogger, undefined);
  assert.equal(document.getElementById("blogger-export-option")!.hidden, true);
  assert.equal(document.getElementById("blogger-dialog"), null);
});

test("changes the document cannot hold are put back with their message and an empty history", () => {
  const editor = application.editor;
  const cases: [string, () => void, string][] = [
    ["ftp link", () => editor.formatText(0, 3, "link", "ftp://example.org", "user"), "Bağlantı adresi https://"],
    ["script link", () => editor.formatText(0, 3, "link", "javascript:alert(1)", "user"), "Bağlantı adresi https://"],
    ["too long", () => editor.insertText(0, "x".repeat(2_000_000), "user"), "Belge yalnızca metin içerebilir"],
  ];
  for (const [name, change, message] of cases) {
    const before = JSON.stringify(editor.getContents());
    editor.insertText(0, "a", "user");
    change();
    assert.equal(JSON.stringify(editor.getContents().slice(1)), before, name);
    assert.ok(text("message-text")!.startsWith(message), name);
    assert.equal(application.history.stack.undo.length, 0, name);
    editor.deleteText(0, 1, "user");
  }
  // The editor's format list has no embeds, so only a reader of its contents can meet one.
  assert.equal(refusedChange({ ops: [{ insert: { image: "data:," } }, { insert: "\n" }] }, 2), "Belge yalnızca metin içerebilir ve 2 milyon karakteri aşamaz. Çok yoğun biçimlendirmeyi de azaltmayı deneyebilirsin.");
  editor.formatText(0, 3, "link", "HTTPS://example.org", "user");
  assert.equal(application.activeDocument().delta.ops[0]!.attributes?.["link"], "HTTPS://example.org");
  editor.formatText(0, 3, "link", false, "user");
});

test("quick changes are stored once, failures show until a store succeeds", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const before = bridge.stores.length;
  for (let n = 0; n < 10; n += 1) {
    application.editor.insertText(0, "k", "user");
    t.mock.timers.tick(100);
  }
  assert.equal(text("save-status-text"), "Kaydediliyor…");
  assert.equal(bridge.stores.length, before);
  t.mock.timers.tick(250);
  await flushPromises();
  assert.equal(bridge.stores.length, before + 1);
  assert.ok(bridge.stores.at(-1)!.documents[0]!.delta.ops[0]!.insert.startsWith("kkkkkkkkkk"));
  assert.equal(text("save-status-text"), "Bu bilgisayara kaydedildi");

  bridge.failStores = true;
  application.editor.insertText(0, "x", "user");
  t.mock.timers.tick(250);
  await flushPromises();
  assert.equal(text("save-status-text"), "Kaydedilemedi");
  assert.equal(text("message-text"), "İşlem tamamlanamadı. Belge kaydedilemedi. Önceki kayıt korundu.");
  bridge.failStores = false;
  application.editor.insertText(0, "y", "user");
  assert.equal(text("save-status-text"), "Kaydediliyor…");
  t.mock.timers.tick(250);
  await flushPromises();
  assert.equal(text("save-status-text"), "Bu bilgisayara kaydedildi");
  assert.ok(bridge.stores.at(-1)!.documents[0]!.delta.ops[0]!.insert.startsWith("yxkkk"));
});

test("a store queued earlier never overwrites a later one, and copies are not reached by later edits", async () => {
  const first = application.flushWorkspace();
  application.editor.insertText(0, "1", "user");
  const second = application.flushWorkspace();
  application.editor.insertText(0, "2", "user");
  await Promise.all([first, second]);
  const stored = bridge.stores.at(-1)!.documents[0]!.delta.ops[0]!.insert;
  assert.ok(stored.startsWith("1y"), stored);
  await application.flushWorkspace();
  assert.ok(bridge.stores.at(-1)!.documents[0]!.delta.ops[0]!.insert.startsWith("21y"));
  assert.equal(application.autosave.persistedRevision, application.autosave.revision);
});

test("a store that finds the editor's contents, its length and the page's text apart reads them anew from the screen", async (t) => {
  const errors = t.mock.method(console, "error", () => undefined);
  const editor = application.editor;
  // The text on the screen: the editor's paragraphs as the document holds them.
  const screen = () => [...editor.root.children].map((line) => `${line.textContent}\n`).join("");
  const corruptions: [string, () => void][] = [
    ["the editor's contents", () => (editor.editor.delta = new Delta().insert("bozuk\n"))],
    ["one letter of the editor's contents", () => (editor.editor.delta = new Delta().insert(screen().replace("ş", "s")))],
    ["the page's text", () => (application.session.text = EditorText.of(`${screen()}bozuk`))],
  ];
  for (const [name, corrupt] of corruptions) {
    editor.insertText(3, "ş", "user");
    const stores = bridge.stores.length;
    errors.mock.resetCalls();
    corrupt();
    await application.flushWorkspace();
    assert.equal(errors.mock.callCount(), 1, name);
    assert.match(String(errors.mock.calls[0]!.arguments[0]), /disagreed/, name);
    assert.equal(bridge.stores.length, stores + 1, name);
    const stored = bridge.stores.at(-1)!.documents.find((doc) => doc.id === application.workspace.activeId)!;
    assert.equal(stored.delta.ops.map((op) => op.insert).join(""), screen(), `${name}: the stored text is the screen's`);
    assert.equal(editor.getText(), screen(), `${name}: the editor's contents are the screen's`);
    assert.equal(application.session.text.toString(), screen(), `${name}: the page's text is the screen's`);
    const counts = textCounts(screen());
    assert.equal(text("word-count"), `${counts.words} kelime`, name);
    assert.equal(application.history.stack.undo.length, 0, `${name}: no undo step built on the old contents`);

    editor.insertText(4, "ğ", "user");
    await application.flushWorkspace();
    assert.equal(errors.mock.callCount(), 1, `${name}: in step again`);
    const next = bridge.stores.at(-1)!.documents.find((doc) => doc.id === application.workspace.activeId)!;
    assert.equal(next.delta.ops.map((op) => op.insert).join(""), screen(), `${name}: typing after it is stored`);
  }
});

/** A paste of `plain` at the caret, as the editor's clipboard takes it from the window. */
function paste(plain: string): void {
  const clipboardData = { types: ["text/plain"], getData: (type: string) => (type === "text/plain" ? plain : ""), files: [] };
  application.editor.clipboard.onCapturePaste({ defaultPrevented: false, preventDefault: () => undefined, clipboardData } as unknown as ClipboardEvent);
}

test("a change that would leave half of a surrogate pair alone is put back", () => {
  const editor = application.editor;
  editor.insertText(0, "a😀b", "user");
  const before = JSON.stringify(editor.getContents());
  const cases: [string, () => void][] = [
    ["a pasted lone high half", () => { editor.setSelection(1, 0); paste("x\ud83dy"); }],
    ["a pasted lone low half", () => { editor.setSelection(0, 0); paste("\ude00"); }],
    ["the pair's low half deleted", () => editor.deleteText(2, 1, "user")],
    ["the pair's high half deleted", () => editor.deleteText(1, 1, "user")],
    ["text typed between the halves", () => editor.insertText(2, "x", "user")],
  ];
  for (const [name, change] of cases) {
    change();
    assert.equal(JSON.stringify(editor.getContents()), before, name);
    assert.equal(text("message-text"), "Metin geçersiz bir Unicode karakteri içeriyor.", name);
    assert.equal(application.history.stack.undo.length, 0, name);
  }
  // A whole pair still goes in and out.
  editor.setSelection(0, 0);
  paste("😀");
  assert.ok(application.activeDocument().delta.ops[0]!.insert.startsWith("😀a😀b"));
  editor.deleteText(0, 6, "user");
  assert.equal(application.session.text.toString(), editor.getText());
});

test("the close flush stores everything, and a failing store keeps the window usable", async () => {
  application.editor.insertText(0, "c", "user");
  bridge.failStores = true;
  await assert.rejects(Promise.resolve(bridge.beforeClose!()));
  assert.equal(application.closing, false);
  assert.equal(application.editor.isEnabled(), true);
  assert.equal((document.getElementById("document-title") as HTMLInputElement).disabled, false);
  bridge.closeAborted!();
  assert.equal(text("message-text"), STORE_STOPPED);

  bridge.failStores = false;
  await bridge.beforeClose!();
  assert.equal(application.closing, true);
  assert.equal(application.autosave.persistedRevision, application.autosave.revision);
  assert.ok(bridge.stores.at(-1)!.documents[0]!.delta.ops[0]!.insert.startsWith("c"));
  assert.equal((document.getElementById("document-title") as HTMLInputElement).disabled, true);
  await application.runCommand(() => assert.fail("no command runs while closing"));
  bridge.closeAborted!();
  assert.equal(application.closing, false);
  assert.equal(text("message-text"), CLOSE_ABORTED);
});

test("a store that keeps failing lets the window close after its warning, or once the text is saved to a file", async () => {
  const editor = application.editor;
  const stored = bridge.stores.length;
  bridge.failStores = true;
  // Warned once, the writer's second close goes through without a store.
  editor.insertText(0, "d", "user");
  await assert.rejects(Promise.resolve(bridge.beforeClose!()));
  bridge.closeAborted!();
  assert.equal(text("message-text"), STORE_STOPPED);
  await bridge.beforeClose!();
  assert.equal(application.closing, true);
  bridge.closeAborted!();

  // A store that works again ends the run of failures. In the next one, every change in a file
  // the writer saved lets the first close go through; a change after the save needs the warning.
  bridge.failStores = false;
  await application.flushWorkspace();
  bridge.failStores = true;
  editor.insertText(0, "e", "user");
  bridge.savedPath = "/kurtarma/belge.penw";
  await application.commands.saveDocument();
  assert.equal(bridge.savedDocuments.at(-1)!.delta.ops[0]!.insert.slice(0, 3), "edc");
  await bridge.beforeClose!();
  assert.equal(application.closing, true);
  bridge.closeAborted!();
  editor.insertText(0, "g", "user");
  await assert.rejects(Promise.resolve(bridge.beforeClose!()));
  bridge.closeAborted!();
  assert.equal(text("message-text"), STORE_STOPPED);

  bridge.failStores = false;
  bridge.savedPath = undefined;
  editor.deleteText(0, 3, "user");
  await application.flushWorkspace();
  assert.equal(bridge.stores.length, stored + 2);
});

/** A key as the window hands it to the page, which types it into the editor unless it is locked. */
function typed(letter: string): void {
  window.dispatchEvent(new window.KeyboardEvent("keydown", { key: letter }));
  if (application.editor.isEnabled()) application.editor.insertText(application.editor.getLength() - 1, letter, "user");
}
const storedEnd = () => bridge.stores.at(-1)!.documents[0]!.delta.ops.at(-1)!.insert;

test("the close flush stores once the back end's input mark has come, behind every key typed before the close", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const editor = application.editor;
  /** A key as the window hands it over, `gap` ms after the one before, the page idle meanwhile. */
  const key = async (letter: string, gap: number) => {
    await idle(t, gap);
    window.dispatchEvent(new window.KeyboardEvent("keydown", { key: letter }));
    if (editor.isEnabled()) editor.insertText(editor.getLength() - 1, letter, "user");
    window.dispatchEvent(new window.KeyboardEvent("keyup", { key: letter }));
  };
  const cases: { name: string; keys: string; gap: number; sent: boolean }[] = [
    // A second between keys, as a page busy with a long document takes them.
    { name: "keys handed over slowly, then the mark", keys: "son", gap: 1_000, sent: true },
    { name: "keys of a close without a mark, each within the wait", keys: "ara", gap: INPUT_WAIT_MS - 1, sent: false },
  ];
  for (const { name, keys, gap, sent } of cases) {
    let closed = false;
    const closing = bridge.beforeClose({ marked: false, sent }).then(() => (closed = true));
    for (const letter of keys) await key(letter, gap);
    await flushPromises();
    assert.equal(closed, false, `${name}: the close waits`);
    assert.equal(application.closing, false, name);
    if (sent) assert.equal(bridge.inputMark(), true, `${name}: the mark is the page's own`);
    else await idle(t, INPUT_WAIT_MS);
    await closing;
    assert.equal(application.closing, true, name);
    assert.ok(storedEnd().endsWith(`${keys}\n`), `${name}: ${JSON.stringify(storedEnd())}`);
    bridge.closeAborted();
    editor.deleteText(editor.getLength() - 1 - keys.length, keys.length, "user");
  }

  // A mark that comes with no close waiting (a close it was late for) reaches nothing else, and
  // the next close waits for its own.
  assert.equal(bridge.inputMark(), true);
  let closed = false;
  const closing = bridge.beforeClose({ marked: false }).then(() => (closed = true));
  await key("x", 10);
  await flushPromises();
  assert.equal(closed, false);
  bridge.inputMark();
  await closing;
  assert.ok(storedEnd().endsWith("x\n"));
  bridge.closeAborted();
  editor.deleteText(editor.getLength() - 2, 1, "user");
});

test("a close whose notice names its mark waits for it however long the back end takes to hand the keys on, and the writer's Ctrl+Alt+Shift+F24 on the way is an ordinary key", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const editor = application.editor;
  const heard: string[] = [];
  const hear = (event: KeyboardEvent) => heard.push(event.key);
  window.addEventListener("keydown", hear);
  let closed = false;
  const closing = bridge.beforeClose({ marked: false }).then(() => (closed = true));
  // The back end's main thread stopped with the keys typed before the close still in its hands.
  await idle(t, 12 * INPUT_WAIT_MS);
  assert.equal(closed, false, "the close waits while the back end is stopped");
  const writersKey = new window.KeyboardEvent("keydown", { key: "F24", keyCode: 135, ctrlKey: true, altKey: true, shiftKey: true, cancelable: true });
  window.dispatchEvent(writersKey);
  assert.equal(writersKey.defaultPrevented, false, "the writer's key is not claimed");
  for (const letter of "sonra") typed(letter);
  await idle(t, 2 * INPUT_WAIT_MS);
  assert.equal(closed, false, "the writer's key ends no wait");
  assert.deepEqual(heard, ["F24", ..."sonra"]);
  assert.equal(bridge.inputMark(), true);
  await closing;
  assert.ok(storedEnd().endsWith("sonra\n"), JSON.stringify(storedEnd()));
  window.removeEventListener("keydown", hear);
  bridge.closeAborted();
  editor.deleteText(editor.getLength() - 6, 5, "user");
});

test("a mark that comes before its close's notice ends that close's wait at once", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const editor = application.editor;
  typed("h");
  assert.equal(bridge.inputMark(bridge.closes + 1), true);
  let closed = false;
  const closing = bridge.beforeClose({ marked: false }).then(() => (closed = true));
  await flushPromises();
  await flushPromises();
  assert.equal(closed, true);
  await closing;
  assert.ok(storedEnd().endsWith("h\n"), JSON.stringify(storedEnd()));
  bridge.closeAborted();
  editor.deleteText(editor.getLength() - 2, 1, "user");
});

test("a close the back end called off before the keys typed before it and its mark came locks nothing once they come", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const editor = application.editor;
  const toolbar = document.getElementById("toolbar")!;
  const closing = bridge.beforeClose({ marked: false });
  bridge.closeAborted();
  typed("e");
  bridge.inputMark();
  await idle(t, INPUT_WAIT_MS);
  await closing;
  assert.deepEqual(
    { closing: application.closing, editable: editor.isEnabled(), toolbar: toolbar.inert === true, bold: toolbar.querySelector<HTMLButtonElement>("button.ql-bold")!.disabled },
    { closing: false, editable: true, toolbar: false, bold: false },
  );
  typed("f");
  await bridge.beforeClose();
  assert.ok(storedEnd().endsWith("ef\n"), JSON.stringify(storedEnd()));
  bridge.closeAborted();
  editor.deleteText(editor.getLength() - 3, 2, "user");
});

test("the late mark of a close called off does not end the next close's wait", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const editor = application.editor;
  const cases = [
    { name: "called off while it waited for its mark", sent: true },
    { name: "stored without a mark, then called off", sent: false },
  ];
  for (const { name, sent } of cases) {
    const first = bridge.beforeClose({ marked: false, sent });
    const called = bridge.closes;
    if (!sent) {
      await idle(t, INPUT_WAIT_MS);
      await first;
      assert.equal(application.closing, true, name);
    }
    bridge.closeAborted();
    let closed = false;
    const second = bridge.beforeClose({ marked: false }).then(() => (closed = true));
    bridge.inputMark(called);
    typed("g");
    await flushPromises();
    assert.equal(closed, false, name);
    bridge.inputMark();
    await Promise.all([first, second]);
    assert.ok(storedEnd().endsWith("g\n"), name);
    bridge.closeAborted();
    editor.deleteText(editor.getLength() - 2, 1, "user");
  }
});

test("a key the page takes longer over than the idle wait does not end the close's wait while the mark is behind it", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"] });
  const editor = application.editor;
  let closed = false;
  const closing = bridge.beforeClose({ marked: false }).then(() => (closed = true));
  for (const letter of "wxyz") {
    window.dispatchEvent(new window.KeyboardEvent("keydown", { key: letter }));
    editor.insertText(editor.getLength() - 1, letter, "user");
    // The page is busy with the key for 6.5 s: the clock moves on, no timer can run meanwhile.
    t.mock.timers.setTime(Date.now() + 6_500);
    t.mock.timers.tick(0);
    await flushPromises();
    assert.equal(closed, false, letter);
  }
  bridge.inputMark();
  await closing;
  assert.ok(storedEnd().endsWith("wxyz\n"), JSON.stringify(storedEnd()));
  bridge.closeAborted();
  editor.deleteText(editor.getLength() - 5, 4, "user");
});

test("a close flush still taking the keys typed before the close tells the back end so, at most once a second", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout", "Date"] });
  const editor = application.editor;
  const reports = () => bridge.closeProgressReports;
  const before = reports();
  let closed = false;
  const closing = bridge.beforeClose({ marked: false }).then(() => (closed = true));
  await flushPromises();
  // Keys a busy page takes 400 ms apart: one report at the first, the next a second after it.
  const seen: number[] = [];
  for (const letter of "yavaş") {
    t.mock.timers.tick(400);
    await flushPromises();
    window.dispatchEvent(new window.KeyboardEvent("keydown", { key: letter }));
    editor.insertText(editor.getLength() - 1, letter, "user");
    window.dispatchEvent(new window.KeyboardEvent("keyup", { key: letter }));
    seen.push(reports() - before);
  }
  assert.deepEqual(seen, [1, 1, 1, 2, 2]);
  assert.equal(closed, false);
  bridge.inputMark();
  await closing;
  assert.equal(reports() - before, 4, "when the mark has come and when the store begins");
  bridge.closeAborted();
  editor.deleteText(editor.getLength() - 6, 5, "user");
});

test("print, PDF export and rich copy hand a copy of the active document to the bridge", async () => {
  const select = document.getElementById("export-format") as HTMLSelectElement;
  const choose = async (value: string) => {
    select.value = value;
    select.dispatchEvent(new window.Event("change"));
    await commandEnded();
  };
  const active = () => application.activeDocument();
  const stores = bridge.stores.length;
  bridge.savedPath = "/home/ali/Rapor.pdf";

  (document.getElementById("print-document") as HTMLButtonElement).click();
  await commandEnded();
  assert.deepEqual(bridge.printed.at(-1), active());
  assert.notEqual(bridge.printed.at(-1), active());
  assert.ok(bridge.stores.length > stores);

  await choose("pdf");
  assert.equal(bridge.savedFormats.at(-1), "pdf");
  assert.equal(text("message-text"), "Rapor.pdf dosyası kaydedildi.");
  assert.equal(select.value, "");

  const storesBeforeCopy = bridge.stores.length;
  await choose("html-copy");
  assert.deepEqual(bridge.copied.at(-1), active());
  assert.equal(text("message-text"), "Biçimli metin panoya kopyalandı.");
  assert.equal(bridge.stores.length, storesBeforeCopy);

  bridge.menu!("print");
  bridge.menu!("export-pdf");
  await commandEnded();
  assert.equal(bridge.printed.length, 2);
  bridge.savedPath = undefined;
});

test("the find bar counts its matches with Turkish digit grouping", () => {
  const editor = application.editor;
  editor.insertText(0, "§".repeat(50_000), "user");
  application.showFind();
  const query = document.getElementById("find-query") as HTMLInputElement;
  query.value = "§";
  query.dispatchEvent(new window.Event("input"));
  assert.equal(text("find-count"), "1 / 50.000");
  document.getElementById("find-previous")!.click();
  assert.equal(text("find-count"), "50.000 / 50.000");
  application.findBar.hide();
  editor.deleteText(0, 50_000, "user");
});

test("the find bar marks its current match while the focus stays in the query, follows the arrows, Enter and a replacement, and drops the mark with the query or the bar", () => {
  const editor = application.editor;
  const own = "Kayısı, kayısı ve KAYISI. ";
  editor.insertText(0, own, "user");
  const query = document.getElementById("find-query") as HTMLInputElement;
  const type = (value: string) => {
    query.value = value;
    query.dispatchEvent(new window.Event("input"));
  };
  const key = (shiftKey: boolean) => query.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Enter", shiftKey, bubbles: true }));
  const click = (id: string) => document.getElementById(id)!.click();
  const shown = () => ({ marked: highlightedText(highlights, "penwise-find-match"), count: text("find-count"), focus: document.activeElement?.id });
  try {
    application.showFind();
    const cases: [string, () => void, string[] | undefined, string][] = [
      ["typed", () => type("kayısı"), ["Kayısı"], "1 / 3"],
      ["Enter", () => key(false), ["kayısı"], "2 / 3"],
      ["↓", () => click("find-next"), ["KAYISI"], "3 / 3"],
      ["↓ wraps", () => click("find-next"), ["Kayısı"], "1 / 3"],
      ["↑ wraps", () => click("find-previous"), ["KAYISI"], "3 / 3"],
      ["Shift+Enter", () => key(true), ["kayısı"], "2 / 3"],
      ["query emptied", () => type(""), undefined, ""],
      ["typed again", () => type("KAYISI"), ["Kayısı"], "1 / 3"],
    ];
    for (const [name, act, marked, count] of cases) {
      act();
      assert.deepEqual(shown(), { marked, count, focus: "find-query" }, name);
    }
    assert.ok(highlights.get("penwise-find-match")!.priority > 0, "drawn over the provenance colours");

    // A replacement of the current match moves the mark to the next one.
    click("find-next");
    (document.getElementById("replace-query") as HTMLInputElement).value = "erik";
    click("replace-one");
    assert.deepEqual([highlightedText(highlights, "penwise-find-match"), text("find-count")], [["KAYISI"], "2 / 2"]);

    const ways: [string, () => void][] = [
      ["Escape", () => query.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }))],
      ["the close button", () => click("find-close")],
      ["the find toggle", () => click("find-toggle")],
    ];
    for (const [name, close] of ways) {
      application.showFind();
      assert.deepEqual(highlightedText(highlights, "penwise-find-match"), ["Kayısı"], `shown again before ${name}`);
      close();
      assert.equal(highlights.has("penwise-find-match"), false, name);
    }
  } finally {
    application.findBar.hide();
    editor.deleteText(0, editor.getText().indexOf(". ") + 2, "user");
  }
});

test("the link field shows no example address", () => {
  application.editor.setSelection(0, 3, "user");
  document.querySelector<HTMLButtonElement>("#toolbar .ql-link")!.click();
  const tooltip = application.editor.container.querySelector<HTMLElement>(".ql-tooltip")!;
  const field = tooltip.querySelector<HTMLInputElement>("input[type=text]")!;
  assert.equal(tooltip.dataset["mode"], "link");
  assert.equal(field.placeholder, "");
  field.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape" }));
  assert.ok(tooltip.classList.contains("ql-hidden"));
});

test("an opened file of more than 50,000 lines is refused with its sentence and changes nothing", async () => {
  await application.flushWorkspace();
  const before = structuredClone(application.workspace);
  const stores = bridge.stores.length;
  bridge.opened = { document: storedDocument([{ insert: "000000 ok\n".repeat(50_001) }], "Uzun"), warnings: [] };
  await application.runCommand(() => application.commands.openDocument());
  bridge.opened = null;
  assert.equal(text("message-text"), "Belge en fazla 50.000 satır içerebilir; hiçbir şey değiştirilmedi. Metni birkaç belgeye bölebilirsin.");
  assert.equal(document.getElementById("message-bar")!.dataset["kind"], "error");
  assert.deepEqual(application.workspace, before);
  await application.flushWorkspace();
  assert.equal(bridge.stores.length, stores);
});

test("a paste past 50,000 lines is refused before it touches the document, and the undo history stays", () => {
  const editor = application.editor;
  editor.setSelection(0, 0);
  editor.insertText(0, "önce ", "user");
  const contents = JSON.stringify(editor.getContents());
  const steps = application.history.stack.undo.length;
  let changes = 0;
  const counted = () => (changes += 1);
  editor.on("text-change", counted);
  try {
    editor.setSelection(0, 0);
    paste("000000 ok\n".repeat(50_001));
  } finally {
    editor.off("text-change", counted);
  }
  assert.equal(text("message-text"), "Belge en fazla 50.000 satır içerebilir; hiçbir şey değiştirilmedi. Metni birkaç belgeye bölebilirsin.");
  assert.equal(changes, 0, "the editor took the paste");
  assert.equal(JSON.stringify(editor.getContents()), contents);
  assert.equal(application.history.stack.undo.length, steps);
});

// The drop asks the paste's guard, whose line limit the paste tests above check: the longest
// document is the limit crossed here, which one line of text reaches without the thirty thousand
// lines that took jsdom minutes to lay out.
test("a copy of the selection dragged past the longest document is refused before it touches the document, and the undo history stays", () => {
  const editor = application.editor;
  editor.setContents(new Delta().insert(`${"s".repeat(MAX_TEXT_LENGTH / 2)}\n`), "user");
  const contents = JSON.stringify(editor.getContents());
  const steps = application.history.stack.undo.length;
  // jsdom lays nothing out: the point of the drop is the end of the last line.
  const lastLine = editor.root.lastElementChild!.firstChild as Text;
  document.caretRangeFromPoint = () => {
    const range = document.createRange();
    range.setStart(lastLine, lastLine.length);
    return range;
  };
  let changes = 0;
  const counted = () => (changes += 1);
  editor.on("text-change", counted);
  try {
    editor.setSelection(0, editor.getLength() - 1);
    editor.root.firstElementChild!.dispatchEvent(new window.MouseEvent("dragstart", { bubbles: true, cancelable: true }));
    // Ctrl held at the drop: GTK offers it only a copy.
    const drop = new window.MouseEvent("drop", { bubbles: true, cancelable: true });
    Object.defineProperty(drop, "dataTransfer", { value: { effectAllowed: "copy" } });
    editor.root.dispatchEvent(drop);
  } finally {
    editor.off("text-change", counted);
    delete (document as { caretRangeFromPoint?: unknown }).caretRangeFromPoint;
  }
  assert.equal(text("message-text"), CHANGE_REFUSED);
  assert.equal(changes, 0, "the editor took the drop");
  assert.equal(JSON.stringify(editor.getContents()), contents);
  assert.equal(application.history.stack.undo.length, steps);
});

test("a document picked in the list takes the keys at its start, its title in view", async () => {
  const picked = storedDocument([{ insert: "Seçilen belgenin metni\n" }], "Seçilen");
  application.workspace.documents.push(picked);
  application.displayActiveDocument();
  const entry = document.querySelector<HTMLButtonElement>(`.document-item[data-document-id="${picked.id}"]`)!;
  entry.focus();
  entry.click();
  for (let turn = 0; turn < 100 && application.workspace.activeId !== picked.id; turn += 1) await flushPromises();
  assert.equal(application.workspace.activeId, picked.id);
  assert.equal(document.activeElement, application.editor.root);
  assert.deepEqual({ ...application.editor.getSelection() }, { index: 0, length: 0 });
  assert.equal(document.getElementById("page-scroll")!.scrollTop, 0);
});

/** Puts in the paste's worker one that answers each markup it is sent once the test calls its `held` answer; `remove` takes it out. */
function holdPasteWorker(): { held: (() => void)[]; remove: () => void } {
  const held: (() => void)[] = [];
  class HeldWorker extends EventTarget {
    postMessage(html: string): void {
      held.push(() => this.dispatchEvent(new MessageEvent("message", { data: readPastedMarkup(html) })));
    }
    terminate(): void {}
  }
  const scope = globalThis as { Worker?: unknown };
  scope.Worker = HeldWorker;
  return { held, remove: () => delete scope.Worker };
}

test("a paste of markup still being read when a command or a close begins goes first into the document it was begun in", async () => {
  const { held, remove } = holdPasteWorker();
  try {
    const editor = application.editor;
    const begunIn = application.activeDocument();
    const other = storedDocument([{ insert: "Öteki belge\n" }], "Öteki");
    application.workspace.documents.push(other);
    void editor.clipboard.onPaste({ index: 0, length: 0 }, { html: "<p>yapıştırılan</p>" });
    const switching = application.runCommand(() => application.switchDocument(other.id));
    await flushPromises();
    assert.equal(application.workspace.activeId, begunIn.id, "the switch waits for the paste");
    held[0]!();
    await switching;
    assert.equal(application.workspace.activeId, other.id);
    assert.deepEqual(begunIn.delta.ops, [{ insert: "yapıştırılanSeçilen belgenin metni\n" }]);

    void editor.clipboard.onPaste({ index: 0, length: 0 }, { html: "<p>kapanırken</p>" });
    let closed = false;
    const closing = bridge.beforeClose().then(() => (closed = true));
    await flushPromises();
    assert.equal(closed, false, "the close waits for the paste");
    held[1]!();
    await closing;
    const stored = bridge.stores.at(-1)!.documents.find((doc) => doc.id === other.id)!;
    assert.deepEqual(stored.delta.ops, [{ insert: "kapanırkenÖteki belge\n" }]);
    bridge.closeAborted();
  } finally {
    remove();
  }
});

// Without the reports, the back end calls the close off once the page has been silent for its deadline.
test("a close waiting for a paste still going in tells the back end, every little while, that the page is at work", { timeout: 30 * PROGRESS_EVERY_MS }, async () => {
  const { held, remove } = holdPasteWorker();
  try {
    void application.editor.clipboard.onPaste({ index: 0, length: 0 }, { html: "<p>uzun yapıştırma</p>" });
    const closing = bridge.beforeClose();
    for (let turn = 0; turn < 20; turn += 1) await flushPromises();
    const before = bridge.closeProgressReports;
    while (bridge.closeProgressReports - before < 3) await new Promise((resolve) => setTimeout(resolve, PROGRESS_EVERY_MS / 10));
    held[0]!();
    await closing;
    assert.ok(application.editor.getText().startsWith("uzun yapıştırma"));
    bridge.closeAborted();
  } finally {
    remove();
  }
});

test("commands, pastes and keys act in the order given: a command waits for a paste, a later command for it, and keys typed meanwhile go where the last leads, after the paste", async () => {
  const editor = application.editor;
  // The paste's worker and the primary selection's owner, answering once the test lets them.
  let release: () => void = () => assert.fail("nothing asked");
  class HeldWorker extends EventTarget {
    postMessage(html: string): void {
      release = () => this.dispatchEvent(new MessageEvent("message", { data: readPastedMarkup(html) }));
    }
    terminate(): void {}
  }
  const scope = globalThis as { Worker?: unknown };
  scope.Worker = HeldWorker;
  const readPrimary = bridge.readPrimarySelection;
  bridge.readPrimarySelection = () => new Promise((answer) => (release = () => answer({ text: "ORTA" })));
  // The browser's own typing, which jsdom lacks: text goes in at the editor's caret.
  const execCommand = document.execCommand;
  document.execCommand = (command: string, _ui?: boolean, value?: string) => {
    const range = editor.getSelection();
    if (command !== "insertText" || value === undefined || document.activeElement !== editor.root || range === null) return false;
    editor.insertText(range.index, value, "user");
    editor.setSelection(range.index + value.length, 0);
    return true;
  };
  /** Letters typed by the hand where the focus is: each key to the page, and into the text unless the page took it. */
  const typed = (letters: string) => {
    for (const key of letters) {
      const event = new window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      (document.activeElement ?? document.body).dispatchEvent(event);
      if (!event.defaultPrevented) document.execCommand("insertText", false, key);
    }
  };
  /** A click of the hand, which gives the control the focus first. */
  const clicked = (control: HTMLElement) => {
    control.focus();
    control.click();
  };
  const entry = (doc: Document) => document.querySelector<HTMLElement>(`.document-item[data-document-id="${doc.id}"]`)!;
  const textOf = (doc: Document | undefined) => doc?.delta.ops.map(({ insert }) => insert).join("");
  const exportChoice = document.getElementById("export-format") as HTMLSelectElement;
  /** Once every command, paste and key given has had its turn; an export waits for a frame first. */
  const turnsEnded = async () => {
    for (let turn = 0; turn < 500 && application.order.waiting; turn += 1) await new Promise((resolve) => setTimeout(resolve, 10));
  };
  const pasted = (html: string) => {
    const clipboardData = { types: ["text/html"], getData: (type: string) => (type === "text/html" ? html : ""), files: [] };
    editor.clipboard.onCapturePaste({ defaultPrevented: false, preventDefault: () => undefined, clipboardData } as unknown as ClipboardEvent);
  };
  const middleButton = () => {
    // Where the pointer is: after "Baş".
    const caret = document.createRange();
    caret.setStart(editor.root.querySelector("p")!.firstChild!, 3);
    document.caretRangeFromPoint = () => caret;
    editor.root.dispatchEvent(new window.MouseEvent("mousedown", { button: 1, bubbles: true, cancelable: true }));
    editor.root.dispatchEvent(new window.MouseEvent("mouseup", { button: 1, bubbles: true, cancelable: true }));
  };
  interface Case {
    name: string;
    /** Begins a paste at the caret, at the start of the document it is begun in. */
    begin: () => void;
    /** What the hand does while the paste is read, with the document it was begun in and another. */
    then: (other: Document) => void;
    /** The text of the document the paste was begun in. */
    begunIn: string;
    /** The document active at the end, and its text. */
    active: "begun in" | "new" | "other";
    activeText: string;
    /** The text of the document exported, if one was. */
    exported?: string;
  }
  const cases: Case[] = [
    {
      name: "a paste, then Yeni belge, then another document picked in the list, then letters",
      begin: () => pasted("<p>yapıştırılan</p>"),
      then: (other) => {
        clicked(document.getElementById("new-document")!);
        clicked(entry(other));
        typed("SONRA");
      },
      begunIn: "yapıştırılanBaşlangıç\n",
      active: "other",
      activeText: "SONRAÖteki belge\n",
    },
    {
      name: "a paste, then letters",
      begin: () => pasted("<p>yapıştırılan</p>"),
      then: () => typed("SONRA"),
      begunIn: "yapıştırılanSONRABaşlangıç\n",
      active: "begun in",
      activeText: "yapıştırılanSONRABaşlangıç\n",
    },
    {
      name: "a paste, then a PDF export, then Yeni belge, then letters",
      begin: () => pasted("<p>yapıştırılan</p>"),
      then: () => {
        exportChoice.value = "pdf";
        exportChoice.dispatchEvent(new window.Event("change", { bubbles: true }));
        clicked(document.getElementById("new-document")!);
        typed("SONRA");
      },
      begunIn: "yapıştırılanBaşlangıç\n",
      active: "new",
      activeText: "SONRA\n",
      exported: "yapıştırılanBaşlangıç\n",
    },
    {
      name: "a middle-button paste whose owner answers late, then Yeni belge, then letters",
      begin: middleButton,
      then: () => {
        clicked(document.getElementById("new-document")!);
        typed("SONRA");
      },
      begunIn: "BaşORTAlangıç\n",
      active: "new",
      activeText: "SONRA\n",
    },
  ];
  try {
    bridge.savedPath = "/home/ali/Rapor.pdf";
    for (const { name, begin, then, begunIn, active, activeText, exported } of cases) {
      const first = storedDocument([{ insert: "Başlangıç\n" }], "Başlangıç");
      const other = storedDocument([{ insert: "Öteki belge\n" }], "Öteki");
      application.workspace.documents.push(first, other);
      await application.runCommand(() => application.switchDocument(first.id));
      const before = new Set(application.workspace.documents);
      const exports = bridge.savedDocuments.length;
      begin();
      then(other);
      await flushPromises();
      assert.equal(application.workspace.activeId, first.id, `${name}: a command did not wait for the paste`);
      assert.equal(textOf(first), "Başlangıç\n", `${name}: went in before the paste`);
      release();
      await turnsEnded();
      const made = application.workspace.documents.filter((doc) => !before.has(doc));
      assert.equal(textOf(first), begunIn, name);
      assert.equal(made.length, name.includes("Yeni belge") ? 1 : 0, `${name}: the documents made`);
      const expectedActive = { "begun in": first, new: made[0], other }[active];
      assert.equal(application.workspace.activeId, expectedActive?.id, `${name}: the active document`);
      assert.equal(textOf(application.activeDocument()), activeText, `${name}: the keys`);
      assert.equal(textOf(bridge.savedDocuments[exports]), exported, `${name}: exported`);
      bridge.savedDocuments.length = exports;
    }
    // A command that leaves the writer where they are holds no key back while it runs.
    const saveDocument = bridge.saveDocument;
    let saved: (() => void) | undefined;
    bridge.saveDocument = () => new Promise((answer) => (saved = () => answer({ canceled: true })));
    try {
      editor.setSelection(0, 0);
      exportChoice.value = "pdf";
      exportChoice.dispatchEvent(new window.Event("change", { bubbles: true }));
      // The export shows its first step before it asks for its dialog.
      for (let turn = 0; turn < 100 && saved === undefined; turn += 1) await new Promise((resolve) => setTimeout(resolve, 10));
      typed("ŞİMDİ");
      assert.ok(textOf(application.activeDocument())!.startsWith("ŞİMDİ"), "the keys typed during an export");
      saved!();
      await turnsEnded();
    } finally {
      bridge.saveDocument = saveDocument;
    }
  } finally {
    bridge.savedPath = undefined;
    delete scope.Worker;
    bridge.readPrimarySelection = readPrimary;
    document.execCommand = execCommand;
    delete (document as { caretRangeFromPoint?: unknown }).caretRangeFromPoint;
  }
});

test("a drop-down of the window's bars gives the keys back to the caret after a choice and once the list the pointer opened closes", async () => {
  const editor = application.editor;
  const language = document.getElementById("document-language") as HTMLSelectElement;
  const exportChoice = document.getElementById("export-format") as HTMLSelectElement;
  const presentation = document.getElementById("source-presentation") as HTMLSelectElement;
  editor.setSelection(3, 0);
  /** The page getting the window's focus back, as it does when a drop-down's list closes. */
  const windowFocused = () => window.dispatchEvent(new window.FocusEvent("focus"));
  const cases: [string, HTMLSelectElement, () => void, boolean][] = [
    ["a choice", language, () => {
      language.value = "de";
      language.dispatchEvent(new window.Event("change", { bubbles: true }));
    }, true],
    ["the pointer's list closed without a choice", exportChoice, () => {
      exportChoice.dispatchEvent(new window.MouseEvent("mousedown", { bubbles: true }));
      windowFocused();
    }, true],
    ["the window's focus back on a drop-down the keyboard reached", exportChoice, windowFocused, false],
    ["a drop-down of a panel over the bar", presentation, () => {
      presentation.dispatchEvent(new window.MouseEvent("mousedown", { bubbles: true }));
      windowFocused();
    }, false],
  ];
  for (const [name, dropDown, act, givenBack] of cases) {
    dropDown.focus();
    act();
    assert.equal(document.activeElement, givenBack ? editor.root : dropDown, name);
    if (givenBack) assert.deepEqual({ ...editor.getSelection() }, { index: 3, length: 0 }, name);
  }
  assert.equal(application.activeDocument().language, "de", "the choice itself was taken");
});

test("keys on a closed drop-down of the bars move the option it shows and choose nothing until Return or Space, Alt+Down and Alt+Up open its list; Escape and leaving it put back the option chosen before", async () => {
  const editor = application.editor;
  const language = document.getElementById("document-language") as HTMLSelectElement;
  const exportChoice = document.getElementById("export-format") as HTMLSelectElement;
  bridge.savedPath = "/home/ali/Belge.docx";
  const exportsBefore = bridge.savedFormats.length;
  const press = (dropDown: HTMLSelectElement, key: string | KeyboardEventInit) => {
    const event = new window.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...(typeof key === "string" ? { key } : key) });
    dropDown.dispatchEvent(event);
    // The keys WebKitGTK would take as a choice are kept from it.
    if (!["Enter", "Escape", " "].includes(event.key)) assert.equal(event.defaultPrevented, true, event.key);
  };
  /** The page getting the window's focus back, as it does when a drop-down's list closes. */
  const listClosed = () => window.dispatchEvent(new window.FocusEvent("focus"));
  interface Case {
    name: string;
    dropDown: HTMLSelectElement;
    keys: (string | KeyboardEventInit)[];
    leave?: boolean;
    shown: string;
    language: string;
    exports: string[];
    givenBack: boolean;
    /** The keys opened its list, which gives them back as it closes. */
    opened?: true;
  }
  const cases: Case[] = [
    { name: "arrows, End and a letter", dropDown: language, keys: ["ArrowDown", "ArrowUp", "End", "i"], shown: "en", language: "de", exports: [], givenBack: false },
    { name: "Alt+Down", dropDown: language, keys: [{ key: "ArrowDown", altKey: true }], shown: "de", language: "de", exports: [], givenBack: false, opened: true },
    { name: "an arrow and Alt+Up", dropDown: language, keys: ["ArrowDown", { key: "ArrowUp", altKey: true }], shown: "de", language: "de", exports: [], givenBack: false, opened: true },
    { name: "arrows and Space", dropDown: language, keys: ["ArrowDown", "ArrowDown", " "], shown: "es", language: "es", exports: [], givenBack: true },
    { name: "Space with nothing moved", dropDown: language, keys: [" "], shown: "es", language: "es", exports: [], givenBack: false, opened: true },
    { name: "leaving it", dropDown: language, keys: ["ArrowDown"], leave: true, shown: "es", language: "es", exports: [], givenBack: true },
    { name: "Alt+Down on Dışa aktar…", dropDown: exportChoice, keys: [{ key: "ArrowDown", altKey: true }], shown: "", language: "es", exports: [], givenBack: false, opened: true },
    { name: "an arrow and Space on Dışa aktar…", dropDown: exportChoice, keys: ["ArrowDown", " "], shown: "", language: "es", exports: ["docx"], givenBack: true },
    { name: "Return", dropDown: language, keys: ["ArrowDown", "ArrowDown", "Enter"], shown: "pt", language: "pt", exports: [], givenBack: true },
    { name: "Escape", dropDown: language, keys: ["Home", "Escape"], shown: "pt", language: "pt", exports: [], givenBack: true },
    { name: "an arrow on Dışa aktar…", dropDown: exportChoice, keys: ["ArrowDown"], shown: "docx", language: "pt", exports: [], givenBack: false },
    { name: "Escape on Dışa aktar…", dropDown: exportChoice, keys: ["ArrowDown", "Escape"], shown: "", language: "pt", exports: [], givenBack: true },
    { name: "Return on Dışa aktar…", dropDown: exportChoice, keys: ["ArrowDown", "ArrowDown", "Enter"], shown: "", language: "pt", exports: ["pdf"], givenBack: true },
  ];
  for (const { name, dropDown, keys, leave, shown, language: chosen, exports, givenBack, opened } of cases) {
    editor.setSelection(3, 0);
    dropDown.focus();
    const exported = bridge.savedFormats.length;
    for (const key of keys) press(dropDown, key);
    if (leave === true) editor.focus();
    await commandEnded();
    assert.equal(dropDown.value, shown, name);
    assert.equal(application.activeDocument().language, chosen, name);
    assert.deepEqual(bridge.savedFormats.slice(exported), exports, name);
    assert.equal(document.activeElement, givenBack ? editor.root : dropDown, name);
    if (opened === true) {
      listClosed();
      assert.equal(document.activeElement, editor.root, `${name}: the list closed`);
    }
    if (givenBack) assert.deepEqual({ ...editor.getSelection() }, { index: 3, length: 0 }, name);
  }
  assert.equal(bridge.savedFormats.length, exportsBefore + 2);
  bridge.savedPath = undefined;
});

test("Kaydet, Aç and Yazdır pressed with the keys give them back to the caret once their dialog is closed", async () => {
  const editor = application.editor;
  // The bridge's dialogs are cancelled: nothing saved, nothing opened; the print ends as a cancel does.
  for (const id of ["save-document", "open-document", "print-document"]) {
    editor.setSelection(3, 0);
    const button = document.getElementById(id) as HTMLButtonElement;
    button.focus();
    button.click();
    await commandEnded();
    assert.equal(document.activeElement, editor.root, id);
    assert.deepEqual({ ...editor.getSelection() }, { index: 3, length: 0 }, id);
  }
});

test("a document the editor cannot reproduce is shown read-only and never changed", async () => {
  const blocked = storedDocument([{ insert: "Renkli", attributes: { color: "red" } }, { insert: "\n" }], "Eski");
  application.workspace.documents.push(blocked);
  await application.runCommand(() => application.switchDocument(blocked.id));
  assert.equal(application.compatibilityBlocked, true);
  assert.equal(document.getElementById("document-compatibility")!.hidden, false);
  assert.equal(application.editor.isEnabled(), false);
  await application.flushWorkspace();
  assert.equal(text("save-status-text"), "Salt okunur · aslı korunuyor");
  const stored = bridge.stores.at(-1)!.documents.find((doc) => doc.id === blocked.id)!;
  assert.deepEqual(stored.delta, blocked.delta);
  assert.equal(stored.updatedAt, "2026-01-01T00:00:00.000Z");
});

test("a start that cannot read the workspace leaves the editor disabled and runs no command", async () => {
  const failing = new TestBridge(new Error("Yerel kayıt okunamadı. Mevcut dosyalar korundu; yeni kayıt yapılmadı."));
  document.body.classList.add("is-loading");
  const second = new app.EditorApplication(failing, { environment });
  await second.initialize();
  assert.equal(second.ready, false);
  assert.equal(text("save-status-text"), "Açılamadı");
  assert.equal(document.getElementById("save-status")!.dataset["state"], "error");
  assert.ok(document.body.classList.contains("is-loading"));
  let ran = false;
  await second.runCommand(() => {
    ran = true;
  });
  assert.equal(ran, false);
  assert.equal(failing.stores.length, 0);
});
