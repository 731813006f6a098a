// The window at every size a writer may give it, from the smallest (800 × 600) to the opening size,
// with the AI panel closed and open, the find bar open and a message shown: no two controls of the
// title bar, the section tabs, the format bar, the sidebar, the find and message bars, the AI panel
// and the status bar overlap, no label is cut or broken inside a word, and every control of the AI
// panel can be scrolled to. The word toolbar's bibliography stays inside the writing area, and the
// editor's floating tools go when the writer switches to the news section or the layout under them
// moves. A short document and the welcome document show no scrollbar at any size, the paper under
// short text is the editor's, and note marks take their own room in the line. Screenshots of every
// size go to PENWISE_E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { Key, Origin, type WebDriver } from "selenium-webdriver";

import { fillField, openSession, type Session } from "./driver.ts";
import { WORD_BOX, windowCalls } from "./window-calls.ts";
import { emptyAttribution, recordContribution, type GeneratedContribution } from "../../web/src/model/attribution/index.ts";
import { validateWorkspace, type Document } from "../../web/src/model/document-codec.ts";
import { WELCOME_TEXT, WELCOME_TITLE } from "../../web/src/renderer/welcome-document.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
const identifier = process.env["PENWISE_APP_IDENTIFIER"];
assert.ok(program && out && identifier, "PENWISE_E2E_PROGRAM, PENWISE_E2E_OUT and PENWISE_APP_IDENTIFIER must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

const SIZES = [
  [800, 600],
  [900, 700],
  [1100, 800],
  [1250, 900],
  [1440, 960],
] as const;

const OWN = "Sahil yolu bu yaz yayalara açıldı; kent, arabaların yerine yürüyenleri ve bisikletlileri koyuyor.";
const AI_TEXT =
  "Belediye, yolun iki yanına gölgelik ağaçlar dikecek ve akşam saatlerinde ışıklandırmayı artıracak; esnaf ise kaldırımlara taşan masaların yaya akışını kesmemesi için yeni bir düzen üzerinde anlaşmış durumda.";
const TEXT = `${OWN}\n${AI_TEXT}\n${OWN}\n`;
const TITLE = "Sahil yolu";

// Three short lines, which fit the page at every size; the model's words end inside the second,
// before the writer's own.
const SHORT_AI = "Hava güzeldi";
const SHORT_TEXT = `Kıyıda yürüdük.\n${SHORT_AI} ama serindi.\nEve döndük.\n`;
const SHORT_TITLE = "Kısa not";

const configHome = mkdtempSync(join(tmpdir(), "penwise-window-sizes-"));
let session: Session | undefined;
let driver: WebDriver;
const { script, command, text, click, shown } = windowCalls(() => driver);

function writeWorkspace(): void {
  const contribution: GeneratedContribution = {
    id: "sahil",
    model: "gpt-sahil",
    modelAlias: "Kıyı Modeli",
    provider: "openai",
    createdAt: "2026-12-01T10:00:00Z",
    text: AI_TEXT,
    request: { requestId: "r-sahil", connectionId: "c-1", mode: "direct", operation: "rewrite", instruction: "", text: "önceki metin", modelId: "gpt-sahil" },
  };
  const doc: Document = {
    id: "5f0c2d4e-8a7b-4c1d-9e2f-3a4b5c6d7e8f",
    title: TITLE,
    delta: { ops: [{ insert: TEXT }] },
    createdAt: "2026-12-01T10:00:00.000Z",
    updatedAt: "2026-12-01T10:00:00.000Z",
    origin: "created",
    language: "tr",
    attribution: recordContribution(emptyAttribution(), contribution, TEXT.indexOf(AI_TEXT), AI_TEXT),
  };
  const short: Document = {
    ...doc,
    id: "6a1d3e5f-9b8c-4d2e-8f3a-4b5c6d7e8f90",
    title: SHORT_TITLE,
    delta: { ops: [{ insert: SHORT_TEXT }] },
    attribution: {
      ...recordContribution(emptyAttribution(), { ...contribution, text: SHORT_AI }, SHORT_TEXT.indexOf(SHORT_AI), SHORT_AI),
      presentation: "footnote",
    },
  };
  const welcome: Document = { ...doc, id: "7b2e4f6a-0c9d-4e3f-a04b-5c6d7e8f9a01", title: WELCOME_TITLE, delta: { ops: [{ insert: WELCOME_TEXT }] } };
  delete welcome.attribution;
  const profile = join(configHome, identifier!);
  mkdirSync(profile, { recursive: true });
  writeFileSync(join(profile, "workspace.json"), JSON.stringify(validateWorkspace({ version: 1, activeId: doc.id, documents: [doc, short, welcome] })));
}

async function screenshot(name: string): Promise<void> {
  writeFileSync(join(out!, name), Buffer.from(await driver.takeScreenshot(), "base64"));
}

/** The window's own rows above the page (its menu bar). */
let chrome = 0;

/** Gives the window this inner size: the page's, below the menu bar. */
async function resize(width: number, height: number): Promise<void> {
  await driver.manage().window().setRect({ width, height: height + chrome });
  let inner = "";
  await driver.wait(
    async () => (inner = (await script<number[]>("return [innerWidth, innerHeight]")).join()) === `${width},${height}`,
    5_000,
    `the window at ${width} × ${height}`,
  ).catch((error: unknown) => {
    throw new Error(`${String(error)}; inner size ${inner}`);
  });
  // Two frames: the layout of the new size, then whatever it moved.
  await driver.executeAsyncScript("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));");
}

interface Finding {
  kind: "overlap" | "spill" | "covered" | "overflow" | "broken" | "cut" | "unreachable" | "window";
  what: string;
}

/**
 * Everything wrong with the window's layout as it stands: every visible control and label of the
 * window's bars, the sidebar and the AI panel (the part of it that its scrolling boxes show) is
 * compared with every other; a label's text must fit its box, no word may be broken across lines
 * or cut by a box that does not scroll, and every control of the AI panel must lie within what
 * scrolling the panel shows.
 */
const LAYOUT_FINDINGS = `
  const REGIONS = [".titlebar", "#desktop-sections", "#format-bar", ".sidebar", "#find-bar", "#message-bar", "#ai-panel", ".status-bar"];
  const CONTROLS = "button, select, input, textarea, summary, [role=tab], label, h2, h3, p, .info-tip, .wordmark, .window-document, .language-caption, .find-count, .message-text, #word-count, #character-count, .status-separator, .save-status, .document-count, .sidebar-title, .help-label, .profile-label, .profile-detail, .local-title, .local-detail";
  const findings = [];
  const name = (node) => node.id ? "#" + node.id : node.tagName.toLowerCase() + (node.className && typeof node.className === "string" ? "." + node.className.trim().split(/\\s+/).join(".") : "") + (node.textContent.trim() ? " “" + node.textContent.trim().slice(0, 30) + "”" : "");
  const shown = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility === "visible" && !node.closest(".visually-hidden, .document-list");
  // The part of a box that its clipping ancestors let through; a scrolling box clips what it scrolls.
  const clipOf = (node) => {
    const box = node.getBoundingClientRect();
    let clip = { left: box.left, top: box.top, right: box.right, bottom: box.bottom };
    for (let up = node.parentElement; up; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const r = up.getBoundingClientRect();
      clip = { left: Math.max(clip.left, r.left + up.clientLeft), top: Math.max(clip.top, r.top + up.clientTop), right: Math.min(clip.right, r.left + up.clientLeft + up.clientWidth), bottom: Math.min(clip.bottom, r.top + up.clientTop + up.clientHeight) };
    }
    clip.right = Math.min(clip.right, innerWidth);
    clip.bottom = Math.min(clip.bottom, innerHeight);
    return clip;
  };
  const area = (clip) => Math.max(0, clip.right - clip.left) * Math.max(0, clip.bottom - clip.top);
  // Whether a word is whole where it stands, or cut only by a box that scrolls to it.
  const scrolledTo = (node, word) => {
    for (let up = node; up; up = up.parentElement) {
      const style = getComputedStyle(up);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const r = up.getBoundingClientRect();
      const inside = word.left >= r.left - 1 && word.right <= r.right + 1 && word.top >= r.top - 1 && word.bottom <= r.bottom + 1;
      if (inside) continue;
      const scrolls = (style.overflowX === "auto" || style.overflowX === "scroll") && up.scrollWidth > up.clientWidth
        || (style.overflowY === "auto" || style.overflowY === "scroll") && up.scrollHeight > up.clientHeight;
      return scrolls;
    }
    return true;
  };

  const items = [];
  for (const region of REGIONS.map((selector) => document.querySelector(selector)).filter((node) => node && shown(node))) {
    for (const node of region.querySelectorAll(CONTROLS)) {
      if (!shown(node)) continue;
      const clip = clipOf(node);
      if (area(clip) < 1) continue;
      items.push({ node, clip });
      const bounds = region.getBoundingClientRect();
      if (clip.left < bounds.left - 1 || clip.right > bounds.right + 1 || clip.top < bounds.top - 1 || clip.bottom > bounds.bottom + 1) {
        findings.push({ kind: "spill", what: name(node) + " out of " + name(region).slice(0, 30) });
      }
    }
  }

  for (let i = 0; i < items.length; i++) {
    for (let j = i + 1; j < items.length; j++) {
      const a = items[i], b = items[j];
      if (a.node.contains(b.node) || b.node.contains(a.node)) continue;
      const width = Math.min(a.clip.right, b.clip.right) - Math.max(a.clip.left, b.clip.left);
      const height = Math.min(a.clip.bottom, b.clip.bottom) - Math.max(a.clip.top, b.clip.top);
      if (width > 1 && height > 1) findings.push({ kind: "overlap", what: name(a.node) + " × " + name(b.node) + " " + Math.round(width) + "×" + Math.round(height) });
    }
  }

  for (const { node, clip } of items) {
    // A control takes a click at the middle of what is shown of it.
    if (node.matches("button, select, input, textarea, summary, [role=tab]")) {
      const hit = document.elementFromPoint((clip.left + clip.right) / 2, (clip.top + clip.bottom) / 2);
      if (!hit || !(node.contains(hit) || hit.control === node || hit.contains(node) && hit.tagName === "LABEL")) findings.push({ kind: "covered", what: name(node) + " under " + (hit ? name(hit).slice(0, 40) : "nothing") });
    }
    const style = getComputedStyle(node);
    const boxed = style.display !== "inline" && !["INPUT", "SELECT", "TEXTAREA"].includes(node.tagName);
    if (boxed && (node.scrollWidth > node.clientWidth + 1 || style.overflowY !== "visible" && node.scrollHeight > node.clientHeight + 1)) {
      findings.push({ kind: "overflow", what: name(node) + " " + node.scrollWidth + ">" + node.clientWidth });
    }
    if (node.tagName === "SELECT") {
      // The shown choice in full: the same select holding only it, at its own width.
      const alone = node.cloneNode(false);
      alone.removeAttribute("id");
      alone.style.cssText = "position: absolute; width: auto; visibility: hidden";
      const chosen = node.selectedOptions[0];
      if (chosen) alone.append(chosen.cloneNode(true));
      node.after(alone);
      const natural = alone.getBoundingClientRect().width;
      alone.remove();
      if (natural > node.getBoundingClientRect().width + 1) findings.push({ kind: "cut", what: name(node) + " shows " + Math.round(natural) + " in " + Math.round(node.getBoundingClientRect().width) });
      continue;
    }
    if (node.tagName === "TEXTAREA") continue;
    if (node.tagName === "INPUT" && node.type !== "search" && node.type !== "text") continue;
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let textNode = walker.nextNode(); textNode; textNode = walker.nextNode()) {
      if (textNode.parentElement.closest(".visually-hidden") || !shown(textNode.parentElement)) continue;
      for (const match of textNode.data.matchAll(/\\S+/g)) {
        const range = document.createRange();
        range.setStart(textNode, match.index);
        range.setEnd(textNode, match.index + match[0].length);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        if (lines.size > 1) findings.push({ kind: "broken", what: name(node) + " “" + match[0] + "”" });
        const word = range.getBoundingClientRect();
        if (word.width > 0 && !scrolledTo(textNode.parentElement, word)) findings.push({ kind: "cut", what: name(node) + " “" + match[0] + "”" });
      }
    }
  }

  const panel = document.getElementById("ai-panel");
  if (panel && shown(panel)) {
    const top = panel.getBoundingClientRect().top + panel.clientTop - panel.scrollTop;
    if (panel.scrollWidth > panel.clientWidth) findings.push({ kind: "unreachable", what: "#ai-panel scrolls sideways " + panel.scrollWidth + ">" + panel.clientWidth });
    for (const node of panel.querySelectorAll("button, select, input, textarea, summary")) {
      if (!shown(node)) continue;
      const box = node.getBoundingClientRect();
      const squashed = box.height < 10 || box.width < 10;
      if (squashed || box.bottom - top > panel.scrollHeight + 1 || box.top < top - 1) findings.push({ kind: "unreachable", what: name(node) + " " + Math.round(box.width) + "×" + Math.round(box.height) });
    }
  }

  const root = document.documentElement;
  if (root.scrollWidth > innerWidth || document.body.scrollHeight > innerHeight || scrollX !== 0 || scrollY !== 0) {
    findings.push({ kind: "window", what: root.scrollWidth + "×" + document.body.scrollHeight + " at " + scrollX + "," + scrollY });
  }
  return findings;`;

const findings = () => script<Finding[]>(LAYOUT_FINDINGS);

/** Scrolls the AI panel to its end, answers whether its last control then stands whole in view, and scrolls back. */
const panelEndInView = () =>
  script<boolean>(`
    const panel = document.getElementById("ai-panel");
    panel.style.scrollBehavior = "auto";
    panel.scrollTop = panel.scrollHeight;
    const view = panel.getBoundingClientRect();
    const last = document.getElementById("ai-generate").getBoundingClientRect();
    const whole = last.top >= view.top && last.bottom <= view.bottom;
    panel.scrollTop = 0;
    return whole;`);

before(async () => {
  writeWorkspace();
  session = await openSession(program!, { XDG_CONFIG_HOME: configHome, PENWISE_E2E_AI: "1", PENWISE_E2E_NEWS: "1" });
  driver = session.driver;
  await driver.wait(async () => (await script<boolean>('return !document.body.classList.contains("is-loading")')) === true, 20_000);
  chrome = (await driver.manage().window().getRect()).height - (await script<number>("return innerHeight"));
  assert.ok(chrome >= 0 && chrome < 60, `menu bar of ${chrome} px`);
});

after(async () => {
  await session?.close();
  rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
});

/** Adds the fake provider's connection through the settings dialog and shows its catalogue. */
async function connectProvider(): Promise<void> {
  const world = await command<{ providerBaseUrl: string }>("e2e_ai_world");
  await click("profile-toggle");
  await driver.wait(async () => (await script<boolean>('return document.getElementById("settings-dialog").open')) === true, 10_000);
  await click("connection-new");
  await script('const select = document.getElementById("connection-provider"); select.value = "custom"; select.dispatchEvent(new Event("change"));');
  await fillField(driver, "connection-name", "Kıyı sağlayıcısı");
  await fillField(driver, "connection-url", world.providerBaseUrl);
  await fillField(driver, "connection-key", "sk-e2e-window-sizes");
  await script('document.getElementById("connection-form").requestSubmit()');
  await driver.wait(async () => (await text("settings-feedback")).startsWith("Bağlantı kaydedildi."), 10_000, "the connection saved");
  await click("settings-close");
}

test("at every size, with the AI panel closed and open, the find bar and a message: nothing overlaps, nothing is cut", async () => {
  // A signed-in start shows the news first.
  await driver.wait(async () => !(await script<boolean>('return document.getElementById("heraldo").hidden')), 10_000, "the news section");
  await click("penwise-tab");
  await connectProvider();

  await click("find-toggle");
  await fillField(driver, "find-query", "yayalara");
  await fillField(driver, "replace-query", "yürüyenlere");
  await driver.wait(async () => !(await script<boolean>('return document.getElementById("replace-all").disabled')), 5_000, "replace-all enabled");
  await click("replace-all");
  await driver.wait(async () => !(await script<boolean>('return document.getElementById("message-bar").hidden')), 5_000, "the message");
  assert.match(await text("message-text"), /eşleşme değiştirildi/);

  const failures: string[] = [];
  for (const withPanel of [false, true]) {
    if (withPanel) {
      await click("ai-toggle");
      await driver.wait(async () => /^Katalogda \d+ uygun model$/.test(await text("ai-catalog-status")), 20_000, "the catalogue");
      await script('const select = document.getElementById("ai-operation"); select.value = "support"; select.dispatchEvent(new Event("change"));');
    }
    for (const [width, height] of SIZES) {
      await resize(width, height);
      const found = await findings();
      if (withPanel && !(await panelEndInView())) found.push({ kind: "unreachable", what: "#ai-generate after scrolling the panel to its end" });
      for (const finding of found) failures.push(`${width}×${height}${withPanel ? " AI" : ""}: ${finding.kind} ${finding.what}`);
      await screenshot(`window-${width}x${height}${withPanel ? "-ai" : ""}.png`);
    }
  }
  assert.deepEqual(failures, []);
});

test("a picker of the scrolling format bar opens its whole list under its label", async () => {
  await resize(800, 600);
  // The bar scrolled on a little, as a writer does to reach its last tools.
  const label = await script<{ x: number; y: number }>(`
    const tools = document.querySelector(".format-tools");
    const label = document.querySelector("#toolbar .ql-header .ql-picker-label");
    tools.scrollLeft = 40;
    const r = label.getBoundingClientRect();
    return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`);
  await driver.actions().move({ x: label.x, y: label.y, origin: Origin.VIEWPORT }).click().perform();
  const list = await script<{ label: number[]; list: number[]; reached: boolean[] }>(`
    const box = (node) => { const r = node.getBoundingClientRect(); return [r.left, r.bottom, r.width, r.height].map(Math.round); };
    const picker = document.querySelector("#toolbar .ql-header");
    const items = [...picker.querySelectorAll(".ql-picker-item")];
    return {
      label: box(picker.querySelector(".ql-picker-label")),
      list: box(picker.querySelector(".ql-picker-options")),
      // Each item is what the window shows at its middle.
      reached: items.map((item) => { const r = item.getBoundingClientRect(); return item.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)); }),
    };`);
  await screenshot("window-800x600-ai-picker.png");
  await driver.actions().sendKeys(Key.ESCAPE).perform();
  assert.deepEqual(list.reached, [true, true, true, true], JSON.stringify(list));
  assert.ok(Math.abs(list.list[0]! - list.label[0]!) <= 1 && list.list[1]! - list.list[3]! >= list.label[1]! - 2, JSON.stringify(list));
});

/** The middle of the attributed word nearest the page's right edge. */
const rightmostAiWord = () =>
  script<{ word: string; x: number; y: number }>(
    `const paragraph = [...document.querySelectorAll(".ql-editor p")].find((p) => p.textContent === arguments[0]);
     const node = paragraph.firstChild;
     let best = null;
     for (const match of node.data.matchAll(/[\\p{L}]+/gu)) {
       const range = document.createRange();
       range.setStart(node, match.index);
       range.setEnd(node, match.index + match[0].length);
       // A word at the start of a line also reports the end of the line before it.
       const box = [...range.getClientRects()].find((rect) => rect.width > 1);
       if (box !== undefined && (best === null || box.right > best.right)) best = { word: match[0], right: box.right, x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
     }
     return best;`,
    AI_TEXT,
  );

async function hover(x: number, y: number): Promise<void> {
  await driver.actions().move({ x: x - 30, y, origin: Origin.VIEWPORT }).perform();
  await driver.actions().move({ x, y, origin: Origin.VIEWPORT }).perform();
}

test("the word toolbar's bibliography stays inside the writing area beside the AI panel", async () => {
  for (const [width, height] of [
    [1100, 800],
    [1440, 960],
  ] as const) {
    await resize(width, height);
    await script('document.getElementById("page-scroll").scrollTo({ top: 0, behavior: "instant" })');
    await driver.sleep(300);
    const target = await rightmostAiWord();
    await hover(target.x, target.y);
    await driver.wait(
      async () => (await script<string>('const t = document.getElementById("word-toolbar"); return t.hidden ? "" : t.querySelector(".word-toolbar-target").textContent')) === `Kelime: ${target.word}`,
      10_000,
      `the toolbar over ${target.word}`,
    );
    await (await driver.findElement({ xpath: '//*[@id="word-toolbar"]//button[text()="Kaynakça"]' })).click();
    // Longer than the toolbar waits before it follows the pointer to another word or hides.
    await driver.sleep(500);
    const placed = await script<{ list: boolean; toolbar: number[]; view: number[] }>(`
      const box = (node) => { const r = node.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom].map(Math.round); };
      const toolbar = document.getElementById("word-toolbar");
      return { list: !toolbar.querySelector(".word-toolbar-sources").hidden, toolbar: box(toolbar), view: box(document.getElementById("page-scroll")) };`);
    await screenshot(`window-${width}x${height}-ai-bibliography.png`);
    assert.equal(placed.list, true);
    const [left, top, right, bottom] = placed.toolbar;
    const [viewLeft, viewTop, viewRight, viewBottom] = placed.view;
    assert.ok(
      left! >= viewLeft! + 8 && top! >= viewTop! + 8 && right! <= viewRight! - 8 && bottom! <= viewBottom! - 8,
      `${width}: toolbar ${placed.toolbar} inside the view ${placed.view}`,
    );
    await driver.actions().sendKeys(Key.ESCAPE).perform();
  }
});

test("switching to the news section leaves no editor tool on screen", async () => {
  await resize(1440, 960);
  // The reference panel, opened from the word toolbar, and the toolbar shown again for a selection.
  const target = await rightmostAiWord();
  await hover(target.x, target.y);
  await driver.wait(async () => !(await script<boolean>('return document.getElementById("word-toolbar").hidden')), 10_000, "the toolbar");
  await (await driver.findElement({ xpath: '//*[@id="word-toolbar"]//button[text()="Ara"]' })).click();
  await driver.wait(async () => !(await script<boolean>('return document.getElementById("reference-panel").hidden')), 10_000, "the reference panel");
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.HOME).keyUp(Key.CONTROL).keyDown(Key.SHIFT).keyDown(Key.CONTROL).sendKeys(Key.ARROW_RIGHT).keyUp(Key.CONTROL).keyUp(Key.SHIFT).perform();
  await driver.wait(async () => !(await script<boolean>('return document.getElementById("word-toolbar").hidden')), 10_000, "the toolbar for the selection");
  await script('document.getElementById("source-info").focus()');
  await driver.wait(async () => !(await script<boolean>('return document.getElementById("source-explanation").hidden')), 5_000, "the source panel");
  await driver.sleep(500);
  await screenshot("window-editor-tools.png");

  // The tabs' own keys switch sections; the pointer stays where it was.
  await script('document.getElementById("penwise-tab").focus()');
  await driver.actions().sendKeys(Key.ARROW_LEFT).perform();
  await driver.wait(async () => !(await script<boolean>('return document.getElementById("heraldo").hidden')), 5_000, "the news section");
  const onScreen = () =>
    script<string[]>(`
    const shown = (node) => node.getClientRects().length > 0 && getComputedStyle(node).visibility !== "hidden";
    const tools = ["word-toolbar", "ai-declaration-context", "source-explanation", "reference-panel"].filter((id) => shown(document.getElementById(id)));
    const others = [...document.body.children].filter((node) => shown(node) && !node.matches(".titlebar, #desktop-sections, #heraldo")).map((node) => node.id || node.className);
    return [...tools, ...others];`);
  // The tools go as the section changes, however long that takes on a busy machine; then the moment
  // in which one could come back, following the pointer, is waited out.
  await driver.wait(async () => (await onScreen()).length === 0, 10_000).catch(() => undefined);
  await driver.sleep(400);
  await screenshot("window-news.png");
  assert.deepEqual(await onScreen(), []);
});

