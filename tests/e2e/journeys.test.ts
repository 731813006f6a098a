// The writer's journeys through the whole program, each in the real window of the test build on a
// fresh profile, against the fake peers of tests/e2e/worlds: an essay proofread with the AI and
// taken through PDF and a Word file that is opened again; signing in to the Morvane account with
// the device code and taking a news article with its citation into a web page; publishing to
// Blogger, editing and publishing again as the same post; installing an update on close and coming
// back as the new version with every document; and killing the program right after each kind of
// write was started (autosave, settings, account, Blogger transfer record): whatever the window had
// reported as saved is there after the kill, and the next start is clean. Each journey leaves a
// screenshot of its last step in PENWISE_E2E_OUT.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { Key, type WebDriver } from "selenium-webdriver";

import { alive, fillField, openSession, type Session } from "./driver.ts";
import { ended, killProgram, Profile, storeTempFiles, waitFor, waitForWork } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const SAVED = "Bu bilgisayara kaydedildi";
// The processor time of a close that stores everything and installs an update, several times what
// it takes on a quiet machine.
const CLOSE_WORK_MS = 30_000;
const CONNECTED_ACCOUNT = "yazar@example.com";

/** One program run on `profile`, with the calls a journey makes in its window. */
async function open(profile: Profile, env: Record<string, string> = {}) {
  const session: Session = await openSession(program!, { ...profile.env, ...env });
  const driver: WebDriver = session.driver;
  const calls = windowCalls(() => driver);
  const { script, text } = calls;
  try {
    await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 30_000);
    await driver.wait(async () => (await text("save-status-text")) === SAVED, 20_000, "the first store");
  } catch (error) {
    await session.close();
    throw error;
  }
  const pid = session.browserPid();
  return {
    ...calls,
    session,
    driver,
    pid,
    /** The message bar's text, empty while it is hidden. */
    message: () => script<string>('const bar = document.getElementById("message-bar"); return bar.hidden ? "" : document.getElementById("message-text").textContent'),
    editorText: () => script<string>('return document.querySelector("#editor .ql-editor").innerText'),
    async type(typed: string) {
      await driver.findElement({ css: "#editor .ql-editor" }).click();
      await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();
      await driver.actions().sendKeys(typed).perform();
    },
    async waitSaved() {
      await driver.wait(async () => (await text("save-status-text")) === SAVED, 20_000, "the store");
    },
    async dialogOpen(id: string) {
      await driver.wait(async () => (await script<boolean>("return document.getElementById(arguments[0])?.open === true", id)) === true, 10_000, `${id} open`);
    },
    async screenshot(name: string) {
      // After two frames the window shows what the page now holds, not an earlier paint.
      await driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
      writeFileSync(join(out!, name), Buffer.from(await driver.takeScreenshot(), "base64"));
    },
  };
}

type Window = Awaited<ReturnType<typeof open>>;

/** Kills the window's program with SIGKILL and waits for its WebKit processes to end. */
async function kill(window: Window): Promise<void> {
  const helpers = killProgram(window.pid);
  await ended(helpers);
  await window.session.close();
}

/** Closes the window's session and removes the profile once every process of it has ended. */
async function finish(window: Window | undefined, profile: Profile): Promise<void> {
  if (window !== undefined) {
    const helpers = alive(window.pid) ? killProgram(window.pid) : [];
    await window.session.close();
    await ended(helpers);
  }
  await waitFor("the profile to be removed", () => {
    try {
      profile.remove();
      return true;
    } catch {
      return false;
    }
  });
}

/** The device-code sign-in of the settings dialog, approved in the (scripted) browser. */
async function signIn(window: Window): Promise<void> {
  await window.click("profile-toggle");
  await window.dialogOpen("settings-dialog");
  await window.click("morvane-sign-in");
  await window.driver.wait(async () => /^Tarayıcıda [A-Z0-9]{4}-[A-Z0-9]{4} kodunu girip bağlantıyı onayla\.$/.test(await window.text("morvane-account-status")), 10_000, "the code");
  assert.equal(await window.command<boolean>("e2e_maker_approve"), true);
}

const newsCard = (window: Window, title: string, label: string) =>
  window.script(
    `const card = [...document.querySelectorAll("#news-list article")].find((item) => item.querySelector("h3").textContent === arguments[0]);
     [...card.querySelectorAll("button")].find((button) => button.textContent === arguments[1]).click();`,
    title,
    label,
  );

