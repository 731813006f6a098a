// A browser window for page tests that need the real page: jsdom with the given markup (the
// page's own "index.html" by default) and the globals the page's modules read, installed before
// any of them (Quill registers document listeners when it is loaded).
import { readFileSync } from "node:fs";

import { JSDOM } from "jsdom";

const INDEX = new URL("../../index.html", import.meta.url);

export function installPage(markup: string = readFileSync(INDEX, "utf8")): JSDOM["window"] {
  const { window } = new JSDOM(markup, { pretendToBeVisual: true });
  const globals: Record<string, unknown> = {
    window,
    document: window.document,
    navigator: window.navigator,
    Node: window.Node,
    Element: window.Element,
    HTMLElement: window.HTMLElement,
    HTMLInputElement: window.HTMLInputElement,
    HTMLTextAreaElement: window.HTMLTextAreaElement,
    HTMLParagraphElement: window.HTMLParagraphElement,
    Text: window.Text,
    Event: window.Event,
    KeyboardEvent: window.KeyboardEvent,
    MutationObserver: window.MutationObserver,
    // The page's listeners stop through an AbortSignal, which jsdom takes only from its own window.
    AbortController: window.AbortController,
    DOMParser: window.DOMParser,
    getComputedStyle: window.getComputedStyle.bind(window),
    requestAnimationFrame: window.requestAnimationFrame.bind(window),
    cancelAnimationFrame: window.cancelAnimationFrame.bind(window),
    // jsdom lays nothing out, so there is never a size to report.
    ResizeObserver: class {
      observe(): void {}
      unobserve(): void {}
      disconnect(): void {}
    },
  };
  // jsdom has the dialog element but not its modal methods.
  if (typeof window.HTMLDialogElement.prototype.showModal !== "function") {
    window.HTMLDialogElement.prototype.showModal = function showModal(this: HTMLDialogElement) {
      this.setAttribute("open", "");
    };
    window.HTMLDialogElement.prototype.close = function close(this: HTMLDialogElement) {
      if (!this.hasAttribute("open")) return;
      this.removeAttribute("open");
      this.dispatchEvent(new window.Event("close"));
    };
  }
  // jsdom lays nothing out: a range has no box for the editor to scroll to.
  window.Range.prototype.getBoundingClientRect = () => new window.DOMRect();
  window.Element.prototype.scrollIntoView ??= () => undefined;
  for (const [name, value] of Object.entries(globals)) {
    Object.defineProperty(globalThis, name, { configurable: true, writable: true, value });
  }
  return window;
}
