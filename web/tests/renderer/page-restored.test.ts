// A page the window loaded again after its page was lost opens the workspace as stored and tells
// the writer that the last moments of typing may be missing.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../support/page-window.ts";

installPage();

const app = await import("../../src/renderer/app.ts");
const { PAGE_RESTORED } = await import("../../src/renderer/status.ts");
const { TestBridge } = await import("../support/test-bridge.ts");
const { emptyAttribution } = await import("../../src/model/attribution/index.ts");

const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-16T10:00:00.000Z" };

test("a page loaded again after a loss shows the stored document and says what happened", async () => {
  const id = "00000000-0000-4000-8000-000000000001";
  const bridge = new TestBridge({
    version: 1,
    activeId: id,
    documents: [
      {
        id,
        title: "Tez",
        delta: { ops: [{ insert: "Son kaydedilen metin\n" }] },
        createdAt: "2026-01-01T00:00:00.000Z",
        updatedAt: "2026-01-01T00:00:00.000Z",
        origin: "created",
        language: "tr",
        attribution: emptyAttribution(),
      },
    ],
  });
  const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64", pageRestored: true });
  await application.initialize();
  assert.equal(application.editor.getText(), "Son kaydedilen metin\n");
  assert.equal(document.getElementById("message-text")!.textContent, PAGE_RESTORED);
  assert.equal(document.getElementById("message-bar")!.hidden, false);
  assert.equal(document.getElementById("message-bar")!.dataset["kind"], "info");
  assert.deepEqual(bridge.stores, [], "nothing is stored over the workspace just read");
});
