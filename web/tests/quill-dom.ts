// A browser window for page tests that need the real editor: jsdom with the globals Quill reads
// installed before Quill is loaded, and an editor set up as the application sets up its own.
import { JSDOM } from "jsdom";

import { DOCUMENT_FORMAT_NAMES } from "../src/document-formats.ts";
import { registerPageBreakFormat } from "../src/renderer/editor-formats.ts";

const dom = new JSDOM("<!doctype html><html><body></body></html>", { pretendToBeVisual: true });
export const testWindow = dom.window;

const host = globalThis as unknown as Record<string, unknown>;
for (const name of [
  "window",
  "document",
  "navigator",
  "Node",
  "Element",
  "HTMLElement",
  "Text",
  "DocumentFragment",
  "MutationObserver",
  "getSelection",
  "getComputedStyle",
  "requestAnimationFrame",
  "cancelAnimationFrame",
]) {
  const value = (testWindow as unknown as Record<string, unknown>)[name];
  Object.defineProperty(host, name, {
    configurable: true,
    writable: true,
    value: typeof value === "function" && /^[a-z]/.test(name) ? value.bind(testWindow) : value,
  });
}

// Quill registers its document listeners when it is loaded, so it comes after the globals.
const { default: Quill } = await import("quill");
registerPageBreakFormat(Quill);
export { Quill };

/** A fresh editor on its own element, configured as the application configures its editor. */
export function createTestEditor(): InstanceType<typeof Quill> {
  const container = testWindow.document.createElement("div");
  testWindow.document.body.append(container);
  return new Quill(container, {
    theme: "snow",
    formats: [...DOCUMENT_FORMAT_NAMES],
    modules: { history: { delay: 800, maxStack: 150, userOnly: true } },
  });
}
