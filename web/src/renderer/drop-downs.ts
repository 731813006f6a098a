// The drop-downs of the window's bars choose only when the writer chooses, and give the writer's
// keys back once they have done their work: after a choice, and when their list closes without one
// (Escape, a click beside it). A drop-down that kept the focus would take the letters typed next as
// a choice of its own. Those of a panel over a bar keep the focus, as the panel's other fields do.
//
// WebKitGTK takes every arrow key (Alt+Down too) and every typed letter on a drop-down whose list
// is closed as a choice, and a choice here starts work: an export, a new text language. Those keys
// only move the option the drop-down shows; Return or Space chooses it, Escape puts back the option
// chosen before, and so does leaving the drop-down any other way. Return and Space with nothing
// moved open the list, as they do by themselves, and so do Alt+Down and Alt+Up, as in GTK's own
// drop-downs, showing the option chosen before.
//
// While its list is open the page loses the window's focus to it; the focus coming back to the
// drop-down whose list was opened is the list closing. A choice comes as a change, read in the
// capturing phase, so that the keys are back before the choice's own work opens a dialog.

/** How far each key moves the option a closed drop-down shows, counted in the options it offers. */
const STEPS: Readonly<Record<string, number>> = {
  ArrowDown: 1,
  ArrowRight: 1,
  ArrowUp: -1,
  ArrowLeft: -1,
  PageDown: 3,
  PageUp: -3,
  Home: -Infinity,
  End: Infinity,
};

/**
 * Calls `giveBack` with a drop-down of `bars` once it has done its work, until `signal` aborts.
 */
export function giveKeysBackAfterDropDowns(
  bars: readonly HTMLElement[],
  giveBack: (dropDown: HTMLSelectElement) => void,
  signal: AbortSignal,
): void {
  const window = bars[0]?.ownerDocument.defaultView;
  if (window === null || window === undefined) return;
  const dropDownOf = (event: Event) => {
    const target = event.target;
    if (!(target instanceof window.HTMLSelectElement) || target.closest('[role="dialog"]') !== null) return undefined;
    return bars.some((bar) => bar.contains(target)) ? target : undefined;
  };
  /** The drop-down whose list the writer opened, until that list closes or the focus moves on. */
  let opened: HTMLSelectElement | undefined;
  /** The drop-down showing an option the keys moved to, and the index of the option chosen before. */
  let moved: { dropDown: HTMLSelectElement; chosen: number } | undefined;
  const putBack = () => {
    if (moved !== undefined) moved.dropDown.selectedIndex = moved.chosen;
    moved = undefined;
  };
  const onKey = (event: KeyboardEvent) => {
    const dropDown = dropDownOf(event);
    if (dropDown === undefined || event.ctrlKey || event.metaKey) return;
    if (event.key === "Escape") {
      event.preventDefault();
      putBack();
      giveBack(dropDown);
    } else if (isChoice(event) && moved?.dropDown === dropDown && dropDown.selectedIndex !== moved.chosen) {
      event.preventDefault();
      moved = undefined;
      dropDown.dispatchEvent(new window.Event("change", { bubbles: true }));
    } else if (isChoice(event)) {
      putBack();
      opened = dropDown;
    } else if (event.altKey && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      event.preventDefault();
      putBack();
      opened = dropDown;
      openList(dropDown);
    } else {
      const step = STEPS[event.key];
      const letter = [...event.key].length === 1 && !event.altKey ? event.key : undefined;
      if (step === undefined && letter === undefined) return;
      event.preventDefault();
      const option = step === undefined ? nextStartingWith(dropDown, letter!) : stepped(dropDown, step);
      if (option === undefined) return;
      moved ??= { dropDown, chosen: dropDown.selectedIndex };
      option.selected = true;
    }
  };
  for (const bar of bars) {
    bar.addEventListener(
      "mousedown",
      (event) => {
        putBack();
        opened = dropDownOf(event);
      },
      { signal },
    );
    bar.addEventListener("keydown", onKey, { signal, capture: true });
    bar.addEventListener(
      "focusout",
      (event) => {
        if (event.target === moved?.dropDown) putBack();
      },
      { signal },
    );
    bar.addEventListener(
      "change",
      (event) => {
        const chosen = dropDownOf(event);
        // A drop-down changed while the keys are elsewhere has none to give back.
        if (chosen === undefined || window.document.activeElement !== chosen) return;
        opened = undefined;
        giveBack(chosen);
      },
      { signal, capture: true },
    );
  }
  window.addEventListener(
    "focus",
    (event) => {
      const closed = opened;
      if (event.target !== window || closed === undefined) return;
      opened = undefined;
      if (window.document.activeElement === closed) giveBack(closed);
    },
    { signal },
  );
  window.document.addEventListener("focusin", (event) => {
    if (event.target !== opened) opened = undefined;
  }, { signal });
}

/**
 * Opens the list of `dropDown`. WebKitGTK 2.50 has no `showPicker` for a drop-down; a press of the
 * pointer on it opens its list, a press the page makes as well.
 */
function openList(dropDown: HTMLSelectElement): void {
  const window = dropDown.ownerDocument.defaultView!;
  dropDown.dispatchEvent(new window.MouseEvent("mousedown", { button: 0, bubbles: true, cancelable: true }));
}

/** Return or Space, which choose the option the keys moved to, or open the list. */
function isChoice(event: KeyboardEvent): boolean {
  return event.key === "Enter" || event.key === " ";
}

/** The options `dropDown` offers: neither hidden nor disabled. */
function offered(dropDown: HTMLSelectElement): HTMLOptionElement[] {
  return [...dropDown.options].filter((option) => !option.hidden && !option.matches(":disabled"));
}

function stepped(dropDown: HTMLSelectElement, step: number): HTMLOptionElement | undefined {
  const options = offered(dropDown);
  const at = options.findIndex((option) => option.selected);
  return options[Math.min(Math.max(at + step, 0), options.length - 1)];
}

/** The next offered option after the one shown whose label starts with `letter`, from the top again after the last. */
function nextStartingWith(dropDown: HTMLSelectElement, letter: string): HTMLOptionElement | undefined {
  const options = offered(dropDown);
  const at = options.findIndex((option) => option.selected);
  const wanted = letter.toLocaleLowerCase("tr");
  return [...options.slice(at + 1), ...options.slice(0, at + 1)].find((option) =>
    option.label.trim().toLocaleLowerCase("tr").startsWith(wanted),
  );
}
