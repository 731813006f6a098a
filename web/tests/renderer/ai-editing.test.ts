// AI results in the editor application (jsdom, real Quill): a proofreading applied in place as one
// undo step carrying its correction, refusals of stale snapshots and of results the document
// cannot hold (too long, too dense or too many lines), insertion at the caret, the revert and
// regeneration of a contribution, the declaration dialog and the context menu that opens it, and
// the AI panel's part of a window close.
import assert from "node:assert/strict";
import { test } from "node:test";

import { highlightedText, installHighlightRegistry } from "../support/highlight-registry.ts";
import { installPage } from "../support/page-window.ts";

installPage();
const highlights = installHighlightRegistry();

const app = await import("../../src/renderer/app.ts");
const { TestBridge } = await import("../support/test-bridge.ts");
const { attributedRanges, emptyAttribution } = await import("../../src/model/attribution/index.ts");
type GenerationRequest = import("../../src/model/ai-types.ts").GenerationRequest;
type GenerationResult = import("../../src/model/ai-types.ts").GenerationResult;
type AIPanelLink = import("../../src/renderer/ai-editing.ts").AIPanelLink;
type ApplyResult = import("../../src/renderer/ai-editing.ts").ApplyResult;

const DOCUMENT_ID = "00000000-0000-4000-8000-000000000001";
const OTHER_ID = "00000000-0000-4000-8000-000000000002";
const TEXT = "Bu bir yanliş cümle. İkinci cümle burada.\n";
type DocumentOperation = import("../../src/model/document-codec.ts").DocumentOperation;
const storedDocument = (id: string, ops: DocumentOperation[]) => ({
  id,
  title: "Deneme",
  delta: { ops },
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z",
  origin: "created" as const,
  language: "tr",
  attribution: emptyAttribution(),
});
const bridge = new TestBridge({
  version: 1,
  activeId: DOCUMENT_ID,
  documents: [
    storedDocument(DOCUMENT_ID, [{ insert: "Bu bir " }, { insert: "yanliş", attributes: { bold: true } }, { insert: " cümle. İkinci cümle burada.\n" }]),
    storedDocument(OTHER_ID, [{ insert: "Başka\n" }]),
  ],
});
const CONNECTION = { id: "baglanti-1", name: "Deneme", provider: "openai", baseUrl: "https://api.openai.com/v1", hasKey: true };
bridge.aiCommands.set("get_settings", () => ({ ok: true, value: { version: 1, profile: { displayName: "" }, connections: [CONNECTION] } }));
const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-14T10:00:00.000Z" };
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
await application.initialize();

const editor = application.editor;
const messageText = () => document.getElementById("message-text")!.textContent;
const doc = () => application.activeDocument();
const shownRanges = () => attributedRanges(doc().attribution!, editor.getText());

let requests = 0;
function request(operation: GenerationRequest["operation"], text: string): GenerationRequest {
  requests += 1;
  return { requestId: `istek-${requests}`, connectionId: CONNECTION.id, mode: "direct", modelId: "model-a", operation, instruction: "", text };
}
function result(sent: GenerationRequest, text: string, model = "model-a"): GenerationResult {
  return { requestId: sent.requestId, connectionId: sent.connectionId, mode: sent.mode, text, model, createdAt: "2026-12-14T10:00:00Z" };
}

