// The "Kaynak izi" panel in the editor application (jsdom, real Quill), over a bridge whose
// workspace store checks every document as the desktop bridge does: a presentation or a colour
// chosen before the view is drawn again (the drawing waits for a pause in typing) is made on the
// active document's record as it is at that moment, so the store keeps accepting the workspace.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../../support/page-window.ts";

installPage();

const app = await import("../../../src/renderer/app.ts");
const { TestBridge } = await import("../../support/test-bridge.ts");
const { generated } = await import("../../support/attribution-fixtures.ts");
const { emptyAttribution, recordContribution } = await import("../../../src/model/attribution/index.ts");
const { validateWorkspace } = await import("../../../src/model/document-codec.ts");
type Document = import("../../../src/model/document-codec.ts").Document;
type Workspace = import("../../../src/model/document-codec.ts").Workspace;

const FIRST_ID = "00000000-0000-4000-8000-000000000001";
const SECOND_ID = "00000000-0000-4000-8000-000000000002";
const FIRST_AI = "Yapay zekâ bu uzun cümleyi önerdi ve sürdürdü.";
const FIRST_TEXT = `Kendi sözüm. ${FIRST_AI}\n`;
const SECOND_AI = "Kısa öneri.";
const SECOND_TEXT = `${SECOND_AI}\n`;

function withContribution(id: string, text: string, ai: string, contribution: string): Document {
  return {
    id,
    title: id,
    delta: { ops: [{ insert: text }] },
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    origin: "created",
    language: "tr",
    attribution: recordContribution(emptyAttribution(), generated(contribution, ai, { model: "gpt-a" }), text.indexOf(ai), ai),
  };
}

const bridge = new TestBridge({
  version: 1,
  activeId: FIRST_ID,
  documents: [withContribution(FIRST_ID, FIRST_TEXT, FIRST_AI, "first"), withContribution(SECOND_ID, SECOND_TEXT, SECOND_AI, "second")],
});
const store = bridge.saveWorkspace.bind(bridge);
bridge.saveWorkspace = async (workspace: Workspace) => {
  validateWorkspace(workspace);
  await store(workspace);
};
const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-14T10:00:00.000Z" };
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
await application.initialize();

const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;
const record = (id: string) => application.workspace.documents.find((doc) => doc.id === id)!.attribution!;

function choosePresentation(value: string): void {
  const select = byId<HTMLSelectElement>("source-presentation");
  select.value = value;
  select.dispatchEvent(new window.Event("change"));
}

/** Changes the colour picker of `model` that the panel shows now. */
function chooseColour(model: string, colour: string): void {
  const picker = [...document.querySelectorAll<HTMLInputElement>(".source-color")].find(
    (input) => input.getAttribute("aria-label") === `${model} modelinin rengi`,
  );
  assert.ok(picker, `a colour picker for ${model}`);
  picker.value = colour;
  picker.dispatchEvent(new window.Event("change"));
}

async function storesKeepWorking(): Promise<void> {
  application.autosave.schedule();
  await application.flushWorkspace();
  assert.equal(application.storeFailureRun(), 0);
  assert.deepEqual(bridge.stores.at(-1)!.documents.map((doc) => doc.attribution), application.workspace.documents.map((doc) => doc.attribution));
}

test("after a document switch, a colour and a presentation chosen before the view is drawn go into that document's own record", async () => {
  application.attributionView.renderNow();
  const first = record(FIRST_ID);
  const second = record(SECOND_ID);
  await application.switchDocument(SECOND_ID);

  chooseColour("gpt-a", "#123456");
  assert.deepEqual(record(SECOND_ID), { ...second, modelColors: { "gpt-a": "#123456" } });
  choosePresentation("gray");
  assert.deepEqual(record(SECOND_ID), { ...second, modelColors: { "gpt-a": "#123456" }, presentation: "gray" });
  assert.equal(record(FIRST_ID), first, "the document shown before is left alone");
  await storesKeepWorking();
});

test("after the AI text was deleted, a colour and a presentation chosen before the view is drawn keep the record in step with the text", async () => {
  await application.switchDocument(FIRST_ID);
  application.attributionView.renderNow();
  const editor = application.editor;
  editor.deleteText(FIRST_TEXT.indexOf(FIRST_AI), FIRST_AI.length, "user");
  const reconciled = record(FIRST_ID);
  assert.ok(reconciled.tokens.every((token) => token.end <= editor.getLength()));

  chooseColour("gpt-a", "#654321");
  choosePresentation("footnote");
  assert.deepEqual(record(FIRST_ID), { ...reconciled, modelColors: { "gpt-a": "#654321" }, presentation: "footnote" });
  await storesKeepWorking();
});
