// The page's part of closing the window (or updating the program): before the back end lets the
// window go, every control is locked and every change is stored; when the close is called off,
// the window is handed back as it was.
import type Quill from "quill";

import type { CloseNotice, DesktopApi } from "./desktop-api.ts";
import { element as $ } from "./dom.ts";
import { failureMessage, type StatusLine } from "./status.ts";

export const CLOSE_ABORTED = "Kapatma veya güncelleme tamamlanamadı. Belgen açık kaldı.";
const STORE_STOPPED =
  "Otomatik kayıt durdu; son değişikliklerin bu bilgisayarda saklanamıyor. Metnini Kaydet ile bir dosyaya kaydet ya da kaydetmeden kapatmak için pencereyi yeniden kapat.";

// The window hands the page one key at a time and the next only once the page has handled the
// one before, while the close reaches the page at once: keys typed before it may still be on their
// way. The back end therefore puts a key of its own, the input mark, behind every key the window
// had received when the close began, names it in the close's notice, and the page stores once that
// mark has come, however long the back end takes to hand the keys on. Only a close whose notice
// names no mark ends the wait once the page has been idle, no key at all coming, for INPUT_WAIT_MS.
// That time is counted in steps of IDLE_STEP_MS, one per timer task, so a key the page takes
// seconds over counts as one step.
export const INPUT_WAIT_MS = 5_000;
export const IDLE_STEP_MS = 100;
/**
 * The back end calls a close off once the page has been silent for its deadline; a page still
 * taking the keys typed before the close tells it so, at most this often.
 */
export const PROGRESS_EVERY_MS = 1_000;
const INPUT_EVENTS = ["keydown", "keyup", "input", "compositionend"] as const;

/** A key the back end sends of its own, told by its code and modifiers. */
export type MarkKey = Pick<KeyboardEvent, "keyCode" | "ctrlKey" | "altKey" | "shiftKey">;

export function isMarkKey(event: MarkKey, mark: MarkKey): boolean {
  return (
    event.keyCode === mark.keyCode &&
    event.ctrlKey === mark.ctrlKey &&
    event.altKey === mark.altKey &&
    event.shiftKey === mark.shiftKey
  );
}

// The input marks are characters of the last private use plane, which no keyboard sends; each
// close has its own.
const FIRST_INPUT_MARK = 0x10_0000;
const LAST_INPUT_MARK = 0x10_fffd;

/** Whether `key` is one of the back end's input marks. */
export function isInputMarkKey(key: string): boolean {
  const code = key.codePointAt(0);
  return code !== undefined && code >= FIRST_INPUT_MARK && code <= LAST_INPUT_MARK && String.fromCodePoint(code) === key;
}

/** An input mark as the window hands it over: its key with Control, Alt and Shift. */
export function isInputMark(event: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "shiftKey">): boolean {
  return event.ctrlKey && event.altKey && event.shiftKey && isInputMarkKey(event.key);
}

type ControlElement = HTMLButtonElement | HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

/** The application as the close flush meets it. */
export interface CloseHost {
  readonly editor: Quill;
  closing: boolean;
  readonly ready: boolean;
  readonly compatibilityBlocked: boolean;
  /** Runs `work` once every command, paste and held key given so far has had its turn; never rejects. */
  inTurn(work: () => void): Promise<void>;
  /** Stores until every change made so far is stored; rejects when a store fails. */
  settle(): Promise<void>;
  /** 0 while the last store succeeded; else the number of this run of failed stores. */
  storeFailureRun(): number;
  /** Whether every document, as it is now, is stored or in the file it was last saved to. */
  everyChangeKept(): boolean;
  updateHistoryButtons(): void;
  /** Lets the panels end their work before anything is stored; never rejects. */
  preparePanels(): Promise<void>;
  /** Hands the panels back once the close is called off. */
  resumePanels(): void;
}

export interface CloseFlush {
  dispose(): void;
}

/** One close the back end announced: the page takes the keys typed before it, locks and stores. */
interface Attempt {
  /** The key of the input mark behind the keys typed before this close; null where none comes. */
  readonly mark: string | null;
  /** The mark has come: every key typed before the close has reached the page. */
  marked: boolean;
  /** Called off by the back end, or replaced by a later close: it locks and reports nothing more. */
  ended: boolean;
  /** Ends the wait for the keys once the mark has come or the attempt has ended. */
  wake(): void;
}

