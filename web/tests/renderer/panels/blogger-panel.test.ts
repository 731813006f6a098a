// The Blogger dialog in the editor application on the real page markup (jsdom), opened through the
// export choice, over a Blogger API that stands in for the back end and records every call.
import assert from "node:assert/strict";
import { test } from "node:test";

import { deferred } from "../../support/deferred.ts";
import { installPage } from "../../support/page-window.ts";

installPage();

const app = await import("../../../src/renderer/app.ts");
const { BloggerPanel } = await import("../../../src/renderer/panels/blogger-panel.ts");
const { TestBridge } = await import("../../support/test-bridge.ts");
const { renderBloggerDocument } = await import("../../../src/model/print-document.ts");
const { emptyAttribution } = await import("../../../src/model/attribution/index.ts");
type Api = import("../../../src/renderer/desktop-api.ts").BloggerApi;
type Status = import("../../../src/renderer/desktop-api.ts").BloggerStatus;
type Blog = import("../../../src/renderer/desktop-api.ts").BlogSummary;
type Post = import("../../../src/renderer/desktop-api.ts").BloggerPost;
type Receipt = import("../../../src/renderer/desktop-api.ts").BloggerReceipt;
type Document = import("../../../src/model/document-codec.ts").Document;

const FAILED = "Blogger işlemi tamamlanamadı.";
const SIGN_IN_ENDED = "Google bağlantısı iptal edildi veya süresi doldu.";
const GUNLUK: Blog = { id: "1001", name: "Günlük", url: "https://gunluk.blogspot.com/" };
const NOTLAR: Blog = { id: "-2002", name: "Notlar", url: "https://www.notlar.example.com/" };

/** The back end's Blogger commands as the panel meets them; each answer can be set or held. */
class FakeBlogger implements Api {
  calls: unknown[][] = [];
  current: Status = { configured: true, connected: true };
  blogs: Blog[] | Error = [GUNLUK, NOTLAR];
  connecting: ReturnType<typeof deferred<Status>> | undefined;
  submitting: ReturnType<typeof deferred<Receipt>> | undefined;
  answer: (post: Post, publish: boolean) => Receipt = (_post, publish) => ({
    postId: "42",
    status: publish ? "LIVE" : "DRAFT",
    ...(publish ? { url: "https://gunluk.blogspot.com/2026/12/baslik.html" } : {}),
  });

  async status() {
    this.calls.push(["status"]);
    return this.current;
  }
  async connect() {
    this.calls.push(["connect"]);
    this.connecting = deferred<Status>();
    return this.connecting.promise;
  }
  async cancelConnect() {
    this.calls.push(["cancelConnect"]);
    this.connecting?.reject(new Error(SIGN_IN_ENDED));
  }
  async disconnect() {
    this.calls.push(["disconnect"]);
    this.current = { configured: true, connected: false };
  }
  async listBlogs() {
    this.calls.push(["listBlogs"]);
    if (this.blogs instanceof Error) throw this.blogs;
    return this.blogs;
  }
  async submit(post: Post, publish: boolean) {
    this.calls.push(["submit", post, publish]);
    if (this.submitting !== undefined) return this.submitting.promise;
    return this.answer(post, publish);
  }
  async openPost(blogId: string, postId: string) {
    this.calls.push(["openPost", blogId, postId]);
  }
}

let ids = 0;
const environment = { newId: () => `00000000-0000-4000-8000-${String(++ids).padStart(12, "0")}`, now: () => "2026-12-14T10:00:00.000Z" };

function storedDocument(title: string, text: string): Document {
  return {
    id: environment.newId(),
    title,
    delta: {
      ops: [
        { insert: text },
        { insert: "bağlantı", attributes: { link: "https://example.org/" } },
        { insert: "\n" },
      ],
    },
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    origin: "created",
    language: "tr",
    attribution: emptyAttribution(),
  };
}

const post = storedDocument("Başlık", "Merhaba dünya ");
const huge = storedDocument("Uzun", "a".repeat(950_000));
const blogger = new FakeBlogger();
const bridge = new TestBridge({ version: 1, activeId: post.id, documents: [post, huge] }, blogger);
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
await application.initialize();

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const button = (id: string) => $<HTMLButtonElement>(id);
const statusText = () => $("blogger-status").textContent;
const dialog = () => $<HTMLDialogElement>("blogger-dialog");

async function settle(): Promise<void> {
  for (let n = 0; n < 20; n++) await new Promise((resolve) => setImmediate(resolve));
}

async function chooseExport(value: string): Promise<void> {
  const select = $<HTMLSelectElement>("export-format");
  select.value = value;
  select.dispatchEvent(new Event("change"));
  await settle();
}

function chooseBlog(id: string): void {
  const select = $<HTMLSelectElement>("blogger-target");
  select.value = id;
  select.dispatchEvent(new Event("change"));
}

async function click(id: string): Promise<void> {
  button(id).click();
  await settle();
}

function closeDialog(): void {
  dialog().close();
}