const ESSAY_TITLE = "Yürüyüş üzerine";
const FIRST = "Yazmak, düşünmenin en sabırlı yoludur.";
const MISSPELT = "Bugun hava cok guzel ve ben parkta yuruyus yaptim.";
const CORRECTED = "Bugün hava çok güzel ve ben parkta yürüyüş yaptım.";
const LAST = "Akşam bu notları yeniden okudum.";

/** Selects the editor's paragraph that reads `text`, as a drag over it would. */
async function selectParagraph(window: Window, text: string): Promise<void> {
  await window.script(
    `const paragraph = [...document.querySelectorAll("#editor .ql-editor p")].find((p) => p.textContent === arguments[0]);
     const range = document.createRange();
     range.selectNodeContents(paragraph);
     const selection = window.getSelection();
     selection.removeAllRanges();
     selection.addRange(range);`,
    text,
  );
}

interface ReopenedDocument {
  title: string;
  origin: string;
  delta: { ops: { insert: string }[] };
  attribution: { contributions: unknown[]; tokens: unknown[] };
}

// The proofreading is one undo step; the exports carry the corrected text and the disclosure line
// with the model's credit. A Word file opened again is a new imported document whose text keeps
// that line, while its AI record starts empty: a DOCX carries no attribution record back.
test("journey 1: write an essay, proofread a paragraph with the AI, undo and redo it, export PDF and DOCX, reopen the DOCX", async () => {
  const profile = new Profile("journey-ai");
  const files = mkdtempSync(join(tmpdir(), "penwise-journey-ai-"));
  let window: Window | undefined;
  try {
    window = await open(profile, { PENWISE_E2E_AI: "1" });
    const world = await window.command<{ providerBaseUrl: string }>("e2e_ai_world");

    // The connection to the provider, added in the settings dialog with its key.
    await window.click("profile-toggle");
    await window.dialogOpen("settings-dialog");
    await window.click("connection-new");
    await window.script('const provider = document.getElementById("connection-provider"); provider.value = "custom"; provider.dispatchEvent(new Event("change"));');
    await fillField(window.driver, "connection-name", "Deneme sağlayıcı");
    await fillField(window.driver, "connection-url", world.providerBaseUrl);
    await fillField(window.driver, "connection-key", "sk-e2e-journey-0001");
    await window.script('document.getElementById("connection-form").requestSubmit()');
    await window.driver.wait(async () => (await window!.text("settings-feedback")).startsWith("Bağlantı kaydedildi."), 20_000, "the connection saved");
    await window.click("settings-close");

    // The essay, in a new document.
    await window.click("new-document");
    await window.driver.wait(async () => (await window!.script<string>('return document.getElementById("document-title").value')) === "", 10_000);
    await window.driver.findElement({ id: "document-title" }).sendKeys(ESSAY_TITLE);
    await window.driver.findElement({ css: "#editor .ql-editor" }).click();
    await window.driver.actions().sendKeys(FIRST, Key.ENTER, MISSPELT, Key.ENTER, LAST).perform();
    await window.waitSaved();

    // The AI panel proofreads the selected paragraph in place.
    await window.click("ai-toggle");
    await window.driver.wait(async () => (await window!.text("ai-catalog-status")).startsWith("Katalogda"), 20_000, "the model catalogue");
    await window.script('const op = document.getElementById("ai-operation"); op.value = "proofread"; op.dispatchEvent(new Event("change"));');
    assert.equal(await window.command<boolean>("e2e_ai_reply", { text: CORRECTED, delayMs: 0 }), true);
    await selectParagraph(window, MISSPELT);
    await window.driver.wait(async () => (await window!.text("ai-scope-description")) === "Seçili bölüm", 10_000, "the selection as scope");
    await window.click("ai-generate");
    await window.driver.wait(async () => (await window!.text("ai-feedback")).startsWith("Yazım kontrolü tamamlandı."), 30_000, "the proofreading");
    const corrected = `${FIRST}\n${CORRECTED}\n${LAST}`;
    assert.equal((await window.editorText()).trimEnd(), corrected);

    // One undo takes the whole correction back; the redo brings it again.
    await window.click("undo");
    assert.equal((await window.editorText()).trimEnd(), `${FIRST}\n${MISSPELT}\n${LAST}`);
    await window.click("redo");
    assert.equal((await window.editorText()).trimEnd(), corrected);
    await window.waitSaved();

    const pdf = join(files, `${ESSAY_TITLE}.pdf`);
    await window.command("e2e_choose", { location: pdf });
    await window.chooseExport("pdf");
    await window.driver.wait(async () => (await window!.message()) === `${ESSAY_TITLE}.pdf dosyası kaydedildi.`, 60_000, "the PDF");
    const pdfText = execFileSync("pdftotext", ["-enc", "UTF-8", pdf, "-"], { encoding: "utf8" });
    for (const expected of [ESSAY_TITLE, FIRST, CORRECTED, LAST, "m-1"]) assert.ok(pdfText.includes(expected), `the PDF lacks ${expected}:\n${pdfText}`);

    const docx = join(files, `${ESSAY_TITLE}.docx`);
    await window.command("e2e_choose", { location: docx });
    await window.chooseExport("docx");
    await window.driver.wait(async () => (await window!.message()).startsWith(`${ESSAY_TITLE}.docx dosyası kaydedildi.`), 60_000, "the DOCX");
    // Word's view of the file, read by python-docx.
    const read = JSON.parse(execFileSync("/usr/bin/python3", [join(import.meta.dirname, "docx_reader.py"), docx], { encoding: "utf8" })) as { paragraphs: { text: string }[] };
    const paragraphs = read.paragraphs.map((paragraph) => paragraph.text);
    for (const expected of [FIRST, CORRECTED, LAST]) assert.ok(paragraphs.includes(expected), `the DOCX lacks ${expected}`);
    assert.ok(paragraphs.some((text) => text.includes("AI katkısı (m-1)")), `the DOCX discloses the model:\n${paragraphs.join("\n")}`);

    await window.command("e2e_choose", { location: docx });
    await window.click("open-document");
    await window.driver.wait(async () => (await window!.script<string>('return document.getElementById("document-title").value')) === ESSAY_TITLE && (await window!.script<number>('return document.querySelectorAll("#document-list .document-item").length')) === 3, 30_000, "the Word file opened");
    await window.waitSaved();
    const workspace = JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")) as { activeId: string; documents: (ReopenedDocument & { id: string })[] };
    const reopened = workspace.documents.find((doc) => doc.id === workspace.activeId)!;
    assert.equal(reopened.origin, "imported");
    const reopenedText = reopened.delta.ops.map((op) => op.insert).join("");
    for (const expected of [FIRST, CORRECTED, LAST]) assert.ok(reopenedText.includes(expected), `the reopened document lacks ${expected}`);
    const disclosure = reopenedText.split("\n").find((line) => line.includes("AI katkısı ("));
    assert.ok(disclosure?.includes("m-1"), `the disclosure line with the model's credit survives as text:\n${reopenedText}`);
    assert.deepEqual([reopened.attribution.contributions, reopened.attribution.tokens], [[], []]);
    await window.screenshot("journey-ai.png");
  } finally {
    await finish(window, profile);
    rmSync(files, { recursive: true, force: true });
  }
});

