// A browser window for page tests that need the real editor: jsdom with the globals Quill reads
// installed before Quill is loaded, and an editor set up as the application sets up its own.
import { DOCUMENT_FORMAT_NAMES } from "../../src/model/document-formats.ts";
import { registerPageBreakFormat } from "../../src/renderer/editor/editor-formats.ts";
import { installPage } from "./page-window.ts";

const window = installPage("<!doctype html><html><body></body></html>");

// Quill registers its document listeners when it is loaded, so it comes after the globals.
const { default: Quill } = await import("quill");
registerPageBreakFormat(Quill);
const { followTextNodeEdits } = await import("../../src/renderer/editor/text-node-edits.ts");

/** A fresh editor on its own element, configured as the application configures its editor. */
export function createTestEditor(): InstanceType<typeof Quill> {
  const container = window.document.createElement("div");
  window.document.body.append(container);
  const editor = new Quill(container, {
    theme: "snow",
    formats: [...DOCUMENT_FORMAT_NAMES],
    modules: { history: { delay: 800, maxStack: 150, userOnly: true } },
  });
  followTextNodeEdits(editor);
  return editor;
}