test("the export choice stores the workspace and shows the document exactly as it will be sent", async () => {
  assert.equal($("blogger-export-option").hidden, false);
  const stores = bridge.stores.length;
  application.workspace.documents[0]!.title = "Başlık";
  application.autosave.schedule();
  await chooseExport("blogger");
  assert.equal(bridge.stores.length, stores + 1);
  assert.equal(dialog().open, true);
  const { title, html } = renderBloggerDocument(post);
  assert.equal($("blogger-preview-title").textContent, title);
  assert.equal($("blogger-preview-body").innerHTML, html);
  assert.deepEqual(blogger.calls, [["status"], ["listBlogs"]]);
  // Two blogs and no preferred host: none is chosen, nothing can be sent yet.
  assert.deepEqual([...$<HTMLSelectElement>("blogger-target").options].map((option) => option.textContent), ["Blog seç", "Günlük", "Notlar"]);
  assert.equal($<HTMLSelectElement>("blogger-target").value, "");
  assert.equal(button("blogger-save").disabled, true);
  assert.equal(button("blogger-publish").disabled, true);
  assert.equal(button("blogger-connect").hidden, true);
  assert.equal(button("blogger-disconnect").hidden, false);
  assert.equal($<HTMLSelectElement>("export-format").value, "");
});

test("a draft is saved with the projection's HTML under the document's id and the Penwise label", async () => {
  chooseBlog(NOTLAR.id);
  assert.equal($("blogger-hint").textContent, "www.notlar.example.com · Penwise etiketi");
  blogger.calls = [];
  await click("blogger-save");
  const { title, html } = renderBloggerDocument(post);
  assert.deepEqual(blogger.calls, [["submit", { blogId: NOTLAR.id, documentId: post.id, title, content: html, labels: ["Penwise"] }, false]]);
  assert.equal(statusText(), "Yazı Blogger’da taslak olarak kaydedildi.");
  assert.equal(button("blogger-save").disabled, false);
  assert.equal(button("blogger-open-post").hidden, true);
});

test("publishing asks first, sends only on the explicit yes, and then only offers to open the post", async () => {
  chooseBlog(GUNLUK.id);
  blogger.calls = [];
  await click("blogger-publish");
  assert.equal($("blogger-confirm").hidden, false);
  assert.equal($("blogger-actions").hidden, true);
  assert.equal($("blogger-confirm-text").textContent, "“Başlık” yazısı gunluk.blogspot.com adresinde herkese açık olacak.");
  assert.equal(document.activeElement, button("blogger-no"));
  await click("blogger-no");
  assert.equal($("blogger-confirm").hidden, true);
  assert.equal($("blogger-actions").hidden, false);
  assert.equal(document.activeElement, button("blogger-publish"));
  assert.deepEqual(blogger.calls, []);

  await click("blogger-publish");
  await click("blogger-yes");
  assert.equal(blogger.calls.length, 1);
  assert.equal(blogger.calls[0]![2], true);
  assert.equal(statusText(), "Yazı Blogger’da yayında.");
  for (const id of ["blogger-save", "blogger-publish", "blogger-yes"]) assert.equal(button(id).disabled, true, id);
  assert.equal(button("blogger-open-post").hidden, false);
  await click("blogger-open-post");
  assert.deepEqual(blogger.calls.at(-1), ["openPost", GUNLUK.id, "42"]);

  // Another blog forgets the receipt; so does a new opening.
  chooseBlog(NOTLAR.id);
  assert.equal(button("blogger-save").disabled, false);
  assert.equal(button("blogger-open-post").hidden, true);
  chooseBlog(GUNLUK.id);
  closeDialog();
  await chooseExport("blogger");
  assert.equal($<HTMLSelectElement>("blogger-target").value, GUNLUK.id);
  assert.equal(button("blogger-publish").disabled, false);
});

test("a publish that Blogger left as a draft says so", async () => {
  blogger.answer = () => ({ postId: "42", status: "DRAFT" });
  await click("blogger-publish");
  await click("blogger-yes");
  assert.equal(statusText(), "Blogger yazıyı taslakta bıraktı.");
  assert.equal(button("blogger-publish").disabled, false);
});

test("while a draft is saved every control waits and Escape leaves the dialog open", async () => {
  blogger.submitting = deferred<Receipt>();
  button("blogger-save").click();
  await settle();
  assert.equal(statusText(), "Taslak Blogger’a kaydediliyor…");
  for (const id of ["blogger-save", "blogger-publish", "blogger-close", "blogger-disconnect", "blogger-target"]) {
    assert.equal(($(id) as HTMLButtonElement).disabled, true, id);
  }
  const escape = new Event("cancel", { cancelable: true });
  dialog().dispatchEvent(escape);
  assert.equal(escape.defaultPrevented, true);
  button("blogger-close").click();
  assert.equal(dialog().open, true);
  blogger.submitting.reject(new Error("Blogger’da başka bir işlem sürüyor."));
  blogger.submitting = undefined;
  await settle();
  assert.equal(statusText(), "Blogger’da başka bir işlem sürüyor.");
  const later = new Event("cancel", { cancelable: true });
  dialog().dispatchEvent(later);
  assert.equal(later.defaultPrevented, false);
});