test("journey 2: sign in with the device code, read the news, insert an article with its citation and export a web page", async () => {
  const profile = new Profile("journey-news");
  let window: Window | undefined;
  try {
    window = await open(profile, { PENWISE_E2E_MAKER: "1", PENWISE_E2E_NEWS: "1" });
    assert.equal(await window.shown("workspace"), true, "a writer without an account starts in the editor");
    assert.equal(await window.shown("heraldo"), false);

    await signIn(window);
    // The connected account takes the writer to the news section, whose service knows the session.
    await window.driver.wait(async () => await window!.shown("heraldo"), 30_000, "the news section");
    assert.equal(await window.script<boolean>('return document.getElementById("settings-dialog").open'), false);
    await window.driver.wait(async () => await window!.shown("news-setup"), 20_000, "topic set-up");
    await window.script(`document.querySelector('#news-checklist input[value="gundem"]').click()`);
    await window.click("news-save-topics");
    await window.driver.wait(async () => (await window!.text("news-status")) === "2 haber", 20_000, "the articles");

    await newsCard(window, "Kıyıda yeni dönem", "Penwise’a ekle");
    await window.driver.wait(async () => await window!.shown("workspace"), 10_000, "the editor");
    assert.ok((await window.editorText()).startsWith("Belediye sahil yolunu yayalara açtı.\nHaber kaynağı: Ege Gazetesi · 2026-12-14\n"));
    await window.waitSaved();

    const files = mkdtempSync(join(tmpdir(), "penwise-journey-news-"));
    try {
      const page = join(files, "haber.html");
      await window.command("e2e_choose", { location: page });
      await window.chooseExport("html");
      await window.driver.wait(async () => (await window!.text("message-text")) === "haber.html dosyası kaydedildi.", 10_000);
      const html = readFileSync(page, "utf8");
      assert.ok(html.includes("Belediye sahil yolunu yayalara açtı."), "the article's summary");
      assert.ok(html.includes("Haber kaynağı: Ege Gazetesi · 2026-12-14"), "its source line");
      assert.ok(html.includes("Kıyıda yeni dönem"), "the citation names the article");
      assert.ok(html.includes('href="https://haber.example.com/kiyi-1"'), "and links its source");
    } finally {
      rmSync(files, { recursive: true, force: true });
    }
    await window.screenshot("journey-news.png");
  } finally {
    await finish(window, profile);
  }
});

