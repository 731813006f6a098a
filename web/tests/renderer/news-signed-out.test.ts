// A start without a signed-in Morvane account shows the editor, and the feed asks for nothing
// until an account is connected in the settings dialog, which then opens the feed.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../support/page-window.ts";

installPage();

const app = await import("../../src/renderer/app.ts");
const { TestBridge } = await import("../support/test-bridge.ts");

const calls: string[] = [];
let serving = false;
let application: InstanceType<typeof app.EditorApplication>;
let bridge: InstanceType<typeof TestBridge>;

test("a signed-out start shows the editor, and the news tab only asks to connect the account", async () => {
  const news = {
    categories: async () => {
      calls.push("categories");
      if (!serving) throw new Error("unexpected");
      return { accountScope: "b".repeat(64), categories: [{ slug: "yerel", name: "Yerel" }], tariffEnabled: true };
    },
    list: async () => {
      calls.push("list");
      throw new Error("unexpected");
    },
    openSource: async () => undefined,
  };
  bridge = new TestBridge(null, undefined, news);
  // An account whose session has ended counts as signed out.
  bridge.account = { email: "yazar@example.com", expiresAt: Date.parse("2026-12-14T09:00:00Z") / 1000 };
  const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-14T10:00:00.000Z" };
  application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
  await application.initialize();
  assert.equal(document.getElementById("desktop-sections")!.hidden, false);
  assert.equal(document.getElementById("workspace")!.hidden, false);
  assert.equal(document.getElementById("heraldo")!.hidden, true);
  document.getElementById("heraldo-tab")!.click();
  assert.equal(document.getElementById("news-status")!.textContent, "Haber akışını açmak için Profil ve ayarlar’dan Morvane hesabını bağla.");
  assert.deepEqual(calls, []);
});

test("an account connected in the settings dialog opens the feed, which asks anew for that account", async () => {
  serving = true;
  document.getElementById("penwise-tab")!.click();
  const account = { email: "yazar@example.com", expiresAt: Date.parse("2026-12-15T10:00:00Z") / 1000 };
  application.settingsPanel.update({ version: 1, profile: { displayName: "" }, connections: [], account });
  application.settingsPanel.finishAccountConnection();
  assert.equal(document.getElementById("heraldo")!.hidden, false);
  assert.equal(document.getElementById("workspace")!.hidden, true);
  assert.equal(document.title, "Heraldo — Morvane");
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(calls, ["categories"]);

  // The same account again changes nothing; another one makes the feed forget what it had.
  application.settingsPanel.update({ version: 1, profile: { displayName: "Ada" }, connections: [], account });
  document.getElementById("heraldo-tab")!.click();
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(calls, ["categories"]);
  application.settingsPanel.update({ version: 1, profile: { displayName: "Ada" }, connections: [], account: { ...account, email: "baska@example.com" } });
  document.getElementById("penwise-tab")!.click();
  document.getElementById("heraldo-tab")!.click();
  await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(calls, ["categories", "categories"]);
});
