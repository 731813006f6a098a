// The editor's theme: the library's "snow" theme, registered in its place, without the library's
// own example address in the link field, which would read to the writer as a suggestion, and with
// the toolbar's picker lists laid over the window; a document put into the editor starts with the
// pickers' default options, and the pickers give the writer's keys back once their lists close.
import type { default as QuillClass } from "quill";
import type Toolbar from "quill/modules/toolbar.js";
import SnowTheme from "quill/themes/snow.js";

import { giveKeysBackFromPickers, placePickerLists, showDefaultOption } from "./toolbar-pickers.ts";

class EditorTheme extends SnowTheme {
  override extendToolbar(toolbar: Toolbar): void {
    super.extendToolbar(toolbar);
    // The tooltip gives its field the placeholder that this attribute holds for the link mode.
    this.tooltip?.root.querySelector("input[data-link]")?.removeAttribute("data-link");
    if (toolbar.container) placePickerLists(toolbar.container);
  }
}

/** Registered before any editor is created. */
export function registerEditorTheme(Quill: typeof QuillClass): void {
  Quill.register("themes/snow", EditorTheme, true);
}

/** The toolbar's pickers show their default options, as over text without their formats. */
export function showDefaultFormats(editor: QuillClass): void {
  if (!(editor.theme instanceof EditorTheme)) return;
  for (const picker of editor.theme.pickers) showDefaultOption(picker);
}

/** Calls `giveBack` with a picker's label once the list of a toolbar picker has closed, until `signal` aborts. */
export function giveKeysBackAfterPickers(editor: QuillClass, giveBack: (label: HTMLElement) => void, signal: AbortSignal): void {
  if (editor.theme instanceof EditorTheme) giveKeysBackFromPickers(editor.theme.pickers, giveBack, signal);
}