/** Opens the Blogger dialog on the active document and waits until it can act. */
async function bloggerDialog(window: Window): Promise<void> {
  await window.chooseExport("blogger");
  await window.dialogOpen("blogger-dialog");
}

const LIVE = "Yazı Blogger’da yayında.";
const ALREADY_LIVE = "Bu belge daha önce yayımlandı. Sonraki değişiklikleri Blogger’daki yazı üzerinde yapabilirsin.";

/** Publishes after the confirmation and waits for the dialog's answer. */
async function publish(window: Window, answer = LIVE): Promise<void> {
  await window.driver.wait(async () => !(await window.script<boolean>('return document.getElementById("blogger-publish").disabled')), 20_000, "publish enabled");
  await window.click("blogger-publish");
  await window.click("blogger-yes");
  await window.driver.wait(async () => (await window.text("blogger-status")) === answer, 30_000, answer);
}

/** Connects the Google account in the open dialog; the (scripted) browser approves at once. */
async function connectBlogger(window: Window): Promise<void> {
  await window.driver.wait(async () => !(await window.script<boolean>('return document.getElementById("blogger-connect").disabled')), 10_000);
  await window.click("blogger-connect");
  await window.driver.wait(async () => (await window.script<string>('return document.getElementById("blogger-target").value')) === "1001", 20_000, "the blog");
}

type Post = { id: string; title: string; content: string; status: string };

// A post is sent as a draft as often as the document changes and stays one post; once it is live,
// the program leaves later changes to Blogger's own editor and sends nothing more.
test("journey 3: connect Blogger, send the document, edit it, publish it: one post, updated", async () => {
  const profile = new Profile("journey-blogger");
  let window: Window | undefined;
  try {
    window = await open(profile, { PENWISE_E2E_FAKE_GOOGLE: "1" });
    await window.type(" İlk sürümün son cümlesi.");
    await window.waitSaved();
    await bloggerDialog(window);
    await connectBlogger(window);
    await window.click("blogger-save");
    await window.driver.wait(async () => (await window!.text("blogger-status")) === "Yazı Blogger’da taslak olarak kaydedildi.", 30_000, "draft");
    const first = await window.command<Post[]>("e2e_blogger_posts");
    assert.equal(first.length, 1);
    assert.equal(first[0]!.status, "DRAFT");
    assert.ok(first[0]!.content.includes("İlk sürümün son cümlesi."));

    await window.click("blogger-close");
    await window.type(" İkinci sürümde eklendi.");
    await window.waitSaved();
    await bloggerDialog(window);
    assert.ok((await window.text("blogger-preview-body")).includes("İkinci sürümde eklendi."));
    await publish(window);
    const second = await window.command<Post[]>("e2e_blogger_posts");
    assert.equal(second.length, 1, "the same post, not a second one");
    assert.equal(second[0]!.id, first[0]!.id);
    assert.equal(second[0]!.status, "LIVE");
    assert.ok(second[0]!.content.includes("İkinci sürümde eklendi."), "the post holds the edit");

    await window.click("blogger-close");
    await window.type(" Yayından sonra.");
    await window.waitSaved();
    await bloggerDialog(window);
    await publish(window, ALREADY_LIVE);
    assert.deepEqual(await window.command<Post[]>("e2e_blogger_posts"), second, "the live post is left to Blogger");
    await window.screenshot("journey-blogger.png");
  } finally {
    await finish(window, profile);
  }
});

