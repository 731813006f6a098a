// A start without a signed-in Morvane account shows the editor, and the feed asks for nothing.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../support/page-window.ts";

installPage();

const app = await import("../../src/renderer/app.ts");
const { TestBridge } = await import("../support/test-bridge.ts");

test("a signed-out start shows the editor, and the news tab only asks to connect the account", async () => {
  const calls: string[] = [];
  const news = {
    categories: async () => {
      calls.push("categories");
      throw new Error("unexpected");
    },
    list: async () => {
      calls.push("list");
      throw new Error("unexpected");
    },
    openSource: async () => undefined,
  };
  const bridge = new TestBridge(null, undefined, news);
  // An account whose session has ended counts as signed out.
  bridge.account = { email: "yazar@example.com", expiresAt: Date.parse("2026-12-14T09:00:00Z") / 1000 };
  const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-14T10:00:00.000Z" };
  const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
  await application.initialize();
  assert.equal(document.getElementById("desktop-sections")!.hidden, false);
  assert.equal(document.getElementById("workspace")!.hidden, false);
  assert.equal(document.getElementById("heraldo")!.hidden, true);
  document.getElementById("heraldo-tab")!.click();
  assert.equal(document.getElementById("news-status")!.textContent, "Haber akışını açmak için Profil ve ayarlar’dan Morvane hesabını bağla.");
  assert.deepEqual(calls, []);
});