export function installCloseFlush(
  api: Pick<DesktopApi, "onBeforeClose" | "onCloseAborted">,
  host: CloseHost,
  status: Pick<StatusLine, "showMessage" | "showError">,
): CloseFlush {
  // Puts the window back as the lock found it; set while the window is locked for a close.
  let unlock: (() => void) | undefined;
  // A failing store may never succeed again (the back end stops storing after a failure), so it
  // must not hold the window for good: once the writer was told, the next close during the same
  // run of failures goes through.
  let warnedRun = 0;
  let abortMessage = CLOSE_ABORTED;
  // A mark may come before its close's notice, or after its close was called off, even after the
  // next close began: each close waits for the mark its notice names. Marks no close has claimed
  // yet wait here until the next notice.
  const unclaimed = new Set<string>();
  let current: Attempt | undefined;

  function lock(): void {
    if (unlock) return;
    host.closing = true;
    host.editor.disable();
    const controls = [...document.querySelectorAll<ControlElement>("button, input, select, textarea")];
    const recorded = controls.map((control) => control.disabled);
    for (const control of controls) control.disabled = true;
    $("toolbar").inert = true;
    unlock = () => {
      unlock = undefined;
      host.closing = false;
      if (host.ready && !host.compatibilityBlocked) host.editor.enable();
      controls.forEach((control, index) => {
        control.disabled = recorded[index]!;
      });
      $("toolbar").inert = host.compatibilityBlocked;
      host.updateHistoryButtons();
    };
  }

  function endAttempt(): void {
    if (!current) return;
    current.ended = true;
    current.wake();
    current = undefined;
  }

  async function prepareClose(progress: () => void, notice: CloseNotice): Promise<void> {
    endAttempt();
    const { mark } = notice;
    const attempt: Attempt = { mark, marked: mark !== null && unclaimed.has(mark), ended: false, wake: () => undefined };
    unclaimed.clear();
    current = attempt;
    await inputSettled(attempt, progress);
    if (attempt.ended) return;
    progress();
    // What was done before the close, a paste still being read (its reading is bounded, and it goes
    // in in steps, between which the back end hears that the page is at work) and the keys held
    // behind it, goes in first; a command given after the close meets the lock.
    const working = setInterval(progress, PROGRESS_EVERY_MS);
    try {
      await host.inTurn(() => {
        if (!attempt.ended) lock();
      });
    } finally {
      clearInterval(working);
    }
    if (attempt.ended) return;
    await host.preparePanels();
    if (attempt.ended) return;
    progress();
    try {
      await host.settle();
    } catch (error) {
      // The back end called the close off meanwhile and the window is the writer's again.
      if (attempt.ended) return;
      const run = host.storeFailureRun();
      if ((run !== 0 && run === warnedRun) || host.everyChangeKept()) return;
      unlock?.();
      if (run !== 0) {
        warnedRun = run;
        abortMessage = STORE_STOPPED;
        status.showMessage(STORE_STOPPED, true, failureMessage(error));
      } else {
        status.showError(error);
      }
      throw error;
    }
  }

  // The mark is the back end's, never the editor's: nothing else in the page sees it.
  const takeMark = (event: KeyboardEvent) => {
    if (!isInputMark(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    if (current && current.mark === event.key) {
      current.marked = true;
      current.wake();
    } else {
      unclaimed.add(event.key);
    }
  };
  window.addEventListener("keydown", takeMark, true);

  function inputSettled(attempt: Attempt, progress: () => void): Promise<void> {
    return new Promise((resolve) => {
      let timer: ReturnType<typeof setTimeout>;
      let idle = 0;
      let reported = -Infinity;
      const step = () => {
        idle += IDLE_STEP_MS;
        if (idle >= INPUT_WAIT_MS) done();
        else timer = setTimeout(step, IDLE_STEP_MS);
      };
      const restart = () => {
        clearTimeout(timer);
        idle = 0;
        // A close with a mark waits for it as long as the back end lives, whose deadline ends it.
        if (attempt.mark === null) timer = setTimeout(step, IDLE_STEP_MS);
      };
      const keyCame = () => {
        restart();
        if (Date.now() - reported < PROGRESS_EVERY_MS) return;
        reported = Date.now();
        progress();
      };
      const done = () => {
        clearTimeout(timer);
        attempt.wake = () => undefined;
        for (const type of INPUT_EVENTS) window.removeEventListener(type, keyCame, true);
        resolve();
      };
      attempt.wake = () => {
        if (attempt.ended || attempt.marked) done();
      };
      for (const type of INPUT_EVENTS) window.addEventListener(type, keyCame, true);
      restart();
      attempt.wake();
    });
  }

  const stops = [
    api.onBeforeClose((progress, notice) => prepareClose(progress, notice)),
    api.onCloseAborted(() => {
      endAttempt();
      unlock?.();
      host.resumePanels();
      status.showMessage(abortMessage, true);
      abortMessage = CLOSE_ABORTED;
    }),
  ];
  return {
    dispose() {
      endAttempt();
      window.removeEventListener("keydown", takeMark, true);
      for (const stop of stops) stop();
    },
  };
}