interface StoredDocument {
  id: string;
  title: string;
  delta: unknown;
}

function storedDocuments(profile: Profile): StoredDocument[] {
  const workspace = JSON.parse(readFileSync(profile.path("workspace.json"), "utf8")) as { documents: StoredDocument[] };
  return workspace.documents.map(({ id, title, delta }) => ({ id, title, delta }));
}

test("journey 4: check for an update, install it on close and come back as the new version with every document", async () => {
  const profile = new Profile("journey-update");
  const directory = mkdtempSync(join(tmpdir(), "penwise-journey-update-install-"));
  let window: Window | undefined;
  try {
    window = await open(profile, { PENWISE_E2E_UPDATES: directory });
    await window.type(" Güncellemeden önceki ilk belge.");
    const count = () => window!.script<number>('return document.querySelectorAll("#document-list .document-item").length');
    for (const [title, body] of [
      ["Deneme", "Kısa bir deneme yazısı."],
      ["Notlar", "Toplantı notları, ikinci satır."],
    ]) {
      const before = await count();
      await window.click("new-document");
      await window.driver.wait(async () => (await count()) === before + 1, 10_000, "the new document");
      await window.driver.findElement({ id: "document-title" }).sendKeys(title!);
      await window.type(body!);
    }
    await window.waitSaved();

    await window.command("e2e_update_release", { kind: "good" });
    assert.equal(await window.command<boolean>("e2e_menu_item", { label: "Güncellemeleri denetle…" }), true);
    await window.dialogOpen("settings-dialog");
    assert.equal(await window.text("update-version"), "v0.6.9");
    await window.driver.wait(async () => !(await window!.script<boolean>('return document.getElementById("update-check").disabled')), 10_000);
    await window.click("update-check");
    await window.driver.wait(async () => (await window!.text("update-status")) === "Penwise 0.7.0 indirildi. Kaydet ve yeniden başlat ile kurabilirsin.", 30_000);
    // A last change just before the install: the close stores it with the rest.
    await window.click("settings-close");
    await window.type(" Son an.");
    assert.equal(await window.command<boolean>("e2e_menu_item", { label: "Güncellemeleri denetle…" }), true);
    await window.dialogOpen("settings-dialog");
    await window.click("update-install");
    // The close stores everything and installs the update before the new program starts.
    await waitForWork("the installed program's start", window.pid, () => existsSync(join(directory, "restarted")), CLOSE_WORK_MS);
    await waitFor("the old program to end", () => !alive(window!.pid), 20_000);
    const before = storedDocuments(profile);
    assert.equal(before.length, 3);
    assert.ok(JSON.stringify(before).includes("Son an."), "the close stored the last change");
    await window.session.close();
    window = undefined;

    // The installed package stands in for the new build only as far as the restart; the program
    // is then started on the same profile as version 0.7.0.
    window = await open(profile, { PENWISE_E2E_UPDATES: directory, PENWISE_E2E_VERSION: "0.7.0" });
    assert.deepEqual(storedDocuments(profile), before, "every document as it was");
    const listed = await window.script<string[]>('return [...document.querySelectorAll("#document-list .document-item strong")].map((e) => e.textContent)');
    assert.deepEqual(listed, ["Notlar", "Deneme", "İlk sayfa"]);
    assert.ok((await window.editorText()).includes("Toplantı notları, ikinci satır. Son an."), await window.editorText());
    assert.equal(await window.message(), "");
    assert.equal(await window.command<boolean>("e2e_menu_item", { label: "Güncellemeleri denetle…" }), true);
    await window.dialogOpen("settings-dialog");
    await window.driver.wait(async () => (await window!.text("update-version")) === "v0.7.0", 10_000, "the new version");
    await window.screenshot("journey-update.png");
  } finally {
    await finish(window, profile);
    rmSync(directory, { recursive: true, force: true });
  }
});

/** What a start after a kill must find: the window opened without a message and no stray files. */
async function cleanStart(window: Window, profile: Profile): Promise<void> {
  assert.equal(await window.message(), "", "no message at start");
  const stray = storeTempFiles(readdirSync(profile.directory));
  assert.deepEqual([...stray], [], "the start removed the temporary files of the killed writes");
}

