// The export choice's DOCX entries and the article-declaration dialog, on the real page markup and
// a real editor (jsdom), with a bridge that records what it is asked to save.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../support/page-window.ts";

installPage();

const app = await import("../../src/renderer/app.ts");
const { TestBridge } = await import("../support/test-bridge.ts");
const { emptyAttribution } = await import("../../src/model/attribution/index.ts");
type Document = import("../../src/model/document-codec.ts").Document;

interface Save {
  doc: Document;
  format: string;
  saveAs: boolean | undefined;
  preset: string | undefined;
}

class SavingBridge extends TestBridge {
  saves: Save[] = [];
  readonly saveInstagramImage = async () => ({ canceled: true });
  override async saveDocument(doc: Document, format?: string, saveAs?: boolean, preset?: string) {
    this.saves.push({ doc, format: format ?? "", saveAs, preset });
    return { canceled: false, path: "/home/ali/Makale.docx", warnings: ["Birinci uyarı.", "İkinci uyarı."] };
  }
}

const environment = { newId: () => "00000000-0000-4000-8000-000000000007", now: () => "2026-12-14T10:00:00.000Z" };
const bridge = new SavingBridge(null);
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
await application.initialize();

const select = document.getElementById("export-format") as HTMLSelectElement;
const dialog = document.getElementById("article-disclosure-dialog") as HTMLDialogElement;
const settle = async () => {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

function choose(value: string): void {
  select.value = value;
  select.dispatchEvent(new window.Event("change"));
}

let shown = 0;
async function show(ops: Document["delta"]["ops"]): Promise<Document> {
  shown += 1;
  const doc: Document = {
    id: `doc-${shown}`,
    title: "Makale",
    delta: { ops },
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    origin: "created",
    language: "tr",
    attribution: emptyAttribution(),
  };
  application.workspace.documents.push(doc);
  await application.runCommand(() => application.switchDocument(doc.id));
  return doc;
}

test("the article presets are offered under their group, and each saves a DOCX with its preset", async () => {
  const group = document.getElementById("article-export-options")!;
  assert.deepEqual(
    [...group.querySelectorAll("option")].map((option) => [option.value, option.textContent]),
    [
      ["imrad", "IMRaD araştırma taslağı (.docx)"],
      ["apa7", "APA 7 makale taslağı (.docx)"],
      ["ieee", "IEEE çift sütunlu taslak (.docx)"],
      ["elsevier-ai", "Elsevier AI beyanlı taslak (.docx)"],
    ],
  );
  for (const value of ["docx", "apa7", "ieee"]) {
    choose(value);
    assert.equal(select.value, "");
    await settle();
  }
  assert.deepEqual(
    bridge.saves.map(({ format, saveAs, preset }) => [format, saveAs, preset]),
    [["docx", true, undefined], ["docx", true, "apa7"], ["docx", true, "ieee"]],
  );
  assert.equal(document.getElementById("message-text")!.textContent, "Makale.docx dosyası kaydedildi. Birinci uyarı.");
  assert.equal(document.getElementById("message-bar")!.title, "Birinci uyarı.\nİkinci uyarı.");
});

test("the caption preset is offered under social media after the card, and saves the text with its preset", async () => {
  const group = document.getElementById("social-export-options")!;
  assert.deepEqual(
    [...group.querySelectorAll("option")].map((option) => option.value),
    ["instagram-image", "instagram"],
  );
  bridge.saves = [];
  choose("instagram");
  assert.equal(select.value, "");
  await settle();
  assert.deepEqual(bridge.saves.map(({ format, saveAs, preset }) => [format, saveAs, preset]), [["txt", true, "instagram"]]);
});

test("the card opens on the excerpt of a non-blank selection with the title, and on the whole text without one", async () => {
  assert.equal(document.getElementById("instagram-image-export-option")!.hidden, false);
  await show([{ insert: "Giriş cümlesi.\n  Seçilen bölüm burada.  \nSon.\n" }]);
  const card = application.instagramCard!;
  const field = (id: string) => (card.dialog.querySelector(`#${id}`) as HTMLInputElement | HTMLTextAreaElement).value;
  application.selectedRange = { index: 15, length: 25 };
  choose("instagram-image");
  await settle();
  assert.ok(card.dialog.open);
  assert.deepEqual([field("instagram-card-title"), field("instagram-card-text")], ["Makale", "Seçilen bölüm burada."]);
  assert.ok(card.canvas.isConnected);
  card.close();
  application.selectedRange = { index: 14, length: 1 };
  choose("instagram-image");
  await settle();
  assert.equal(field("instagram-card-text"), "Giriş cümlesi.\n  Seçilen bölüm burada.  \nSon.");
  card.close();
});

test("the declaration dialog saves a copy with the declaration before the references and leaves the document alone", async () => {
  const doc = await show([{ insert: "Giriş\nMetin\nKaynakça\nA\n" }]);
  bridge.saves = [];
  choose("elsevier-ai");
  await settle();
  assert.ok(dialog.open);
  assert.equal(document.getElementById("article-disclosure-placement")!.textContent, "Beyan DOCX kopyasında kaynakçanın hemen önüne eklenir.");
  (document.getElementById("article-disclosure-tools") as HTMLTextAreaElement).value = "ChatGPT";
  (document.getElementById("article-disclosure-purpose") as HTMLTextAreaElement).value = "dil düzenleme";
  (document.getElementById("article-disclosure-oversight") as HTMLTextAreaElement).value = "Tümünü okudum";
  const form = document.getElementById("article-disclosure-form") as HTMLFormElement;
  form.dispatchEvent(new window.Event("submit", { cancelable: true }));
  await settle();
  assert.equal(document.getElementById("article-disclosure-status")!.textContent, "Beyanı eklemek için çıktıyı gözden geçirdiğini ve sorumluluğunu üstlendiğini onayla.");
  assert.ok(dialog.open);
  (document.getElementById("article-disclosure-reviewed") as HTMLInputElement).checked = true;
  form.dispatchEvent(new window.Event("submit", { cancelable: true }));
  await settle();
  assert.equal(dialog.open, false);
  const [save] = bridge.saves;
  assert.deepEqual([save!.format, save!.saveAs, save!.preset], ["docx", true, "elsevier-ai"]);
  const text = save!.doc.delta.ops.map((op) => op.insert).join("");
  assert.match(text, /^Giriş\nMetin\nMakale hazırlığında üretken yapay zekâ .*\nMakale hazırlanırken ChatGPT kullanıldı\. .*\nKaynakça\nA\n$/s);
  assert.equal(application.activeDocument().delta.ops.map((op) => op.insert).join(""), "Giriş\nMetin\nKaynakça\nA\n");
  assert.equal(application.activeDocument().id, doc.id);
});

test("a document that already holds a declaration opens no dialog", async () => {
  await show([{ insert: "Metin\nAI Disclosure\n" }]);
  choose("elsevier-ai");
  await settle();
  assert.equal(dialog.open, false);
  assert.equal(
    document.getElementById("message-text")!.textContent,
    "İşlem tamamlanamadı. Belgede mevcut bir AI beyanı var. İkinci bir beyan eklemek yerine mevcut bölümü düzenle.",
  );
});

test("a change of the title while the dialog is open stops the save with the change message", async () => {
  bridge.saves = [];
  await show([{ insert: "Giriş\n" }, { insert: "Metin", attributes: { bold: true } }, { insert: "\n" }]);
  choose("elsevier-ai");
  await settle();
  assert.ok(dialog.open);
  const title = document.getElementById("document-title") as HTMLInputElement;
  title.value = "Makale (gözden geçirilmiş)";
  title.dispatchEvent(new window.Event("input"));
  (document.getElementById("article-disclosure-reviewed") as HTMLInputElement).checked = true;
  (document.getElementById("article-disclosure-oversight") as HTMLTextAreaElement).value = "Tümünü okudum";
  const form = document.getElementById("article-disclosure-form") as HTMLFormElement;
  form.dispatchEvent(new window.Event("submit", { cancelable: true }));
  await settle();
  assert.equal(document.getElementById("article-disclosure-status")!.textContent, "Beyan açıkken belge değişti. Beyan penceresini yeniden aç.");
  assert.ok(dialog.open);
  assert.deepEqual(bridge.saves, []);
  (document.getElementById("article-disclosure-cancel") as HTMLButtonElement).click();
});

test("the dialog carries the Elsevier guidance from its template", () => {
  const guidance = dialog.querySelector("[data-elsevier-guidance] details.elsevier-guidance summary");
  assert.equal(guidance?.textContent, "Elsevier yönergesi");
});