test("the writing area shows its focus by its caret alone; a control reached by the keyboard is framed", async () => {
  await click("penwise-tab");
  await driver.findElement({ css: ".ql-editor" }).click();
  const editor = await script<{ focused: boolean; outline: string }>(
    'const editor = document.querySelector(".ql-editor"); return { focused: document.activeElement === editor, outline: getComputedStyle(editor).outlineStyle };',
  );
  assert.deepEqual(editor, { focused: true, outline: "none" });
  await script('document.getElementById("document-language").disabled || document.getElementById("document-language").focus()');
  await driver.actions().sendKeys(Key.TAB).perform();
  const control = await script<{ id: string; visible: boolean; outline: string }>(
    "const node = document.activeElement; return { id: node.id, visible: node.matches(':focus-visible'), outline: getComputedStyle(node).outlineStyle };",
  );
  assert.deepEqual(control, { id: "ai-toggle", visible: true, outline: "solid" });
});

/** The short document (or another of the workspace) shown, with the find bar, the message and the AI panel closed. */
async function showShortDocument(title = SHORT_TITLE, start = "Kıyıda"): Promise<void> {
  await click("penwise-tab");
  if (await shown("find-bar")) await click("find-close");
  if (await shown("message-bar")) await click("message-dismiss");
  if (await aiOpen()) await click("ai-toggle");
  await script(`[...document.querySelectorAll("#document-list .document-item")].find((item) => item.textContent.includes(arguments[0])).click()`, title);
  await driver.wait(async () => (await script<string>('return document.querySelector(".ql-editor").textContent')).startsWith(start), 10_000, `the document ${title}`);
}

