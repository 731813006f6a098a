// The real program's page in its real window, driven through WebKitWebDriver: the test build of the
// program (PENWISE_E2E_PROGRAM) runs the program's own setup and dispatch. The page starts, its
// bridge cannot be replaced or listed, the Edit menu's undo reaches the focused field, and the
// layout is captured at the window's size and at each breakpoint into PENWISE_E2E_OUT.
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { openSession, type Session } from "./driver.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
  session = await openSession(program);
  driver = session.driver;
  mkdirSync(out, { recursive: true });
});

after(async () => {
  await session?.close();
});

async function script<T>(code: string, ...args: unknown[]): Promise<T> {
  return (await driver.executeScript(code, ...args)) as T;
}

async function screenshot(name: string): Promise<void> {
  const png = Buffer.from(await driver.takeScreenshot(), "base64");
  assert.deepEqual([...png.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
  writeFileSync(join(out!, name), png);
}

test("the page starts with its bridge installed and the print button of a printing host", async () => {
  await driver.wait(async () => (await script<string>("return document.documentElement.dataset.desktopHost || ''")) !== "", 15_000);
  const state = await script<Record<string, unknown>>(`
    const bar = document.getElementById("message-bar");
    return {
      host: document.documentElement.dataset.desktopHost,
      title: document.title,
      failed: !bar.hidden,
      printHidden: document.getElementById("print-document").hidden,
      members: Object.keys(window.penwise).sort(),
    };`);
  assert.deepEqual(state, {
    host: "webkitgtk",
    title: "İlk sayfa — Morvane",
    failed: false,
    printHidden: false,
    members: [
      "askHelp",
      "blogger",
      "cancelAI",
      "cancelHelp",
      "cancelMorvaneSignIn",
      "cancelReference",
      "checkForUpdates",
      "copyDocumentHtml",
      "copyRichText",
      "generate",
      "getModels",
      "getSettings",
      "getUpdateState",
      "installUpdate",
      "loadWorkspace",
      "lookupReference",
      "news",
      "onBeforeClose",
      "onCloseAborted",
      "onMenuAction",
      "onPrintProgress",
      "onUpdateState",
      "openDocument",
      "openPlinksPricing",
      "openReference",
      "openReferenceLicense",
      "pollMorvaneSignIn",
      "printDocument",
      "readPrimarySelection",
      "removeConnection",
      "saveConnection",
      "saveDocument",
      "saveInstagramImage",
      "saveProfile",
      "saveWorkspace",
      "setAutomaticUpdates",
      "signInMorvaneWithPassword",
      "signOutMorvane",
      "startMorvaneSignIn",
    ],
  });
});

test("window.penwise cannot be replaced, deleted, redefined or listed", async () => {
  const result = await script<Record<string, unknown>>(`
    "use strict";
    const bridge = window.penwise;
    const attempts = [
      () => { window.penwise = {}; },
      () => { delete window.penwise; },
      () => Object.defineProperty(window, "penwise", { value: {} }),
      () => { window.penwise.loadWorkspace = null; },
    ];
    const refused = attempts.map((attempt) => { try { attempt(); return false; } catch { return true; } });
    const listed = [];
    for (const key in window) if (key === "penwise") listed.push(key);
    return {
      refused,
      same: window.penwise === bridge && typeof bridge.loadWorkspace === "function",
      listed: listed.length + Object.keys(window).filter((key) => key === "penwise").length,
      frozen: Object.isFrozen(bridge),
    };`);
  assert.deepEqual(result, { refused: [true, true, true, true], same: true, listed: 0, frozen: true });
});

test("the Edit menu's undo and redo reach the focused field, and the editor's own history", async () => {
  const choose = async (label: string) => {
    const chosen = await driver.executeAsyncScript<string>(
      `const done = arguments[arguments.length - 1];
      window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: "e2e_menu_item", args: { label: arguments[0] } }))
        .then((reply) => setTimeout(() => done(reply), 100));`,
      label,
    );
    assert.equal(JSON.parse(chosen).value, true, label);
  };
  const title = () => script<string>('return document.getElementById("document-title").value');
  const before = await title();
  await script('const field = document.getElementById("document-title"); field.focus(); field.select()');
  await driver.actions().sendKeys("Deneme").perform();
  await driver.wait(async () => (await title()) === "Deneme", 5_000);
  await choose("Geri al");
  assert.equal(await title(), before);
  await choose("Yinele");
  assert.equal(await title(), "Deneme");

  const text = () => script<string>('return document.querySelector(".ql-editor").innerText');
  const original = await text();
  await driver.findElement({ css: ".ql-editor" }).click();
  await driver.actions().sendKeys("Menü").perform();
  await driver.wait(async () => (await text()) !== original, 5_000);
  await choose("Geri al");
  assert.equal(await text(), original);
  await choose("Yinele");
  assert.ok((await text()).includes("Menü"));
});

test("the layout at the window's size and at each breakpoint", async () => {
  await script('document.activeElement.blur(); document.getElementById("document-title").value = ""');
  interface Layout {
    width: number;
    height: number;
    titlebar: number;
    actionRows: number;
    actionsRight: number;
    sidebar: number;
    pageWidth: number;
    pageLeft: number;
    status: number;
    scrollWidth: number;
    bodyScroll: number;
  }
  const layout = () =>
    script<Layout>(`
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const actions = box("file-actions");
      const buttons = [...document.querySelectorAll("#file-actions > :not([hidden])")].map((node) => node.getBoundingClientRect());
      const sidebar = document.querySelector(".sidebar").getBoundingClientRect();
      const page = document.querySelector(".page").getBoundingClientRect();
      return {
        width: innerWidth,
        height: innerHeight,
        titlebar: document.querySelector(".titlebar").getBoundingClientRect().height,
        actionRows: new Set(buttons.map((rect) => Math.round(rect.top))).size,
        actionsRight: Math.round(actions.right),
        sidebar: sidebar.width,
        pageWidth: Math.round(page.width),
        pageLeft: Math.round(page.left - box("page-scroll").left),
        status: box("save-status").bottom,
        scrollWidth: document.documentElement.scrollWidth,
        bodyScroll: document.body.scrollHeight - innerHeight,
      };`);

  const full = await layout();
  assert.deepEqual([full.width, full.height], [1440, 960]);
  assert.equal(full.titlebar, 76);
  assert.equal(full.sidebar, 224);
  assert.equal(full.pageWidth, 820);
  assert.ok(full.status <= 960 && full.bodyScroll <= 0 && full.scrollWidth <= 1440, JSON.stringify(full));
  await screenshot("page-1440x960.png");

  const expectedSidebar: Record<number, number> = { 1250: 224, 1100: 224, 1050: 200, 850: 180, 800: 180 };
  for (const width of [1250, 1100, 1050, 850, 800]) {
    await driver.manage().window().setRect({ width, height: 960 });
    await driver.wait(async () => (await script<number>("return innerWidth")) === width, 5_000);
    const measured = await layout();
    const where = `${width}: ${JSON.stringify(measured)}`;
    assert.equal(measured.sidebar, expectedSidebar[width], where);
    assert.equal(measured.actionRows, 1, where);
    assert.ok(measured.actionsRight <= width && measured.scrollWidth <= width, where);
    await screenshot(`page-${width}.png`);
  }
  await driver.manage().window().setRect({ width: 1440, height: 960 });
});
