// A browser window for page tests that need the real editor: jsdom with the globals Quill reads
// installed before Quill is loaded, and an editor set up as the application sets up its own.
import { DOCUMENT_FORMAT_NAMES } from "../../src/model/document-formats.ts";
import { registerPageBreakFormat } from "../../src/renderer/editor/editor-formats.ts";
import type { EditorContents } from "../../src/renderer/editor/contents-in-pieces.ts";
import { installPage } from "./page-window.ts";

const window = installPage("<!doctype html><html><body></body></html>");

/** The colour of the editor's text, as the page's style sheet gives it. */
export const EDITOR_INK = "rgb(35, 38, 31)";
/** The paper the page's style sheet puts under the editor, and the window's colour around it. */
export const EDITOR_PAPER = "rgb(255, 255, 252)";
export const PAGE_AROUND = "rgb(247, 246, 241)";
window.document.body.style.backgroundColor = PAGE_AROUND;

// Quill registers its document listeners when it is loaded, so it comes after the globals.
const { default: Quill, Delta } = await import("quill");
const { default: LibraryClipboard } = await import("quill/modules/clipboard.js");
registerPageBreakFormat(Quill);
const { registerAttributionHistory } = await import("../../src/renderer/editor/attribution-history.ts");
registerAttributionHistory(Quill);
const { registerPastedTextClipboard } = await import("../../src/renderer/editor/pasted-text.ts");
registerPastedTextClipboard(Quill);
const { registerDraggableScroll } = await import("../../src/renderer/editor/dragged-text.ts");
registerDraggableScroll(Quill);
const { keepContentsInPieces } = await import("../../src/renderer/editor/contents-in-pieces.ts");

/** A fresh editor on its own element, configured as the application configures its editor. */
export function createTestEditor(): InstanceType<typeof Quill> {
  return createEditorWithContents().quill;
}

/** A fresh editor as the application's, with the handle on its contents the application keeps. */
export function createEditorWithContents(historyDelay?: number): { quill: InstanceType<typeof Quill>; contents: EditorContents } {
  const quill = createPlainEditor(historyDelay);
  return { quill, contents: keepContentsInPieces(quill) };
}

/** A fresh editor as the application's but without the speed-up: the library's own way throughout. */
export function createPlainEditor(historyDelay = 800): InstanceType<typeof Quill> {
  const container = window.document.createElement("div");
  // The ink the page's style sheet gives the editor's text.
  container.style.color = EDITOR_INK;
  container.style.backgroundColor = EDITOR_PAPER;
  window.document.body.append(container);
  return new Quill(container, {
    theme: "snow",
    formats: [...DOCUMENT_FORMAT_NAMES],
    modules: { history: { delay: historyDelay, maxStack: 150, userOnly: true } },
  });
}

/** How many steps walks over the lines of `editor` take while `run` runs. */
export function stepsOverLines(editor: InstanceType<typeof Quill>, run: () => void): number {
  const list = editor.scroll.children as unknown as { iterator: (...args: unknown[]) => () => unknown };
  const iterator = list.iterator;
  let steps = 0;
  list.iterator = function (this: unknown, ...args: unknown[]) {
    const next = iterator.apply(this, args);
    return () => {
      steps += 1;
      return next();
    };
  };
  try {
    run();
  } finally {
    delete (list as { iterator?: unknown }).iterator;
  }
  return steps;
}

/** The library's own clipboard on a fresh editor: markup converted as the library alone converts it. */
export function createLibraryClipboard(): InstanceType<typeof LibraryClipboard> {
  return new LibraryClipboard(createPlainEditor(), {});
}

// The Delta methods that read a whole Delta; each call is counted as a walk over its ops.
const WALKS = ["concat", "compose", "slice", "diff", "reduce", "forEach", "map", "filter", "length", "eachLine", "transform"] as const;

/** How many ops the Delta methods that walk a whole Delta read while `run` runs. */
export function opsWalked(run: () => void): number {
  const prototype = Delta.prototype as unknown as Record<string, (...args: unknown[]) => unknown>;
  const originals = WALKS.map((name) => [name, prototype[name]!] as const);
  let ops = 0;
  for (const [name, original] of originals) {
    prototype[name] = function (this: InstanceType<typeof Delta>, ...args: unknown[]) {
      ops += this.ops.length;
      return original.apply(this, args);
    };
  }
  try {
    run();
  } finally {
    for (const [name, original] of originals) prototype[name] = original;
  }
  return ops;
}

/** How many units of text `Delta#diff` compared while `run` runs. */
export function unitsDiffed(run: () => void): number {
  const diff = Delta.prototype.diff;
  let units = 0;
  Delta.prototype.diff = function (this: InstanceType<typeof Delta>, other, cursor) {
    units += this.length() + other.length();
    return diff.call(this, other, cursor);
  };
  try {
    run();
  } finally {
    Delta.prototype.diff = diff;
  }
  return units;
}
