// Shift+Tab takes a list item, a quote or an indented line one level out wherever the caret
// stands in it, and the keys stay in the text. The library does so only at the line's start or
// over a selection, and in WebKitGTK nowhere: WebKitGTK names no key of Shift+Tab (GTK's
// ISO_Left_Tab), and only its key code, which the library matches as well, tells it. WebKit then
// moved the keys to the title field, where the letters typed next renamed the document.
import Quill from "quill";

const TAB_KEY_CODE = 9;

/** Keyboard bindings of the editor that take the place of the library's own of the same name. */
export const OUTDENT_BINDINGS = {
  outdent: {
    key: ["Tab", TAB_KEY_CODE],
    shiftKey: true,
    format: ["blockquote", "indent", "list"],
    handler(this: { quill: Quill }): boolean {
      this.quill.format("indent", "-1", Quill.sources.USER);
      return false;
    },
  },
};
