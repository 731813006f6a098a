// The help assistant in the editor application on the real page markup (jsdom), opened from the
// side bar's "Yardım asistanı", over a help service that stands in for the back end.
import assert from "node:assert/strict";
import { test } from "node:test";

import { TEST_SUPPORT_EMAIL } from "../../support/build-settings.ts";
import { installPage } from "../../support/page-window.ts";

installPage();

const app = await import("../../../src/renderer/app.ts");
const { HELP_GUIDES } = await import("../../../src/renderer/panels/help-guides.ts");
const { TestBridge } = await import("../../support/test-bridge.ts");
const { FakeHelp, settle } = await import("../../support/fake-help.ts");

const help = new FakeHelp();
const bridge = new TestBridge(null, undefined, undefined, help);
const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-14T10:00:00.000Z" };
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
await application.initialize();

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const panel = () => $("help-panel");
const messages = () => [...$("help-messages").children].map((node) => [node.className, node.textContent]);
const lastMessage = () => messages().at(-1);
const input = () => $<HTMLInputElement>("help-question");

function type(text: string): void {
  input().value = text;
  input().dispatchEvent(new Event("input"));
}

async function submit(text: string): Promise<void> {
  type(text);
  $("help-form").dispatchEvent(new Event("submit", { cancelable: true }));
  await settle();
}

function openPanel(): void {
  if (panel().hidden) $("help-toggle").click();
}

test("the side bar opens the panel with its greeting and the four guides", () => {
  assert.equal(panel().hidden, true);
  $("help-toggle").click();
  assert.equal(panel().hidden, false);
  assert.equal($("help-toggle").getAttribute("aria-expanded"), "true");
  assert.deepEqual(messages(), [
    [
      "help-message help-message-assistant",
      "Merhaba! Penwise kullanımını kısa rehberlerden öğrenebilir, Morvane hesabın ve Gateway hakkında soru sorabilirsin.",
    ],
  ]);
  const guides = [...$("help-guides").querySelectorAll("button")].map((button) => button.textContent);
  assert.deepEqual(guides, HELP_GUIDES.map((guide) => guide.question));
  assert.ok(HELP_GUIDES[3]!.answer.includes("araç çubuğundaki Geri al veya Ctrl+Z ile tek işlem"));
  assert.ok(!HELP_GUIDES.some((guide) => guide.answer.includes("{undo}") || guide.answer.includes("⌘")));
  $<HTMLButtonElement>("help-guides").querySelectorAll("button")[1]!.click();
  assert.deepEqual(messages().slice(-2), [
    ["help-message help-message-user", "Penmod nasıl seçilir?"],
    ["help-message help-message-guide", HELP_GUIDES[1]!.answer],
  ]);
  assert.equal($("help-status").textContent, "Penwise kısa rehberi · Çevrimdışı");
  assert.equal(help.calls.length, 0);
});

test("a question is sent trimmed and its answer, or the fallback notice, is shown", async () => {
  openPanel();
  await submit("   Kredi nasıl alınır?  ");
  assert.equal(help.questions.length, 1);
  const asked = help.questions[0]!;
  assert.equal(asked.request["question"], "Kredi nasıl alınır?");
  assert.match(String(asked.request["requestId"]), /^[0-9a-f-]{36}$/);
  assert.equal(input().value, "");
  assert.equal(input().disabled, true);
  assert.equal($("help-cancel").hidden, false);
  assert.equal($("help-status").textContent, "Asistana soruluyor…");
  const guide = $("help-guides").querySelector("button")!;
  assert.equal(guide.disabled, true);
  asked.resolve({ answer: "  Ayarlardan alınır. ", model: "help-1", cached: false });
  await settle();
  assert.deepEqual(lastMessage(), ["help-message help-message-assistant", "Ayarlardan alınır."]);
  assert.equal($("help-status").textContent, "Morvane yardım asistanı · Ücretsiz");
  assert.equal($("help-cancel").hidden, true);
  assert.equal(input().disabled, false);

  await submit("Gateway nedir?");
  help.questions[1]!.resolve({ answer: "Hizmetin kendi metni", model: "fallback", cached: true });
  await settle();
  assert.deepEqual(lastMessage(), [
    "help-message help-message-notice",
    // The build's support address, never one the service sends.
    `Yardım servisi şu an yanıt veremiyor. Biraz sonra tekrar deneyebilir veya ${TEST_SUPPORT_EMAIL} adresine yazabilirsin.`,
  ]);
  assert.equal($("help-status").textContent, "Kısa rehberleri kullanmaya devam edebilirsin.");

  await submit("Bozuk yanıt?");
  help.questions[2]!.resolve({ answer: "a\u0000b", model: "m", cached: false });
  await settle();
  assert.deepEqual(lastMessage(), ["help-message help-message-notice", "Yardım yanıtının biçimi desteklenmiyor."]);
  await submit("Hata?");
  help.questions[3]!.reject(new Error("Yardım için soru sınırına ulaşıldı. Bir dakika sonra tekrar deneyin."));
  await settle();
  assert.deepEqual(lastMessage(), [
    "help-message help-message-notice",
    "Yardım için soru sınırına ulaşıldı. Bir dakika sonra tekrar deneyin.",
  ]);
  assert.equal($("help-status").textContent, "Kısa rehberleri çevrimdışı kullanabilirsin.");
});

test("a question over 500 characters is not sent; 500 are", async () => {
  openPanel();
  const before = help.questions.length;
  await submit(`  ${"x".repeat(501)} `);
  assert.equal(help.questions.length, before);
  assert.equal($("help-status").textContent, "Sorunu en fazla 500 karakterle yazabilirsin.");
  await submit(` ${"x".repeat(500)} `);
  assert.equal(help.questions.length, before + 1);
  help.questions.at(-1)!.resolve({ answer: "Tamam.", model: "m", cached: false });
  await settle();
});

test("hiding the panel while a question runs cancels it, and its late answer never appears", async () => {
  openPanel();
  await submit("Uzun sürecek soru?");
  const asked = help.questions.at(-1)!;
  const shown = messages().length;
  $("help-toggle").click();
  await settle();
  assert.equal(panel().hidden, true);
  assert.deepEqual(help.named("cancelHelp").at(-1), ["cancelHelp", asked.request["requestId"]]);
  asked.resolve({ answer: "Geç gelen yanıt", model: "m", cached: false });
  await settle();
  assert.equal(messages().length, shown);
  assert.ok(!messages().some(([, text]) => text === "Geç gelen yanıt"));
  assert.equal($("help-status").textContent, "Yardım isteği iptal edildi.");
  openPanel();
  assert.equal(input().disabled, false);
});

test("the log keeps the latest 20 messages", () => {
  openPanel();
  const log = $("help-messages");
  while (log.childElementCount < 20) $("help-guides").querySelector("button")!.click();
  const first = log.firstElementChild;
  $("help-guides").querySelector("button")!.click();
  assert.equal(log.childElementCount, 20);
  assert.notEqual(log.firstElementChild, first);
});

test("the close handshake cancels the running question", async () => {
  openPanel();
  await submit("Kapanırken soru?");
  const asked = help.questions.at(-1)!;
  await bridge.beforeClose?.();
  assert.deepEqual(help.named("cancelHelp").at(-1), ["cancelHelp", asked.request["requestId"]]);
});