const aiOpen = () => script<boolean>('return document.body.classList.contains("ai-is-open")');

const wordBox = (word: string) => script<number[]>(WORD_BOX, word);

const boxOf = (id: string) =>
  script<number[] | null>(
    "const node = document.getElementById(arguments[0]); if (node.hidden) return null; const r = node.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];",
    id,
  );

test("a document that fits shows no scrollbar at any size, with the AI panel closed and open", async () => {
  const failures: string[] = [];
  for (const [title, start, name] of [[SHORT_TITLE, "Kıyıda", "short"], [WELCOME_TITLE, "Bir düşünceyi", "welcome"]] as const) {
    await showShortDocument(title, start);
    for (const withPanel of [false, true]) {
      if (withPanel !== (await aiOpen())) await click("ai-toggle");
      for (const [width, height] of SIZES) {
        // Beside the AI panel in the smallest window the welcome text alone wraps into seven lines
        // of a column 240 px wide: more than the page's room, so it scrolls.
        if (name === "welcome" && withPanel && width === 800) continue;
        await resize(width, height);
        const [scrolled, shownHeight] = await script<number[]>('const s = document.getElementById("page-scroll"); return [s.scrollHeight, s.clientHeight];');
        if (scrolled! > shownHeight!) failures.push(`${title} ${width}×${height}${withPanel ? " AI" : ""}: ${scrolled} > ${shownHeight}`);
        await screenshot(`window-${name}-${width}x${height}${withPanel ? "-ai" : ""}.png`);
      }
    }
  }
  assert.deepEqual(failures, []);
});

