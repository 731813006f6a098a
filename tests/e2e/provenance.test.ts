// The provenance views in the real program's window, on a profile whose workspace holds a document
// with the text of two AI models: the models' words are coloured through the page's highlight
// registry, the footer legend and the "Kaynak izi" panel name them, the word toolbar over an AI
// word shows its contribution and reverts it, and its lookup opens the reference panel on a word.
// Then the writer's own declaration: a right-click on a selection offers "AI katkısı olarak
// işaretle", whose dialog records the selected text as declared AI help in the stored workspace.
// Where the focus leaves the text (for the declaration button, for the find bar's query), the
// text that matters stays marked on screen over the AI colours, and the declaration's mark goes
// once the keys are back in the text; a declaration dialog closed without a declaration gives the
// keys back to the selection.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, test } from "node:test";

import { Origin, type WebDriver } from "selenium-webdriver";

import { fillField, openSession, pageScript, type Session } from "./driver.ts";
import { WORD_BOX } from "./window-calls.ts";
import { emptyAttribution, recordContribution, type GeneratedContribution } from "../../web/src/model/attribution/index.ts";
import { validateWorkspace, type Document } from "../../web/src/model/document-codec.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
const identifier = process.env["PENWISE_APP_IDENTIFIER"];
assert.ok(program && out && identifier, "PENWISE_E2E_PROGRAM, PENWISE_E2E_OUT and PENWISE_APP_IDENTIFIER must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const configHome = mkdtempSync(join(tmpdir(), "penwise-provenance-"));
let session: Session | undefined;

after(async () => {
  await session?.close();
  rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
});

const OWN = "Bu paragrafı ben yazdım.";
const FIRST = "Yapay zekâ bu cümleyi önerdi.";
const SECOND = "İkinci model kısa bir özet ekledi.";
const TEXT = `${OWN}\n${FIRST}\n${SECOND}\n`;

function contribution(id: string, text: string, model: string, alias: string): GeneratedContribution {
  return {
    id,
    model,
    modelAlias: alias,
    provider: "openai",
    createdAt: "2026-12-01T10:00:00Z",
    text,
    request: { requestId: `r-${id}`, connectionId: "c-1", mode: "direct", operation: "rewrite", instruction: "", text: "önceki metin", modelId: model },
  };
}

function writeWorkspace(): void {
  let attribution = emptyAttribution();
  attribution = recordContribution(attribution, contribution("first", FIRST, "gpt-first", "Birinci Model"), TEXT.indexOf(FIRST), FIRST);
  attribution = recordContribution(attribution, contribution("second", SECOND, "gpt-second", "İkinci Model"), TEXT.indexOf(SECOND), SECOND);
  const doc: Document = {
    id: "5f0c2d4e-8a7b-4c1d-9e2f-3a4b5c6d7e8f",
    title: "Kaynak izi",
    delta: { ops: [{ insert: TEXT }] },
    createdAt: "2026-12-01T10:00:00.000Z",
    updatedAt: "2026-12-01T10:00:00.000Z",
    origin: "created",
    language: "tr",
    attribution,
  };
  const profile = join(configHome, identifier!);
  mkdirSync(profile, { recursive: true });
  writeFileSync(join(profile, "workspace.json"), JSON.stringify(validateWorkspace({ version: 1, activeId: doc.id, documents: [doc] })));
}

const script = <T>(driver: WebDriver, code: string, ...args: unknown[]) => pageScript<T>(driver, code, ...args);

/** The page's highlights: each name with the text of its ranges. */
const highlights = (driver: WebDriver) =>
  script<[string, string[]][]>(
    driver,
    "return [...CSS.highlights].filter(([name]) => name.startsWith('penwise-model-')).map(([name, h]) => [name, [...h].map((r) => r.toString())]).sort()",
  );

interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** The window box of `word` (its first occurrence in the editor), in whole pixels inside it. */
async function boxOf(driver: WebDriver, word: string): Promise<Box> {
  const box = await script<number[] | null>(driver, WORD_BOX, word);
  assert.ok(box, `the word ${word} is in the editor`);
  const [left, top, right, bottom] = box;
  return { left: Math.ceil(left!), top: Math.ceil(top!), right: Math.floor(right!), bottom: Math.floor(bottom!) };
}

/** The window point in the middle of `word` (its first occurrence in the editor). */
async function pointOf(driver: WebDriver, word: string): Promise<{ x: number; y: number }> {
  const box = await boxOf(driver, word);
  return { x: Math.round((box.left + box.right) / 2), y: Math.round((box.top + box.bottom) / 2) };
}

/**
 * The pixels of `box` in a screenshot of the window, kept as `name`: a digest of them and their
 * most common colour (the ground under the glyphs).
 */
async function boxPixels(driver: WebDriver, name: string, box: Box): Promise<{ digest: string; ground: string }> {
  const file = join(out!, name);
  writeFileSync(file, await driver.takeScreenshot(), "base64");
  const code = `import sys, hashlib, collections
from PIL import Image
shot = Image.open(sys.argv[1]).convert("RGB").crop(tuple(int(n) for n in sys.argv[2:6]))
ground = collections.Counter(shot.getdata()).most_common(1)[0][0]
print(hashlib.sha256(shot.tobytes()).hexdigest(), "#%02x%02x%02x" % ground)`;
  const args = [file, box.left, box.top, box.right, box.bottom].map(String);
  const [digest, ground] = execFileSync("/usr/bin/python3", ["-c", code, ...args], { encoding: "utf8" }).trim().split(" ");
  return { digest: digest!, ground: ground! };
}

/** Rests the pointer on the middle of `word` (its first occurrence in the editor). */
async function hoverWord(driver: WebDriver, word: string): Promise<void> {
  const point = await pointOf(driver, word);
  await driver.actions().move({ x: point.x - 40, y: point.y, origin: Origin.VIEWPORT }).perform();
  await driver.actions().move({ x: point.x, y: point.y, origin: Origin.VIEWPORT }).perform();
  await driver.wait(
    async () => (await script<string | null>(driver, 'const t = document.getElementById("word-toolbar"); return t && !t.hidden ? t.querySelector(".word-toolbar-target").textContent : null')) === `Kelime: ${word}`,
    10_000,
    `the toolbar over ${word}`,
  );
}

const toolbarButtons = (driver: WebDriver) =>
  script<string[]>(driver, 'return [...document.querySelectorAll("#word-toolbar button")].map((b) => b.textContent)');

test("AI text is coloured per model, named in the legend and the source panel, and its word toolbar reverts it and looks words up", async () => {
  writeWorkspace();
  session = await openSession(program!, { XDG_CONFIG_HOME: configHome });
  const driver = session.driver;
  await driver.wait(async () => (await script<boolean>(driver, 'return !document.body.classList.contains("is-loading")')) === true, 20_000);

  await driver.wait(async () => (await highlights(driver)).length === 2, 10_000, "the two models' highlights");
  assert.deepEqual(await highlights(driver), [
    ["penwise-model-0", [FIRST]],
    ["penwise-model-1", [SECOND]],
  ]);
  const rules = await script<string>(driver, 'return document.getElementById("attribution-highlight-style").textContent');
  assert.match(rules, /::highlight\(penwise-model-0\) \{ color: #7451b8; \}/);
  assert.match(rules, /::highlight\(penwise-model-1\) \{ color: #2178a0; \}/);
  assert.equal(
    await script<string>(driver, 'return document.getElementById("document-source-legend").textContent'),
    "Morvane ile oluşturuldu · AI katkısı (Birinci Model, İkinci Model)",
  );

  // The source panel opens from the badge.
  await (await driver.findElement({ id: "source-info" })).click();
  const panel = await script<{ hidden: boolean; status: string; entries: string[]; presentation: string }>(
    driver,
    `const panel = document.getElementById("source-explanation");
     return { hidden: panel.hidden, status: panel.querySelector(".source-panel-status").textContent,
              entries: [...panel.querySelectorAll(".source-legend-entry")].map((e) => e.textContent),
              presentation: document.getElementById("source-presentation").value };`,
  );
  assert.deepEqual(panel, {
    hidden: false,
    status: "AI izi: 2 model · Siyah: düzenlenen / izlenmeyen metin",
    entries: ["Birinci Model", "İkinci Model"],
    presentation: "color",
  });
  await driver.actions().sendKeys("\uE00C").perform();
  await driver.wait(async () => script<boolean>(driver, 'return document.getElementById("source-explanation").hidden'), 5_000);

  // The toolbar over an AI word shows its contribution; over the user's own word, the lookup only.
  await hoverWord(driver, "cümleyi");
  assert.equal(await script<string>(driver, 'return document.querySelector("#word-toolbar .word-toolbar-model").textContent'), "AI katkısının tamamı · Birinci Model");
  assert.deepEqual(await toolbarButtons(driver), ["Ara", "↻ Yenile", "↶ Geri al", "Kaynakça"]);
  writeFileSync(join(out!, "provenance.png"), await driver.takeScreenshot(), "base64");

  // Reverting through the toolbar removes the first model's text in one undo step; its colour goes.
  await (await driver.findElement({ xpath: '//*[@id="word-toolbar"]//button[text()="↶ Geri al"]' })).click();
  await driver.wait(async () => (await highlights(driver)).length === 1, 10_000, "one model's highlight left");
  assert.deepEqual(await highlights(driver), [["penwise-model-1", [SECOND]]]);
  assert.deepEqual(await script<string[]>(driver, 'return [...document.querySelectorAll(".ql-editor p")].map((p) => p.textContent)'), [OWN, "", SECOND]);
  assert.equal(
    await script<string>(driver, 'return document.getElementById("message-text").textContent'),
    "Bu katkının AI bölümleri kaldırıldı. Kendi düzeltmelerin korundu. Ctrl+Z ile geri getirebilirsin.",
  );
  assert.equal(
    await script<string>(driver, 'return document.getElementById("document-source-legend").textContent'),
    "Morvane ile oluşturuldu · AI katkısı (İkinci Model)",
  );

  await hoverWord(driver, "paragrafı");
  assert.deepEqual(await toolbarButtons(driver), ["Ara"]);
  await (await driver.findElement({ css: "#word-toolbar button" })).click();
  const reference = await script<{ hidden: boolean; query: string; help: boolean }>(
    driver,
    `return { hidden: document.getElementById("reference-panel").hidden, query: document.getElementById("reference-query").value,
              help: document.getElementById("help-panel").hidden };`,
  );
  assert.deepEqual(reference, { hidden: false, query: "paragrafı", help: true });
  writeFileSync(join(out!, "provenance-lookup.png"), await driver.takeScreenshot(), "base64");
});

const FIND_MARK = "#ffd45c";
const DECLARATION_MARK = "#bcd5e8";

test("a right-click on a selection offers the declaration, with the selected text marked, whose dialog records the text as declared; without a selection it offers nothing", async () => {
  const driver = session!.driver;
  const contextButton = () =>
    script<{ x: number; y: number } | null>(
      driver,
      'const b = document.getElementById("ai-declaration-context"); if (b.hidden) return null; const r = b.getBoundingClientRect(); return { x: r.left, y: r.top };',
    );
  const box = await boxOf(driver, "yazdım");
  const unselected = await boxPixels(driver, "declaration-unselected.png", box);
  const point = await pointOf(driver, "yazdım");
  await driver.actions().move({ x: point.x, y: point.y, origin: Origin.VIEWPORT }).doubleClick().perform();
  await driver.wait(async () => (await script<string>(driver, "return document.getSelection().toString()")) === "yazdım", 5_000, "the word selected");

  await driver.actions().move({ x: point.x, y: point.y, origin: Origin.VIEWPORT }).contextClick().perform();
  await driver.wait(async () => (await contextButton()) !== null, 5_000, "the context button shown");
  assert.deepEqual(await contextButton(), { x: point.x, y: point.y }, "at the pointer");
  assert.equal(await script<string>(driver, "return document.activeElement.id"), "ai-declaration-context");
  assert.equal(await script<boolean>(driver, 'return document.getElementById("word-toolbar").hidden'), true);
  // The focus on the button took the page's selection along: the word is still seen marked.
  const marked = await boxPixels(driver, "declaration-context.png", box);
  assert.notEqual(marked.digest, unselected.digest);
  assert.equal(marked.ground, DECLARATION_MARK);

  await (await driver.findElement({ id: "ai-declaration-context" })).click();
  await driver.wait(async () => script<boolean>(driver, 'return document.getElementById("ai-declaration-dialog").open'), 5_000, "the dialog open");
  assert.equal(await script<string>(driver, 'return document.getElementById("ai-declaration-title").textContent'), "AI katkısı olarak işaretle");
  await fillField(driver, "ai-declaration-model", "Kendi aracım");
  await (await driver.findElement({ css: '#ai-declaration-form button[type="submit"]' })).click();

  // The stored workspace holds the declaration over the selected word.
  const stored = join(configHome, identifier!, "workspace.json");
  const declared = () => {
    const workspace = validateWorkspace(JSON.parse(readFileSync(stored, "utf8")));
    return workspace.documents[0]!.attribution!.contributions.filter((contribution) => contribution.kind === "declared");
  };
  await driver.wait(async () => declared().length === 1, 10_000, "the declaration stored");
  assert.deepEqual(
    declared().map(({ model, modelAlias, text }) => ({ model, modelAlias, text })),
    [{ model: "user declared:Kendi aracım", modelAlias: "Kendi aracım", text: "yazdım" }],
  );
  assert.equal(
    await script<string>(driver, 'return document.getElementById("document-source-legend").textContent'),
    "Morvane ile oluşturuldu · AI katkısı (İkinci Model, Kendi aracım (beyan))",
  );

  // A click leaves only a caret: a right-click then brings the default menu, not the button.
  const other = await pointOf(driver, "paragrafı");
  await driver.actions().move({ x: other.x, y: other.y, origin: Origin.VIEWPORT }).click().perform();
  await driver.wait(async () => (await script<string>(driver, "return document.getSelection().toString()")) === "", 5_000, "no selection");
  await driver.actions().move({ x: other.x, y: other.y, origin: Origin.VIEWPORT }).contextClick().perform();
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await contextButton(), null);
  await driver.actions().sendKeys("\uE00C").perform();
});

test("the find bar marks its match over the AI colours while the focus stays in the query, until the bar closes", async () => {
  const driver = session!.driver;
  const focused = () => script<string>(driver, "return document.activeElement.id");
  await (await driver.findElement({ id: "find-toggle" })).click();
  await driver.wait(async () => (await focused()) === "find-query", 5_000, "the find bar open");
  // The bar's opening moves the text: its place is read once the page has drawn the bar.
  await driver.executeAsyncScript("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done()));");
  const box = await boxOf(driver, "ekledi");
  const unmarked = await boxPixels(driver, "find-unmarked.png", box);

  await driver.actions().sendKeys("ekledi").perform();
  await driver.wait(
    async () => (await script<string>(driver, 'return document.getElementById("find-query").value + " " + document.getElementById("find-count").textContent')) === "ekledi 1 / 1",
    5_000,
    "the match counted",
  );
  // The mark is painted with the next frame after the count.
  let marked = unmarked;
  await driver.wait(
    async () => (marked = await boxPixels(driver, "find-marked.png", box)).ground === FIND_MARK,
    5_000,
    "the match marked",
  );
  assert.notEqual(marked.digest, unmarked.digest);
  assert.deepEqual({ ground: marked.ground, focus: await focused() }, { ground: FIND_MARK, focus: "find-query" });

  // The mark keeps its own ground over every presentation of the AI text.
  const presentations: [string, RegExp][] = [
    ["gray", /\{ color: #([0-9a-f]{2})\1\1; \}/],
    ["footnote", /text-decoration/],
    ["color", /\{ color: #2178a0; \}/],
  ];
  for (const [presentation, rule] of presentations) {
    await script(
      driver,
      'const s = document.getElementById("source-presentation"); s.value = arguments[0]; s.dispatchEvent(new Event("change"));',
      presentation,
    );
    await driver.wait(
      async () => rule.test(await script<string>(driver, 'return document.getElementById("attribution-highlight-style").textContent')),
      5_000,
      `the ${presentation} presentation drawn`,
    );
    assert.equal((await boxPixels(driver, `find-marked-${presentation}.png`, box)).ground, FIND_MARK, presentation);
  }

  await driver.actions().sendKeys("\uE00C").perform();
  await driver.wait(async () => script<boolean>(driver, 'return document.getElementById("find-bar").hidden'), 5_000, "the find bar closed");
  const closed = await boxPixels(driver, "find-closed.png", await boxOf(driver, "ekledi"));
  assert.notEqual(closed.ground, FIND_MARK);
});

test("a declaration dialog closed without a declaration gives the keys back to the text's selection", async () => {
  const driver = session!.driver;
  const paragraph = () => script<string>(driver, 'return document.querySelector(".ql-editor p").textContent');
  const ways: [string, string, () => Promise<void>][] = [
    ["Escape", "paragrafı", async () => void execFileSync("xdotool", ["key", "Escape"])],
    ["Vazgeç", "ben", async () => (await driver.findElement({ id: "ai-declaration-cancel" })).click()],
  ];
  for (const [way, word, cancel] of ways) {
    const before = await paragraph();
    const point = await pointOf(driver, word);
    await driver.actions().move({ x: point.x, y: point.y, origin: Origin.VIEWPORT }).doubleClick().perform();
    await driver.wait(async () => (await script<string>(driver, "return document.getSelection().toString()")) === word, 5_000, `${way}: the word selected`);
    await driver.actions().move({ x: point.x, y: point.y, origin: Origin.VIEWPORT }).contextClick().perform();
    await driver.wait(async () => script<boolean>(driver, 'return !document.getElementById("ai-declaration-context").hidden'), 5_000, `${way}: the button shown`);
    await (await driver.findElement({ id: "ai-declaration-context" })).click();
    await driver.wait(async () => script<boolean>(driver, 'return document.getElementById("ai-declaration-dialog").open'), 5_000, `${way}: the dialog open`);
    await cancel();
    await driver.wait(async () => !(await script<boolean>(driver, 'return document.getElementById("ai-declaration-dialog").open')), 5_000, `${way}: the dialog closed`);
    execFileSync("xdotool", ["type", "--delay", "20", "kq"]);
    const expected = before.replace(word, "kq");
    await driver.wait(async () => (await paragraph()) === expected, 10_000).catch(async () => {
      assert.fail(`${way}: the text reads "${await paragraph()}", the focus on "${await script<string>(driver, "return document.activeElement.id || document.activeElement.className")}"`);
    });
  }
});

test("the declaration's mark goes once the keys are back in the text, however they got there", async () => {
  const driver = session!.driver;
  const focused = () => script<string>(driver, "return document.activeElement.id || document.activeElement.className");
  const word = "yazdım";
  const point = await pointOf(driver, word);
  await driver.actions().move({ x: point.x, y: point.y, origin: Origin.VIEWPORT }).doubleClick().perform();
  await driver.wait(async () => (await script<string>(driver, "return document.getSelection().toString()")) === word, 5_000, "the word selected");
  await driver.actions().move({ x: point.x, y: point.y, origin: Origin.VIEWPORT }).contextClick().perform();
  await driver.wait(async () => (await focused()) === "ai-declaration-context", 5_000, "the context button focused");
  assert.equal((await boxPixels(driver, "declaration-before-keys.png", await boxOf(driver, word))).ground, DECLARATION_MARK);

  // With the keys alone, neither the pointer nor Escape: on to the title, whose Enter hands the
  // keys to the text, where the selection comes back and an arrow leaves the caret after it.
  while ((await focused()) !== "document-title") {
    await script(driver, "window.focusedBefore = document.activeElement");
    execFileSync("xdotool", ["key", "Tab"]);
    await driver.wait(() => script<boolean>(driver, "return document.activeElement !== window.focusedBefore"), 5_000, "the focus moved on");
  }
  execFileSync("xdotool", ["key", "Return"]);
  await driver.wait(async () => (await focused()) === "ql-editor", 5_000, "the keys back in the text");
  execFileSync("xdotool", ["key", "Right"]);
  await driver.wait(async () => script<boolean>(driver, "return document.getSelection().isCollapsed"), 5_000, "a caret in the text");

  const left = await script<{ marks: string[]; button: boolean }>(
    driver,
    'return { marks: [...CSS.highlights.keys()].filter((name) => !name.startsWith("penwise-model-")), button: !document.getElementById("ai-declaration-context").hidden };',
  );
  assert.deepEqual(left, { marks: [], button: false });
  assert.notEqual((await boxPixels(driver, "declaration-after-keys.png", await boxOf(driver, word))).ground, DECLARATION_MARK);
});