test("a link in the preview never leaves the page; a footnote link moves the focus to its note", async () => {
  const preview = $("blogger-preview-body");
  const outside = preview.querySelector<HTMLAnchorElement>('a[href="https://example.org/"]')!;
  const followed = new window.MouseEvent("click", { bubbles: true, cancelable: true });
  outside.dispatchEvent(followed);
  assert.equal(followed.defaultPrevented, true);

  preview.insertAdjacentHTML(
    "beforeend",
    '<p><a id="morvane-source-0123abcd-ref-1" href="#morvane-source-0123abcd-note-1">1</a></p>' +
      '<p id="morvane-source-0123abcd-note-1">Not</p>',
  );
  let scrolled = false;
  window.HTMLElement.prototype.scrollIntoView = () => {
    scrolled = true;
  };
  const footnote = new window.MouseEvent("click", { bubbles: true, cancelable: true });
  preview.querySelector("a#morvane-source-0123abcd-ref-1")!.dispatchEvent(footnote);
  assert.equal(footnote.defaultPrevented, true);
  assert.equal(document.activeElement?.id, "morvane-source-0123abcd-note-1");
  assert.equal(scrolled, true);
});

test("connecting: the button cancels a running sign-in, whose failure then shows", async () => {
  closeDialog();
  blogger.current = { configured: true, connected: false };
  await chooseExport("blogger");
  assert.equal(button("blogger-connect").hidden, false);
  assert.equal(button("blogger-connect").disabled, false);
  assert.equal($<HTMLSelectElement>("blogger-target").disabled, true);

  blogger.calls = [];
  button("blogger-connect").click();
  await settle();
  assert.equal(statusText(), "Google hesabını açık tarayıcıda onayla.");
  assert.equal(button("blogger-connect").textContent, "Bağlanmayı iptal et");
  assert.equal(button("blogger-connect").disabled, false);
  assert.equal(button("blogger-close").disabled, true);
  await click("blogger-connect");
  assert.deepEqual(blogger.calls, [["connect"], ["cancelConnect"]]);
  assert.equal(statusText(), SIGN_IN_ENDED);
  assert.equal(button("blogger-connect").textContent, "Google hesabını bağla");

  button("blogger-connect").click();
  await settle();
  blogger.connecting!.resolve({ configured: true, connected: true });
  await settle();
  assert.equal(button("blogger-connect").hidden, true);
  assert.deepEqual(blogger.calls.slice(-2), [["connect"], ["listBlogs"]]);
});

test("disconnecting forgets the chosen blog", async () => {
  await click("blogger-disconnect");
  assert.equal(statusText(), "Blogger bağlantısı kaldırıldı.");
  assert.equal(application.blogger!.selected, "");
  assert.deepEqual([...$<HTMLSelectElement>("blogger-target").options].map((option) => option.value), [""]);
  assert.equal(button("blogger-connect").hidden, false);
  assert.equal(button("blogger-save").disabled, true);
});

test("a blog list the bridge refused shows its sentence and no blogs; an empty one says so", async () => {
  closeDialog();
  blogger.current = { configured: true, connected: true };
  blogger.blogs = new Error(FAILED);
  await chooseExport("blogger");
  assert.equal(statusText(), FAILED);
  assert.equal($<HTMLSelectElement>("blogger-target").options.length, 1);
  closeDialog();
  blogger.blogs = [];
  await chooseExport("blogger");
  assert.equal(statusText(), "Bu hesapta yazı gönderebileceğin blog bulunamadı.");
});

test("a build without a sign-in client shows the preview and a hint, and nothing can be sent", async () => {
  closeDialog();
  blogger.current = { configured: false, connected: false };
  blogger.calls = [];
  await chooseExport("blogger");
  assert.equal(dialog().open, true);
  assert.equal($("blogger-hint").textContent, "Blogger bağlantısı bu pakette henüz yapılandırılmadı.");
  assert.equal(button("blogger-connect").disabled, true);
  assert.equal(button("blogger-save").disabled, true);
  assert.equal(button("blogger-publish").disabled, true);
  assert.deepEqual(blogger.calls, [["status"]]);
});

test("a document too large for Blogger never opens the dialog", async () => {
  closeDialog();
  await application.switchDocument(huge.id);
  blogger.calls = [];
  await chooseExport("blogger");
  assert.equal(dialog().open, false);
  assert.equal($("message-text").textContent, "İşlem tamamlanamadı. Blogger için hazırlanan yazı boyut sınırını aşıyor.");
  assert.deepEqual(blogger.calls, []);
});

test("the build's preferred blog host is chosen first, else the only blog", async () => {
  application.blogger!.dispose();
  const api = new FakeBlogger();
  api.current = { configured: true, connected: true };
  const preferring = new BloggerPanel(api, { preferredHost: "notlar.example.com" });
  await preferring.open(post);
  assert.equal($<HTMLSelectElement>("blogger-target").value, NOTLAR.id);
  preferring.dispose();

  api.blogs = [NOTLAR];
  const single = new BloggerPanel(api);
  await single.open(post);
  assert.equal($<HTMLSelectElement>("blogger-target").value, NOTLAR.id);
  single.dispose();
});