test("the paper under short text is the editor's: a click there puts the caret after the text; the source line stays its own", async () => {
  await showShortDocument();
  await resize(1440, 960);
  const [left, top, right, bottom] = (await boxOf("document-source-legend"))!;
  const page = await script<number[]>('const r = document.querySelector(".page").getBoundingClientRect(); return [r.bottom];');
  // Under the source line, and between the text and it.
  const below = [Math.round((left! + right!) / 2), Math.round((bottom! + page[0]!) / 2)] as const;
  const above = [Math.round(left! + 40), Math.round(top! - 8)] as const;
  const hit = (x: number, y: number) => script<string>("const node = document.elementFromPoint(arguments[0], arguments[1]); return node.id || node.className;", x, y);
  assert.equal(await hit(left! + 2, (top! + bottom!) / 2), "document-source-legend");
  for (const [x, y] of [below, above]) {
    await click("document-title");
    await driver.actions().move({ x, y, origin: Origin.VIEWPORT }).click().perform();
    const caret = await script<{ focused: boolean; index: number | null; length: number }>(
      'const root = document.querySelector(".ql-editor"); const selection = getSelection(); const range = document.createRange(); range.selectNodeContents(root); if (selection.rangeCount > 0) range.setEnd(selection.focusNode, selection.focusOffset); return { focused: document.activeElement === root, index: selection.rangeCount > 0 ? range.toString().length : null, length: root.textContent.length };',
    );
    assert.deepEqual(caret, { focused: true, index: caret.length, length: caret.length }, `a click at ${x}, ${y}`);
  }
});

