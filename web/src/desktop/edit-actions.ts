// The native menu's edit actions. Undo and redo: a plain field of a panel takes them itself;
// everything else goes to the editor's own history through its toolbar buttons. Copy and cut of
// nothing leave the clipboard as it was, wherever the window's focus is.

const EDITABLE = 'input, textarea, [contenteditable="true"]';
const EDITOR_SURFACE = ".ql-editor";

/** The parts of the page's document that the history actions touch. */
export type HistoryDocument = Pick<Document, "activeElement" | "execCommand" | "getElementById">;

/** The parts of the page's document that a copy or a cut reads. */
export type ClipboardDocument = Pick<Document, "activeElement" | "addEventListener" | "getSelection">;

export function applyNativeHistoryAction(action: unknown, document: HistoryDocument): void {
  if (action !== "undo" && action !== "redo") return;
  const field = document.activeElement?.closest(EDITABLE);
  if (field && !field.closest(EDITOR_SURFACE)) {
    document.execCommand(action);
    return;
  }
  const button = document.getElementById(action);
  if (button && !button.matches(":disabled")) button.click();
}

// WebKit copies a caret outside every field as an empty selection, which takes the clipboard away
// from the program that filled it; a copy or a cut the page cancels without writing leaves it be.
// Any copy of a selection, in a field, the editor or the page's own text, goes on as it would.
/** Makes a copy or a cut with nothing selected leave the clipboard as it was. */
export function keepClipboardOnCopyOfNothing(document: ClipboardDocument): void {
  const keep = (event: Event) => {
    if (nothingSelected(document)) event.preventDefault();
  };
  document.addEventListener("copy", keep);
  document.addEventListener("cut", keep);
}

// A field holding text copies its own selection; a checkbox or a button holds none, and the page's
// selection is what a copy takes.
function nothingSelected(document: ClipboardDocument): boolean {
  const focused = document.activeElement;
  const field = focused instanceof HTMLInputElement || focused instanceof HTMLTextAreaElement ? focused : undefined;
  if (field !== undefined && field.selectionStart !== null) return field.selectionStart === field.selectionEnd;
  return document.getSelection()?.isCollapsed !== false;
}
