// What the writer does acts in the order it was done. A command, a paste still being read and the
// middle button's paste each take a turn; whatever comes while one has not ended waits for it: a
// later command or paste, and the keys, which the page holds and hands on in their turn, to
// wherever the focus is then, as though typed there. So a key typed after "Yeni belge" goes into
// the new document, and one typed after Ctrl+V after the pasted text. A turn that goes in at a
// place of its own, away from the caret, holds no key back: the middle button's paste goes where
// the pointer was pressed, moved by what is typed meanwhile.

/** A key the page held, as it was pressed. */
export type HeldKey = Pick<KeyboardEventInit, "key" | "code" | "location" | "repeat" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">;

// Keys that only change what the next key means, and keys whose own work the browser does before
// any key handler and cannot be asked to do again: a composition's, and the clipboard's, whose
// paste takes its turn as a paste (the window's menu takes Control with C, V and X itself).
const NOT_HELD = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "Dead", "Process", "Unidentified"]);
/** Copy, cut and paste with Control, and the same of Shift with Insert and Delete. */
const CLIPBOARD_WITH_CONTROL = new Set(["c", "v", "x", "insert"]);
const CLIPBOARD_WITH_SHIFT = new Set(["Insert", "Delete"]);

/** The caret's moves of keys the browser moves it with, as `Selection.modify` takes them: alone, and with Control. */
const MOVES: Record<string, [direction: "backward" | "forward", alone: string, withControl: string]> = {
  ArrowLeft: ["backward", "character", "word"],
  ArrowRight: ["forward", "character", "word"],
  ArrowUp: ["backward", "line", "paragraph"],
  ArrowDown: ["forward", "line", "paragraph"],
  Home: ["backward", "lineboundary", "documentboundary"],
  End: ["forward", "lineboundary", "documentboundary"],
};

export class InputOrder {
  #tail: Promise<void> = Promise.resolve();
  #waiting = 0;
  /** How many of the turns that have not ended hold the keys back. */
  #holding = 0;
  #replaying = false;

  /** Whether a turn has not ended: what comes now waits for it. */
  get waiting(): boolean {
    return this.#waiting > 0;
  }

  /**
   * Runs `work` in its turn: at once when nothing waits, otherwise once everything given before it
   * has ended. Its turn lasts until what it answers settles; a failure ends it as well. Keys pressed
   * meanwhile wait for it unless it `holdsKeys` not.
   */
  run(work: () => unknown, holdsKeys = true): Promise<void> {
    let result: Promise<void>;
    if (this.#waiting === 0) {
      let answer: unknown;
      try {
        answer = work();
      } catch (error) {
        return Promise.reject(error);
      }
      // Work done at once holds nothing back.
      if (!isThenable(answer)) return Promise.resolve();
      result = Promise.resolve(answer).then(() => undefined);
    } else {
      result = this.#tail.then(work).then(() => undefined);
    }
    const held = holdsKeys ? 1 : 0;
    this.#waiting += 1;
    this.#holding += held;
    const ended = () => {
      this.#waiting -= 1;
      this.#holding -= held;
    };
    this.#tail = result.then(ended, ended);
    return result;
  }

  /**
   * Holds every key pressed in `target` while a turn has not ended, and hands it on in its own
   * turn. Installed after the listeners of the back end's own keys, which never reach it.
   */
  holdKeys(target: Window, signal: AbortSignal): void {
    target.addEventListener(
      "keydown",
      (event) => {
        if (this.#replaying || this.#holding === 0 || !held(event)) return;
        event.preventDefault();
        // Not from the window's other listeners: the close counts every key that comes.
        event.stopPropagation();
        const { key, code, location, repeat, ctrlKey, altKey, shiftKey, metaKey } = event;
        const pressed: HeldKey = { key, code, location, repeat, ctrlKey, altKey, shiftKey, metaKey };
        void this.run(() => this.#handOn(target.document, pressed));
      },
      { capture: true, signal },
    );
  }

  // The key goes to the page's handlers where the focus is now; what the browser does with a key no
  // handler took, the page does for the keys that write and move the caret.
  #handOn(page: Document, pressed: HeldKey): void {
    const focused = page.activeElement ?? page.body;
    const event = new KeyboardEvent("keydown", { ...pressed, bubbles: true, cancelable: true, composed: true });
    this.#replaying = true;
    try {
      focused.dispatchEvent(event);
    } finally {
      this.#replaying = false;
    }
    if (!event.defaultPrevented) typedAs(page, pressed);
  }
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return typeof (value as PromiseLike<unknown> | null)?.then === "function";
}

function held({ key, ctrlKey, shiftKey, isComposing }: KeyboardEvent): boolean {
  if (isComposing || NOT_HELD.has(key)) return false;
  const clipboard = ctrlKey ? CLIPBOARD_WITH_CONTROL.has(key.toLowerCase()) : shiftKey && CLIPBOARD_WITH_SHIFT.has(key);
  return !clipboard;
}

/** What the browser does with a key that no handler took, for the keys that write and move the caret. */
function typedAs(page: Document, { key = "", ctrlKey = false, shiftKey = false, metaKey = false }: HeldKey): void {
  const selection = page.getSelection();
  const move = MOVES[key];
  if (move !== undefined) {
    selection?.modify(shiftKey ? "extend" : "move", move[0], ctrlKey ? move[2] : move[1]);
  } else if (key === "Backspace" || key === "Delete") {
    if (ctrlKey) selection?.modify("extend", key === "Backspace" ? "backward" : "forward", "word");
    page.execCommand(key === "Backspace" ? "delete" : "forwardDelete");
  } else if ([...key].length === 1 && !ctrlKey && !metaKey) {
    page.execCommand("insertText", false, key);
  }
}
