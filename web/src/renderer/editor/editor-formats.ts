// Formats the editor library does not bring itself. They are registered before any editor is
// created, so that the editor's format list can name them.
import type { default as QuillClass, Parchment } from "quill";

/** A page break before a paragraph, kept as the class "ql-page-break-before" on its line. */
export function registerPageBreakFormat(Quill: typeof QuillClass): void {
  const { ClassAttributor, Scope } = Quill.import("parchment") as typeof Parchment;
  const pageBreak = new ClassAttributor("page-break", "ql-page-break", { scope: Scope.BLOCK, whitelist: ["before"] });
  Quill.register(pageBreak);
}
