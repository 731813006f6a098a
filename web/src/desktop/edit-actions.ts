// The native menu's undo and redo: a plain field of a panel takes them itself; everything else
// goes to the editor's own history through its toolbar buttons.

const EDITABLE = 'input, textarea, [contenteditable="true"]';
const EDITOR_SURFACE = ".ql-editor";

/** The parts of the page's document that the history actions touch. */
export type HistoryDocument = Pick<Document, "activeElement" | "execCommand" | "getElementById">;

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
