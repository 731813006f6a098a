// The toolbar's pickers (font, size, paragraph): what they show, where their lists open, and where
// the writer's keys go.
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
// The library's picker keeps the keys once its list has closed, and Escape even sends them back to
// the picker's label: the letters typed next would be lost. In an open list the arrows move through
// the items and Return chooses the one reached, as a click on it does, as in the window's
// drop-downs; once the list closes (a choice, Escape, Tab, a click beside it or on the label) the
// keys go back to the text. A letter typed in an open list closes it and goes into the text at its
// caret, where the writer meant it: the items' names are no words a writer types. The library
// itself takes a click on the item already chosen as nothing, and leaves the list open: that click
// is a choice too, and closes it. A list whose picker the focus leaves any other way closes, as it
// would stand over the controls the keys went to.
//
// Written against the markup of Quill 2.0.3's pickers (quill/ui/picker.js), which Quill does not
// document:
//   .ql-picker            the picker, carrying the class "ql-expanded" while its list is open
//   .ql-picker-label      the button that shows the current value and opens the list
//   .ql-picker-options    the list, a child of the picker beside the label
//   .ql-picker-item       an item of the list, focusable; a click chooses it
//   data-value            on the label and on each item: the value the label shows, and the item's
//                         value; none for the default item. The label keeps showing the text's
//                         format at the caret while the list is open, where the library's mark of
//                         the chosen item is gone with the editor's selection.
// The snow theme closes an open picker on a click anywhere outside it, listening on the body.

import type Picker from "quill/ui/picker.js";

const PICKER = ".ql-picker";
const OPEN = "ql-expanded";
const ITEM = ".ql-picker-item";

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

/**
 * Moves the keys in the open lists of `pickers`, and calls `giveBack` with a picker's label once
 * its list has closed, until `signal` aborts.
 */
export function giveKeysBackFromPickers(pickers: readonly Picker[], giveBack: (label: HTMLElement) => void, signal: AbortSignal): void {
  const window = pickers[0]?.container.ownerDocument.defaultView;
  if (window === null || window === undefined) return;
  const isOpen = (picker: Picker) => picker.container.classList.contains(OPEN);
  for (const picker of pickers) {
    const { container } = picker;
    const closed = () => {
      picker.close();
      giveBack(picker.label);
    };
    // Ahead of the library's own keys, which would take Escape back to the label.
    container.addEventListener(
      "keydown",
      (event) => {
        if (event.key === "Escape" || (isOpen(picker) && isTab(event))) {
          event.preventDefault();
          event.stopPropagation();
          closed();
          return;
        }
        // The letter itself is left to go on: WebKit hands it to what has the focus once its keydown is over.
        if (isOpen(picker) && typesText(event)) {
          closed();
          return;
        }
        if (!isOpen(picker) || (event.key !== "Enter" && event.key !== "ArrowDown" && event.key !== "ArrowUp")) return;
        event.preventDefault();
        event.stopPropagation();
        const items = [...container.querySelectorAll<HTMLElement>(ITEM)];
        const focused = window.document.activeElement;
        const reached =
          items.find((item) => item === focused) ?? items.find((item) => item.dataset["value"] === picker.label.dataset["value"]);
        if (event.key === "Enter") {
          if (reached === undefined) closed();
          else reached.click();
          return;
        }
        const at = reached === undefined ? -1 : items.indexOf(reached);
        items[Math.min(Math.max(at + (event.key === "ArrowDown" ? 1 : -1), 0), items.length - 1)]?.focus();
      },
      { signal, capture: true },
    );
    container.addEventListener(
      "focusout",
      (event) => {
        const next = event.relatedTarget;
        if (isOpen(picker) && !(next instanceof window.Node && container.contains(next))) picker.close();
      },
      { signal },
    );
    container.addEventListener(
      "click",
      (event) => {
        if (event.target instanceof window.Element && event.target.closest(ITEM) !== null) closed();
      },
      { signal },
    );
  }
  /** The picker whose list was open as the pointer was pressed. */
  let pressedOver: Picker | undefined;
  window.addEventListener("mousedown", () => (pressedOver = pickers.find(isOpen)), { signal, capture: true });
  // After the theme's own listener has closed the list; a click into the text or on another
  // control has put the keys where the writer wanted them.
  window.addEventListener(
    "click",
    () => {
      const picker = pressedOver;
      pressedOver = undefined;
      if (picker === undefined || isOpen(picker)) return;
      const focused = window.document.activeElement;
      if (focused === null || focused === window.document.body || picker.container.contains(focused)) giveBack(picker.label);
    },
    { signal },
  );
}

/** Tab, with Shift or without: WebKitGTK names no key of Shift+Tab, only its place on the keyboard tells it. */
function isTab(event: KeyboardEvent): boolean {
  return event.key === "Tab" || event.code === "Tab";
}

/** A key that types a character: one code point, with no Control, Alt or Meta held. */
function typesText(event: KeyboardEvent): boolean {
  return [...event.key].length === 1 && !event.ctrlKey && !event.altKey && !event.metaKey;
}

/** `picker` shows the option its select marks as the default (the library's rule); no text is formatted. */
export function showDefaultOption(picker: Picker): void {
  const fallback = picker.select.querySelector<HTMLOptionElement>("option[selected]");
  if (fallback === null) return;
  fallback.selected = true;
  picker.update();
}