/** The AI panel as the editor meets it, recording what it is asked. */
class PanelStandIn implements AIPanelLink {
  busy = false;
  regenerated: { request: GenerationRequest; apply: ApplyResult }[] = [];
  closeSteps: string[] = [];
  settings: unknown[] = [];
  isBusy() {
    return this.busy;
  }
  setSettings(settings: unknown) {
    this.settings.push(settings);
  }
  regenerate(sent: GenerationRequest, apply: ApplyResult) {
    this.regenerated.push({ request: sent, apply });
  }
  async prepareClose() {
    this.closeSteps.push(`prepare while closing: ${application.closing}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
    this.closeSteps.push("prepared");
  }
  resumeAfterCloseFailure() {
    this.closeSteps.push("resumed");
  }
}
const panel = new PanelStandIn();
application.attachAIPanel(panel);

test("the mounted AI panel gets the settings at once and on every change", () => {
  assert.deepEqual(panel.settings.length, 1);
  assert.deepEqual((panel.settings[0] as { connections: unknown[] }).connections, [CONNECTION]);
});

test("a proofreading is applied in place as one undo step that carries its correction", () => {
  editor.setSelection(9, 2, "user");
  const snapshot = application.ai.getTextSnapshot(false, "proofread")!;
  assert.deepEqual(
    { range: snapshot.range, text: snapshot.text, scope: snapshot.scope, insertionIndex: snapshot.insertionIndex },
    { range: { index: 7, length: 6 }, text: "yanliş", scope: "selection", insertionIndex: 11 },
  );
  const undoSteps = application.history.stack.undo.length;
  const before = doc().attribution;
  const sent = request("proofread", snapshot.text);
  assert.equal(application.ai.apply(snapshot, result(sent, "yanlış"), sent), true);

  assert.equal(editor.getText(), TEXT.replace("yanliş", "yanlış"));
  assert.deepEqual(editor.getContents().ops[1], { insert: "yanlış", attributes: { bold: true } });
  assert.equal(application.history.stack.undo.length, undoSteps + 1);
  const correction = doc().attribution!.contributions.at(-1)!;
  assert.equal(correction.kind, "correction");
  assert.equal(correction.text, "yanlış");
  assert.deepEqual(shownRanges(), [{ start: 7, end: 13, contributionId: correction.id }]);
  assert.deepEqual({ ...editor.getSelection() }, { index: 13, length: 0 });

  application.history.undo();
  assert.equal(editor.getText(), TEXT);
  assert.deepEqual(shownRanges(), []);
  assert.deepEqual(doc().attribution!.tokens.filter((token) => token.start !== token.end), before!.tokens);
  // The correction stays listed, its tokens emptied, so that redo can bring it back.
  assert.deepEqual(doc().attribution!.contributions.map((contribution) => contribution.id), [correction.id]);
  assert.ok(doc().attribution!.tokens.every((token) => token.start === token.end));
  application.history.redo();
  assert.equal(editor.getText(), TEXT.replace("yanliş", "yanlış"));
  assert.deepEqual(shownRanges(), [{ start: 7, end: 13, contributionId: correction.id }]);

  editor.setSelection(8, 1, "user");
  const unchanged = application.ai.getTextSnapshot(false, "proofread")!;
  assert.equal(application.ai.apply(unchanged, result(sent, "yanlış"), sent), "unchanged");
});

test("a snapshot stops being current once the text, the revision or the document changes", async () => {
  editor.setSelection(0, 0, "user");
  const snapshot = application.ai.getTextSnapshot(false, "rewrite")!;
  assert.equal(snapshot.scope, "document");
  assert.equal(snapshot.text, editor.getText().slice(0, -1));
  assert.equal(application.ai.isSnapshotCurrent(snapshot), true);

  editor.insertText(0, "X", "user");
  assert.equal(application.ai.isSnapshotCurrent(snapshot), false);
  const sent = request("rewrite", snapshot.text);
  const text = editor.getText();
  assert.equal(application.ai.apply(snapshot, result(sent, "Eklenen"), sent), false);
  assert.equal(editor.getText(), text);
  editor.deleteText(0, 1, "user");

  const fresh = application.ai.getTextSnapshot(false, "rewrite")!;
  await application.runCommand(() => application.switchDocument(OTHER_ID));
  assert.equal(application.ai.isSnapshotCurrent(fresh), false);
  await application.runCommand(() => application.switchDocument(DOCUMENT_ID));
  assert.equal(application.ai.isSnapshotCurrent(fresh), false, "a document shown again is a later revision");
});

test("a support snapshot on the document carries the sentences around the caret", () => {
  editor.setSelection(20, 0, "user");
  const snapshot = application.ai.getTextSnapshot(false, "support")!;
  assert.equal(snapshot.context, "Bu bir yanlış cümle.\nİkinci cümle burada.");
  assert.equal(application.ai.getTextSnapshot(true, "support")!.context, undefined);
});

test("generated text goes in at the caret with clean spacing, recorded as its model's and undone in one step", () => {
  const caret = editor.getText().indexOf(" İkinci");
  editor.setSelection(caret, 0, "user");
  const snapshot = application.ai.getTextSnapshot(false, "custom")!;
  const sent = request("custom", snapshot.text);
  const undoSteps = application.history.stack.undo.length;
  assert.equal(application.ai.apply(snapshot, result(sent, "Ara söz."), sent), true);
  assert.equal(editor.getText(), "Bu bir yanlış cümle. Ara söz. İkinci cümle burada.\n");
  const contribution = doc().attribution!.contributions.at(-1)!;
  assert.deepEqual(
    { text: contribution.text, model: contribution.model, provider: "provider" in contribution ? contribution.provider : "" },
    { text: " Ara söz.", model: "model-a", provider: "openai" },
  );
  assert.deepEqual({ ...editor.getSelection() }, { index: caret + 9, length: 0 });
  assert.equal(application.history.stack.undo.length, undoSteps + 1);
  application.history.undo();
  assert.equal(editor.getText(), "Bu bir yanlış cümle. İkinci cümle burada.\n");
  application.history.redo();
  assert.ok(shownRanges().some((range) => range.contributionId === contribution.id));
});

test("a translation credits the models of the text it translated", () => {
  const at = editor.getText().indexOf("yanlış");
  editor.setSelection(at, "yanlış".length, "user");
  const snapshot = application.ai.getTextSnapshot(false, "translate")!;
  const sent = { ...request("translate", snapshot.text), targetLanguage: "en" };
  const text = editor.getText();
  assert.equal(application.ai.apply(snapshot, result(sent, "wrong", "model-t"), sent), true);
  const translation = doc().attribution!.contributions.at(-1)!;
  assert.deepEqual("sourceModels" in translation ? translation.sourceModels : undefined, [{ model: "model-a" }]);
  application.history.undo();
  assert.equal(editor.getText(), text);
});

test("a result from a connection that is gone is not applied", () => {
  editor.setSelection(0, 0, "user");
  const snapshot = application.ai.getTextSnapshot(false, "custom")!;
  const sent = { ...request("custom", snapshot.text), connectionId: "baska-baglanti" };
  const text = editor.getText();
  assert.equal(application.ai.apply(snapshot, result(sent, "Metin"), sent), false);
  assert.equal(editor.getText(), text);
});

test("results the document cannot hold are refused with their sentences and change nothing", () => {
  const end = editor.getLength() - 1;
  editor.insertText(end, "x".repeat(1_990_000), "user");
  const text = editor.getText();
  const record = doc().attribution;

  editor.setSelection(end, 0, "user");
  const snapshot = application.ai.getTextSnapshot(false, "custom")!;
  const sent = request("custom", "x");
  assert.equal(application.ai.apply(snapshot, result(sent, "y".repeat(20_000)), sent), false);
  assert.equal(messageText(), "Bu ek belgenin boyut sınırını aşıyor. Daha kısa bir metin isteyebilirsin.");

  editor.setSelection(0, 2, "user");
  const proofread = application.ai.getTextSnapshot(false, "proofread")!;
  const corrected = request("proofread", proofread.text);
  // A proofreading's refusal goes back to the AI panel, which shows its sentence.
  assert.deepEqual(application.ai.apply(proofread, result(corrected, `Bu ${"z".repeat(20_000)}`), corrected), {
    refused: "Bu düzeltme belgenin boyut sınırını aşıyor. Daha kısa bir bölüm seçebilirsin.",
  });

  assert.equal(editor.getText(), text);
  assert.equal(doc().attribution, record);
  editor.deleteText(end, 1_990_000, "user");
});

test("generated text that would give the document more than 50,000 lines is refused with its sentence and changes nothing", () => {
  const text = editor.getText();
  const record = doc().attribution;
  const undoSteps = application.history.stack.undo.length;
  editor.setSelection(editor.getLength() - 1, 0, "user");
  const snapshot = application.ai.getTextSnapshot(false, "custom")!;
  const sent = request("custom", "x");
  assert.equal(application.ai.apply(snapshot, result(sent, `Satırlar${"\n".repeat(50_000)}`), sent), false);
  assert.equal(messageText(), "Belge en fazla 50.000 satır içerebilir; hiçbir şey değiştirilmedi. Metni birkaç belgeye bölebilirsin.");
  assert.equal(editor.getText(), text);
  assert.equal(doc().attribution, record);
  assert.equal(application.history.stack.undo.length, undoSteps);
});

test("an ambiguous proofreading reply is refused with its sentence", () => {
  const words = Array.from({ length: 1_200 }, (_, n) => ["kalem", "defter", "sayfa"][(n * 7) % 3]!);
  const start = editor.getLength() - 1;
  editor.insertText(start, words.join(" "), "user");
  editor.setSelection(start, words.join(" ").length, "user");
  const snapshot = application.ai.getTextSnapshot(false, "proofread")!;
  const sent = request("proofread", snapshot.text);
  const shuffled = words.map((_, n) => words[(n * 17) % words.length]!).join(" ");
  assert.deepEqual(application.ai.apply(snapshot, result(sent, shuffled), sent), {
    refused: "Düzeltme çok geniş veya belirsiz bir değişiklik içeriyor. Metni korumak için daha kısa bir bölüm seçip yeniden deneyebilirsin.",
  });
  editor.deleteText(start, words.join(" ").length, "user");
});

/** Inserts `generated` at `index` through the panel's door and answers the new contribution's id. */
function inserted(index: number, generated: string): string {
  editor.setSelection(index, 0, "user");
  const snapshot = application.ai.getTextSnapshot(false, "rewrite")!;
  const sent = request("rewrite", snapshot.text);
  assert.equal(application.ai.apply(snapshot, result(sent, generated), sent), true);
  return doc().attribution!.contributions.at(-1)!.id;
}

test("reverting takes back the AI parts in one step; a correction points to undo; the panel's work blocks it", () => {
  const correction = doc().attribution!.contributions.find((contribution) => contribution.kind === "correction")!;
  application.ai.revertContribution(correction.id);
  assert.equal(
    messageText(),
    "Yazım düzeltmesi tek işlem olarak kaydedildi. Araç çubuğundaki Geri al veya Ctrl+Z ile geri alabilirsin.",
  );

  const base = editor.getText();
  const at = base.indexOf("İkinci");
  const id = inserted(at, "Yapay ek");
  assert.equal(editor.getText(), `${base.slice(0, at)}Yapay ek ${base.slice(at)}`);
  panel.busy = true;
  application.ai.revertContribution(id);
  assert.equal(editor.getText(), `${base.slice(0, at)}Yapay ek ${base.slice(at)}`, "nothing while the panel runs");
  panel.busy = false;
  const undoSteps = application.history.stack.undo.length;
  application.ai.revertContribution(id);
  assert.equal(editor.getText(), base, "an unedited contribution leaves nothing behind");
  assert.equal(application.history.stack.undo.length, undoSteps + 1);
  assert.deepEqual({ ...editor.getSelection() }, { index: at, length: 0 });
  assert.equal(messageText(), "Bu katkının AI bölümleri kaldırıldı. Kendi düzeltmelerin korundu. Ctrl+Z ile geri getirebilirsin.");
  application.history.undo();
  assert.equal(editor.getText(), `${base.slice(0, at)}Yapay ek ${base.slice(at)}`);
  application.history.redo();

  // Edited: the user's own word stays, and a space keeps it apart from the next word.
  const edited = inserted(at, "birinci ikinci");
  editor.insertText(at + "birinci".length, " benim", "user");
  application.ai.revertContribution(edited);
  assert.equal(editor.getText(), `${base.slice(0, at)} benim ${base.slice(at)}`);
  editor.deleteText(at, " benim ".length, "user");
  assert.equal(editor.getText(), base);
});

test("regenerating explains why it cannot, or has the panel run the request again and puts the new text in place", () => {
  const correction = doc().attribution!.contributions.find((contribution) => contribution.kind === "correction")!;
  application.ai.regenerateContribution(correction.id);
  assert.equal(messageText(), "Yeni bir yazım kontrolü için ilgili metni seçip AI alanından Yazımı düzelt’i kullanabilirsin.");

  const base = editor.getText();
  const at = base.indexOf("İkinci");
  const id = inserted(at, "Eski ek.");
  editor.insertText(at + 2, "x", "user");
  application.ai.regenerateContribution(id);
  assert.equal(
    messageText(),
    "Bu katkı üzerinde düzenleme var. Düzeltmelerini korumak için AI alanından yeni bir ek oluştur; “Geri al” yalnız değişmemiş AI bölümlerini kaldırır.",
  );
  editor.deleteText(at + 2, 1, "user");

  const settings = application.currentSettings!;
  application.currentSettings = { ...settings, connections: [{ ...CONNECTION, provider: "xai" }] };
  application.ai.regenerateContribution(id);
  assert.equal(messageText(), "Bu katkının bağlantısı değişmiş veya kaldırılmış. AI alanından güncel bağlantıyla yeni bir ek oluşturabilirsin.");
  application.currentSettings = settings;

  application.ai.regenerateContribution(id);
  const asked = panel.regenerated.at(-1)!;
  const old = doc().attribution!.contributions.find((contribution) => contribution.id === id)!;
  assert.equal(asked.request.operation, "rewrite");
  assert.equal(asked.request.text, "kind" in old ? "" : old.request.text);
  const newRequest = { ...asked.request, requestId: "yeni-istek" };
  assert.equal(asked.apply(result(newRequest, "Yeni ek.", "model-b"), newRequest), true);
  assert.equal(editor.getText(), `${base.slice(0, at)}Yeni ek. ${base.slice(at)}`);
  const renewed = doc().attribution!.contributions.at(-1)!;
  assert.equal(renewed.model, "model-b");
  assert.deepEqual(shownRanges().filter((range) => range.contributionId === renewed.id).length, 1);

  // A second answer to the same regeneration finds the revision moved on.
  assert.equal(asked.apply(result(newRequest, "Daha yeni.", "model-b"), newRequest), false);
});

test("the declaration dialog marks the selection, widened to whole words, and can rename or remove it", () => {
  const dialog = document.getElementById("ai-declaration-dialog") as HTMLDialogElement;
  const name = document.getElementById("ai-declaration-model") as HTMLInputElement;
  const form = document.getElementById("ai-declaration-form") as HTMLFormElement;
  editor.setSelection(0, 0, "user");
  application.ai.showDeclaration();
  assert.equal(dialog.open, false);
  assert.equal(messageText(), "Önce AI katkısı olarak işaretlemek istediğin metni seç.");

  const at = editor.getText().indexOf("burada");
  editor.setSelection(at + 2, 2, "user");
  document.getElementById("ai-declaration-button")!.click();
  assert.equal(dialog.open, true);
  name.value = "Başka araç";
  form.dispatchEvent(new window.Event("submit", { cancelable: true }));
  assert.equal(dialog.open, false);
  const declared = doc().attribution!.contributions.at(-1)!;
  assert.deepEqual({ kind: declared.kind, model: declared.model, text: declared.text }, { kind: "declared", model: "user declared:Başka araç", text: "burada" });

  application.ai.showDeclaration(declared.id);
  assert.equal(name.value, "Başka araç");
  assert.equal(document.getElementById("ai-declaration-title")!.textContent, "AI katkısı etiketini düzenle");
  name.value = "";
  form.dispatchEvent(new window.Event("submit", { cancelable: true }));
  assert.equal(doc().attribution!.contributions.at(-1)!.model, "user declared:");
  application.ai.removeDeclaration(declared.id);
  assert.equal(doc().attribution!.contributions.some((contribution) => contribution.id === declared.id), false);

  // An id that names no declaration is no selection either.
  const generatedId = doc().attribution!.contributions.find((contribution) => contribution.kind !== "declared")!.id;
  for (const id of ["no-such-id", generatedId, declared.id]) {
    application.status.showMessage("");
    application.ai.showDeclaration(id);
    assert.equal(dialog.open, false, id);
    assert.equal(messageText(), "Önce AI katkısı olarak işaretlemek istediğin metni seç.", id);
  }
});

test("the dialog opens with the marking title, over the word toolbar and the source panel, which it hides", () => {
  const dialog = document.getElementById("ai-declaration-dialog") as HTMLDialogElement;
  const at = editor.getText().indexOf("burada");
  editor.setSelection(at, 6, "user");
  application.attributionView.focusSelection({ index: at, length: 6 });
  application.attributionView.panel.open();
  assert.equal(document.getElementById("word-toolbar")!.hidden, false);
  application.ai.showDeclaration();
  assert.equal(dialog.open, true);
  assert.equal(document.getElementById("ai-declaration-title")!.textContent, "AI katkısı olarak işaretle");
  assert.equal(document.getElementById("word-toolbar")!.hidden, true);
  assert.equal(document.getElementById("source-explanation")!.hidden, true);
  document.getElementById("ai-declaration-cancel")!.click();
  assert.equal(dialog.open, false);
});

test("nothing is declared while the AI panel generates: no dialog, no context button, and an open dialog's submit is dropped", () => {
  const dialog = document.getElementById("ai-declaration-dialog") as HTMLDialogElement;
  const form = document.getElementById("ai-declaration-form") as HTMLFormElement;
  const at = editor.getText().indexOf("burada");
  editor.setSelection(at, 6, "user");
  const record = doc().attribution;
  panel.busy = true;
  try {
    application.ai.showDeclaration();
    assert.equal(dialog.open, false);
    const menu = new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 50, clientY: 50 });
    editor.root.dispatchEvent(menu);
    assert.equal(menu.defaultPrevented, false, "the default menu stays");
    assert.equal(document.getElementById("ai-declaration-context")!.hidden, true);

    panel.busy = false;
    application.ai.showDeclaration();
    panel.busy = true;
    form.dispatchEvent(new window.Event("submit", { cancelable: true }));
    assert.equal(dialog.open, false);
    assert.equal(doc().attribution, record);
  } finally {
    panel.busy = false;
  }
});

test("the context menu over a selection puts the declaration button at the pointer, inside the window, the selection marked; a press, Escape or a scroll takes both away", () => {
  const button = document.getElementById("ai-declaration-context") as HTMLButtonElement;
  Object.defineProperty(button, "offsetWidth", { value: 180, configurable: true });
  Object.defineProperty(button, "offsetHeight", { value: 30, configurable: true });
  const focusedWith: unknown[] = [];
  const focus = button.focus.bind(button);
  button.focus = (options?: FocusOptions) => {
    focusedWith.push(options);
    focus(options);
  };
  const menu = (x: number, y: number) => {
    const event = new window.MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: x, clientY: y });
    editor.root.dispatchEvent(event);
    return event.defaultPrevented;
  };
  const place = () => (button.hidden ? null : [button.style.left, button.style.top]);
  const marked = () => highlightedText(highlights, "penwise-declaration-range");
  try {
    editor.setSelection(3, 0, "user");
    assert.equal(menu(100, 100), false, "without a selection the default menu stays");
    assert.equal(place(), null);
    assert.equal(marked(), undefined);

    const at = editor.getText().indexOf("burada");
    editor.setSelection(at, 6, "user");
    application.attributionView.focusSelection({ index: at, length: 6 });
    application.attributionView.panel.open();
    assert.equal(menu(100, 120), true);
    assert.deepEqual(place(), ["100px", "120px"]);
    assert.deepEqual(marked(), ["burada"]);
    assert.equal(document.activeElement, button);
    assert.deepEqual(focusedWith, [{ preventScroll: true }]);
    assert.equal(document.getElementById("word-toolbar")!.hidden, true, "the attribution view's tools give way");
    assert.equal(document.getElementById("source-explanation")!.hidden, true);

    // Near the window's edges (1024 × 768) it keeps 8 pixels inside.
    const cases: [number, number, string[]][] = [
      [window.innerWidth - 2, window.innerHeight - 3, [`${window.innerWidth - 8 - 180}px`, `${window.innerHeight - 8 - 30}px`]],
      [2, 3, ["8px", "8px"]],
    ];
    for (const [x, y, expected] of cases) {
      editor.setSelection(at, 6, "user");
      menu(x, y);
      assert.deepEqual(place(), expected, `${x}, ${y}`);
    }

    button.dispatchEvent(new window.Event("pointerdown", { bubbles: true }));
    assert.notEqual(place(), null, "a press on the button keeps it");
    assert.deepEqual(marked(), ["burada"]);
    document.body.dispatchEvent(new window.Event("pointerdown", { bubbles: true }));
    assert.deepEqual([place(), marked()], [null, undefined], "a press elsewhere");

    editor.setSelection(at, 6, "user");
    menu(100, 120);
    button.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    assert.deepEqual([place(), marked()], [null, undefined], "Escape");
    assert.equal(document.activeElement, editor.root, "the focus goes back to the text");

    editor.setSelection(at, 6, "user");
    menu(100, 120);
    document.getElementById("page-scroll")!.dispatchEvent(new window.Event("scroll"));
    assert.deepEqual([place(), marked()], [null, undefined], "a scroll");

    editor.setSelection(at, 6, "user");
    menu(100, 120);
    button.click();
    const dialog = document.getElementById("ai-declaration-dialog") as HTMLDialogElement;
    assert.equal(dialog.open, true, "the button opens the dialog");
    assert.deepEqual([place(), marked()], [null, undefined]);
    document.getElementById("ai-declaration-cancel")!.click();
  } finally {
    delete (button as { focus?: unknown }).focus;
  }
});

test("a close waits for the AI panel before the store, and an aborted close hands the panel back", async () => {
  editor.insertText(0, "k", "user");
  panel.closeSteps = [];
  await bridge.beforeClose();
  assert.deepEqual(panel.closeSteps, ["prepare while closing: true", "prepared"]);
  assert.equal(application.autosave.persistedRevision, application.autosave.revision);
  assert.equal(application.ai.getTextSnapshot(false, "rewrite"), null, "no snapshot while the window closes");
  bridge.closeAborted();
  assert.deepEqual(panel.closeSteps.at(-1), "resumed");
  editor.deleteText(0, 1, "user");
});
