// The context menu of the editor's text over a selection: in place of the default menu, the
// button "AI katkısı olarak işaretle" at the pointer, which opens the declaration dialog. It goes
// away on a pointer press elsewhere, on Escape, when the focus moves on, when the page scrolls or
// the text under it moves, and when the dialog opens or another document is shown. While it is
// shown, the focus is on it and the page's one selection with it: the text it would declare stays
// marked by a highlight.
import type Quill from "quill";

import { element as $ } from "./dom.ts";
import { clearMark, DECLARATION_MARK } from "./editor/range-marks.ts";
import { watchLayout } from "./layout-watch.ts";

// The button keeps this far inside the window on every side.
const INSET = 8;

export interface DeclarationContextOptions {
  /** Whether the selection can be declared now: the text is editable and a live selection holds some of it. */
  canShow(): boolean;
  /** Marks the selected text with the declaration mark. */
  markSelection(): void;
  /** Hides the attribution view's tools, which the button takes the place of. */
  hideTools(): void;
  /** Gives the focus back to the editor when Escape dismisses the focused button. */
  restoreFocus(): void;
}

/** Shows the button at the window point (x, y), kept inside the window, and focuses it without scrolling. */
export function showDeclarationContext(x: number, y: number): void {
  const button = $("ai-declaration-context");
  button.hidden = false;
  button.style.left = `${Math.max(INSET, Math.min(x, window.innerWidth - INSET - button.offsetWidth))}px`;
  button.style.top = `${Math.max(INSET, Math.min(y, window.innerHeight - INSET - button.offsetHeight))}px`;
  button.focus({ preventScroll: true });
}

export function hideDeclarationContext(): void {
  $("ai-declaration-context").hidden = true;
  clearMark(DECLARATION_MARK);
}

/** Installs the context menu on the editor's text and the button's ways out, until `signal` aborts. */
export function installDeclarationContext(editor: Quill, options: DeclarationContextOptions, signal: AbortSignal): void {
  const button = $("ai-declaration-context");
  const root = editor.root;
  root.addEventListener(
    "contextmenu",
    (event) => {
      // Anywhere else, or without a selection, the default menu stays.
      if (!options.canShow()) return;
      event.preventDefault();
      options.hideTools();
      options.markSelection();
      showDeclarationContext(event.clientX, event.clientY);
    },
    { signal },
  );
  document.addEventListener(
    "pointerdown",
    (event) => {
      if (!button.hidden && !(event.target instanceof Node && button.contains(event.target))) hideDeclarationContext();
    },
    { signal, capture: true },
  );
  document.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape" || button.hidden) return;
      const focused = document.activeElement === button;
      hideDeclarationContext();
      if (focused) options.restoreFocus();
    },
    { signal },
  );
  // The mark stands for the selection only while the button holds the focus: once the focus moves on
  // in the page (the keys back in the text, where the selection returns, or to a field), both go.
  // The window losing the focus to another one moves it nowhere in the page.
  button.addEventListener(
    "focusout",
    (event) => {
      if (event.relatedTarget !== null) hideDeclarationContext();
    },
    { signal },
  );
  // Scroll events do not bubble: the capturing listener hears the scroll of any part of the page.
  document.addEventListener("scroll", hideDeclarationContext, { signal, capture: true, passive: true });
  watchLayout([$("page-scroll"), root], hideDeclarationContext, signal, editor);
}