test("journey 5: a kill during each kind of write loses nothing that was reported saved, and the next start is clean", async () => {
  const profile = new Profile("journey-kills");
  // The news world serves the feed a signed-in start opens, for the session the writer signs in with.
  const env = { PENWISE_E2E_MAKER: "1", PENWISE_E2E_NEWS: "1", PENWISE_E2E_FAKE_GOOGLE: "1" };
  let window: Window | undefined;
  try {
    // Autosave: the first sentence was reported stored; the kill comes as the second one's store runs.
    window = await open(profile, env);
    await window.type(" Kaydedildiği bildirilen cümle.");
    await window.waitSaved();
    await window.type(" Yolda olan.");
    await new Promise((resolve) => setTimeout(resolve, 300));
    await kill(window);
    window = await open(profile, env);
    await cleanStart(window, profile);
    assert.ok((await window.editorText()).includes("Kaydedildiği bildirilen cümle."));

    // Settings: the first name was reported saved; the kill comes right after the second is sent.
    await window.click("profile-toggle");
    await window.dialogOpen("settings-dialog");
    const name = async (value: string) => {
      await window!.script('document.getElementById("profile-name").value = arguments[0]; document.getElementById("profile-form").requestSubmit();', value);
    };
    await name("Ada");
    await window.driver.wait(async () => (await window!.text("settings-feedback")) === "Profilin kaydedildi.", 10_000, "the profile saved");
    await name("Ada Lovelace");
    await kill(window);
    window = await open(profile, env);
    await cleanStart(window, profile);
    assert.ok(["Ada", "Ada Lovelace"].includes(await window.text("profile-label")), await window.text("profile-label"));

    // Account: the kill comes at a random moment of the sign-in's completion (the window polls
    // every five seconds); a sign-in the window had reported is still there after it, and one it
    // had not is either whole or absent. Then the sign-in is done to its end.
    const account = async () =>
      (await window!.command<{ ok: boolean; value: { account?: { email: string } } }>("get_settings")).value.account?.email;
    await signIn(window);
    await new Promise((resolve) => setTimeout(resolve, Math.floor(Math.random() * 7_000)));
    const reported = (await window.text("morvane-account-status")).includes(CONNECTED_ACCOUNT);
    await kill(window);
    window = await open(profile, env);
    await cleanStart(window, profile);
    if (reported) assert.equal(await account(), CONNECTED_ACCOUNT);
    if ((await account()) === undefined) {
      await signIn(window);
      await window.driver.wait(async () => (await account()) === CONNECTED_ACCOUNT, 30_000, "the account connected");
      await window.click("settings-close");
    }
    await kill(window);
    window = await open(profile, env);
    await cleanStart(window, profile);
    assert.equal(await account(), CONNECTED_ACCOUNT);
    assert.ok(["Ada", "Ada Lovelace"].includes(await window.text("profile-label")));

    // Blogger's transfer record: the draft was reported sent; the kill comes as the edited
    // document's publication is sent.
    await window.click("penwise-tab");
    await bloggerDialog(window);
    await connectBlogger(window);
    await window.click("blogger-save");
    await window.driver.wait(async () => (await window!.text("blogger-status")) === "Yazı Blogger’da taslak olarak kaydedildi.", 30_000, "draft");
    const [post] = await window.command<Post[]>("e2e_blogger_posts");
    await window.click("blogger-close");
    await window.type(" Sonradan eklenen.");
    await window.waitSaved();
    await bloggerDialog(window);
    await window.driver.wait(async () => !(await window!.script<boolean>('return document.getElementById("blogger-publish").disabled')), 20_000);
    await window.click("blogger-publish");
    await window.click("blogger-yes");
    await kill(window);
    const transfers = JSON.parse(readFileSync(profile.path("blogger-transfers.json"), "utf8")) as Record<string, { postId: string | null }>;
    assert.ok(Object.values(transfers).some((record) => record.postId === post!.id), "the reported post is still the document's");
    window = await open(profile, env);
    await cleanStart(window, profile);
    await window.click("penwise-tab");
    assert.ok((await window.editorText()).includes("Sonradan eklenen."));
    await window.screenshot("journey-kills.png");
  } finally {
    await finish(window, profile);
  }
});
