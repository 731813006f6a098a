// The drop-downs of the window's bars give the writer's keys back once they have done their work:
// after a choice, and when the list the pointer opened closes without one (Escape, a click beside
// it). A drop-down that kept the focus would take the letters typed next as a choice of its own.
// Those of a panel over a bar keep the focus, as the panel's other fields do.
//
// While its list is open the page loses the window's focus to it; the focus coming back to the
// drop-down the pointer pressed is the list closing. A choice comes as a change, read in the
// capturing phase, so that the keys are back before the choice's own work opens a dialog.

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
  /** The drop-down whose list the pointer opened, until that list closes or the focus moves on. */
  let pressed: HTMLSelectElement | undefined;
  for (const bar of bars) {
    bar.addEventListener("mousedown", (event) => (pressed = dropDownOf(event)), { signal });
    bar.addEventListener(
      "change",
      (event) => {
        const chosen = dropDownOf(event);
        // A drop-down changed while the keys are elsewhere has none to give back.
        if (chosen === undefined || window.document.activeElement !== chosen) return;
        pressed = undefined;
        giveBack(chosen);
      },
      { signal, capture: true },
    );
  }
  window.addEventListener(
    "focus",
    (event) => {
      const closed = pressed;
      if (event.target !== window || closed === undefined) return;
      pressed = undefined;
      if (window.document.activeElement === closed) giveBack(closed);
    },
    { signal },
  );
  window.document.addEventListener("focusin", (event) => {
    if (event.target !== pressed) pressed = undefined;
  }, { signal });
}
