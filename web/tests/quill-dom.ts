// A browser window for page tests that need the real editor: jsdom with the globals Quill reads
// installed before Quill is loaded, and an editor set up as the application sets up its own.
import { JSDOM } from "jsdom";

import { DOCUMENT_FORMAT_NAMES } from "../src/document-formats.ts";
import { registerPageBreakFormat } from "../src/renderer/editor-formats.ts";

const dom = new JSDOM("<!doctype html><html><body></body></html>");
const { window } = dom;
const globals: Record<string, unknown> = {
  window,
  document: window.document,
  navigator: window.navigator,
  Node: window.Node,
  Element: window.Element,
  HTMLElement: window.HTMLElement,
  Text: window.Text,
  MutationObserver: window.MutationObserver,
  getComputedStyle: window.getComputedStyle.bind(window),
};
for (const [name, value] of Object.entries(globals)) {
  Object.defineProperty(globalThis, name, { configurable: true, writable: true, value });
}

// Quill registers its document listeners when it is loaded, so it comes after the globals.
const { default: Quill } = await import("quill");
registerPageBreakFormat(Quill);

/** A fresh editor on its own element, configured as the application configures its editor. */
export function createTestEditor(): InstanceType<typeof Quill> {
  const container = window.document.createElement("div");
  window.document.body.append(container);
  return new Quill(container, {
    theme: "snow",
    formats: [...DOCUMENT_FORMAT_NAMES],
    modules: { history: { delay: 800, maxStack: 150, userOnly: true } },
  });
}
