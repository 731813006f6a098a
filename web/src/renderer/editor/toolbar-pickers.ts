// The toolbar's pickers (font, size, paragraph): what they show, and where their lists open.
//
// The editor library shows a picker's default option where the text at the caret lacks the
// format; with no caret at all it chooses no option, and the label keeps what it showed last. A
// document put into the editor therefore shows the defaults, not the last document's formats.
//
// In a narrow window the format bar scrolls its tools sideways, and a scrolling box clips whatever
// it holds: a list laid out inside it would be cut off at the bar's lower edge. Each open list is
// placed under its label in the window's own coordinates instead, and follows the label when the
// bar scrolls or the window changes size.
//
// Written against the markup of Quill 2.0.3's pickers (quill/ui/picker.js), which Quill does not
// document:
//   .ql-picker            the picker, carrying the class "ql-expanded" while its list is open
//   .ql-picker-label      the button that shows the current value and opens the list
//   .ql-picker-options    the list, a child of the picker beside the label

import type Picker from "quill/ui/picker.js";

const PICKER = ".ql-picker";
const OPEN = "ql-expanded";

/** Places the list of every open picker in `toolbar` under its label, from now on. */
export function placePickerLists(toolbar: HTMLElement): void {
  const window = toolbar.ownerDocument.defaultView;
  if (window === null) return;
  const placeOpen = () => {
    for (const picker of toolbar.querySelectorAll<HTMLElement>(`${PICKER}.${OPEN}`)) placeList(picker);
  };
  new window.MutationObserver(placeOpen).observe(toolbar, { subtree: true, attributes: true, attributeFilter: ["class"] });
  window.addEventListener("scroll", placeOpen, { capture: true, passive: true });
  window.addEventListener("resize", placeOpen);
}

function placeList(picker: HTMLElement): void {
  const label = picker.querySelector<HTMLElement>(":scope > .ql-picker-label");
  const list = picker.querySelector<HTMLElement>(":scope > .ql-picker-options");
  if (label === null || list === null) return;
  const box = label.getBoundingClientRect();
  list.style.position = "fixed";
  list.style.top = `${box.bottom}px`;
  list.style.left = `${box.left}px`;
  list.style.minWidth = `${box.width}px`;
}

/** `picker` shows the option its select marks as the default (the library's rule); no text is formatted. */
export function showDefaultOption(picker: Picker): void {
  const fallback = picker.select.querySelector<HTMLOptionElement>("option[selected]");
  if (fallback === null) return;
  fallback.selected = true;
  picker.update();
}