test("a note mark takes its own room in the line: it covers neither its word nor the next", async () => {
  await showShortDocument();
  await resize(1440, 960);
  await driver.wait(async () => (await script<number>('return document.querySelectorAll(".attribution-note-mark").length')) === 1, 10_000, "the note mark");
  const mark = await script<number[]>('const r = document.querySelector(".attribution-note-mark").getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom];');
  const before = await wordBox("güzeldi");
  const next = await wordBox("ama");
  await screenshot("note-mark.png");
  const overlaps = (a: number[], b: number[]) => Math.min(a[2]!, b[2]!) - Math.max(a[0]!, b[0]!) > 0.5 && Math.min(a[3]!, b[3]!) - Math.max(a[1]!, b[1]!) > 0.5;
  assert.ok(mark[2]! - mark[0]! > 4, `a mark of its own width: ${mark}`);
  assert.ok(!overlaps(mark, next) && !overlaps(mark, before), `mark ${mark}, güzeldi ${before}, ama ${next}`);
  assert.ok(mark[0]! >= before[2]! - 0.5 && mark[2]! <= next[0]!, `mark ${mark} between güzeldi ${before} and ama ${next}`);
});

test("the floating tools go, or keep their place, when the layout under them moves", async () => {
  await showShortDocument();
  /** Double-clicks `word` and answers where it is. */
  const selectWord = async (word: string) => {
    const [left, top, right, bottom] = await wordBox(word);
    const point = { x: Math.round((left! + right!) / 2), y: Math.round((top! + bottom!) / 2), origin: Origin.VIEWPORT };
    await driver.actions().move(point).doubleClick().perform();
    await driver.wait(async () => (await script<string>("return document.getSelection().toString()")) === word, 5_000, `${word} selected`);
    return point;
  };
  interface Case {
    name: string;
    size: readonly [number, number];
    tool: string;
    anchor(): Promise<number[] | null>;
    show(): Promise<void>;
    move(): Promise<unknown>;
  }
  const toolbarOverWord = {
    size: [1440, 960],
    tool: "word-toolbar",
    anchor: () => wordBox("serindi"),
    show: async () => {
      if (await aiOpen()) await click("ai-toggle");
      await selectWord("serindi");
    },
  } as const;
  const cases: Case[] = [
    { ...toolbarOverWord, name: "the word toolbar over a selected word, then the find bar opens", move: () => click("find-toggle") },
    {
      name: "the declaration button over a selected word, then the window narrows",
      size: [1440, 960],
      tool: "ai-declaration-context",
      anchor: () => wordBox("serindi"),
      show: async () => {
        const point = await selectWord("serindi");
        await driver.actions().move(point).contextClick().perform();
      },
      move: () => resize(1250, 900),
    },
    {
      name: "the source panel under its button, then the format tools scroll sideways",
      size: [800, 600],
      tool: "source-explanation",
      anchor: () => boxOf("source-info"),
      show: async () => {
        if (!(await aiOpen())) await click("ai-toggle");
        await script('document.querySelector(".format-tools").scrollLeft = 0; document.getElementById("source-info").focus()');
      },
      move: () => script('document.querySelector(".format-tools").scrollLeft = 6'),
    },
    {
      ...toolbarOverWord,
      name: "the word toolbar over a selected word, then words are typed before it",
      move: () => driver.actions().sendKeys(Key.HOME, "sonra ").perform(),
    },
  ];
  const failures: string[] = [];
  for (const { name, size, tool, anchor, show, move } of cases) {
    await resize(...size);
    await show();
    await driver.wait(async () => (await boxOf(tool)) !== null, 5_000, `${tool} shown`);
    const offset = async () => {
      const [toolBox, anchorBox] = [await boxOf(tool), await anchor()];
      return toolBox === null || anchorBox === null ? null : [toolBox[0]! - anchorBox[0]!, toolBox[1]! - anchorBox[1]!].map(Math.round);
    };
    const shownAt = await offset();
    await move();
    // Two frames: the new layout, then whatever follows it.
    await driver.executeAsyncScript("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));");
    await driver.sleep(300);
    const after = await offset();
    await screenshot(`floating-${tool}.png`);
    if (after !== null && after.join() !== shownAt!.join()) failures.push(`${name}: from ${shownAt} to ${after} off its place`);
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    if (await shown("find-bar")) await click("find-close");
  }
  assert.deepEqual(failures, []);
});
