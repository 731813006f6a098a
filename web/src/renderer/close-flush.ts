// The page's part of closing the window (or updating the program): before the back end lets the
// window go, every control is locked and every change is stored; when the close is called off,
// the window is handed back as it was.
import type Quill from "quill";

import type { DesktopApi } from "./desktop-api.ts";
import { element as $ } from "./dom.ts";
import { failureMessage, type StatusLine } from "./status.ts";

const CLOSE_ABORTED = "Kapatma veya güncelleme tamamlanamadı. Belgen açık kaldı.";
const STORE_STOPPED =
  "Otomatik kayıt durdu; son değişikliklerin bu bilgisayarda saklanamıyor. Metnini Kaydet ile bir dosyaya kaydet ya da kaydetmeden kapatmak için pencereyi yeniden kapat.";

// The window hands the page one key at a time and the next only once the page has handled the
// one before, while the close reaches the page at once: keys typed before it may still be on their
// way. The back end therefore puts a key of its own, the input mark, behind every key the window
// had received when the close began, and the page stores once the mark has come. Against a mark
// that never comes, the wait also ends once no key at all has come for INPUT_WAIT_MS; keys still
// on their way keep it going.
export const INPUT_WAIT_MS = 5_000;
/**
 * The back end calls a close off once the page has been silent for its deadline; a page still
 * taking the keys typed before the close tells it so, at most this often.
 */
export const PROGRESS_EVERY_MS = 1_000;
const INPUT_EVENTS = ["keydown", "keyup", "input", "compositionend"] as const;

/**
 * The key the back end hands the page behind the keys typed before a close: F24 with Control, Alt
 * and Shift, which no keyboard sends. WebKit names no such key, so its code tells it.
 */
export const INPUT_MARK = { keyCode: 135, ctrlKey: true, altKey: true, shiftKey: true } as const;

function isInputMark(event: KeyboardEvent): boolean {
  return (
    event.keyCode === INPUT_MARK.keyCode &&
    event.ctrlKey === INPUT_MARK.ctrlKey &&
    event.altKey === INPUT_MARK.altKey &&
    event.shiftKey === INPUT_MARK.shiftKey
  );
}

type ControlElement = HTMLButtonElement | HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

/** The application as the close flush meets it. */
export interface CloseHost {
  readonly editor: Quill;
  closing: boolean;
  readonly ready: boolean;
  readonly compatibilityBlocked: boolean;
  /** Once every paste begun so far has gone in or been refused; never rejects. */
  pastesLanded(): Promise<void>;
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

export function installCloseFlush(
  api: Pick<DesktopApi, "onBeforeClose" | "onCloseAborted">,
  host: CloseHost,
  status: Pick<StatusLine, "showMessage" | "showError">,
): CloseFlush {
  let restoreAfterClose: (() => void) | undefined;
  // A failing store may never succeed again (the back end stops storing after a failure), so it
  // must not hold the window for good: once the writer was told, the next close during the same
  // run of failures goes through.
  let warnedRun = 0;
  let abortMessage = CLOSE_ABORTED;

  async function prepareClose(progress: () => void): Promise<void> {
    await inputSettled(progress);
    progress();
    // A paste begun before the close goes in as the keys typed before it do; its reading is bounded.
    await host.pastesLanded();
    host.closing = true;
    host.editor.disable();
    const controls = [...document.querySelectorAll<ControlElement>("button, input, select, textarea")];
    const recorded = controls.map((control) => control.disabled);
    for (const control of controls) control.disabled = true;
    const restore = () => {
      host.closing = false;
      if (host.ready && !host.compatibilityBlocked) host.editor.enable();
      controls.forEach((control, index) => {
        control.disabled = recorded[index]!;
      });
      $("toolbar").inert = host.compatibilityBlocked;
      host.updateHistoryButtons();
    };
    restoreAfterClose = restore;
    $("toolbar").inert = true;
    await host.preparePanels();
    progress();
    try {
      await host.settle();
    } catch (error) {
      const run = host.storeFailureRun();
      if ((run !== 0 && run === warnedRun) || host.everyChangeKept()) return;
      restore();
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

  // The closes waiting for the input mark.
  const waiting = new Set<() => void>();
  // The mark is the back end's, never the editor's: nothing else in the page sees it.
  const takeMark = (event: KeyboardEvent) => {
    if (!isInputMark(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    for (const done of [...waiting]) done();
  };
  window.addEventListener("keydown", takeMark, true);

  function inputSettled(progress: () => void): Promise<void> {
    return new Promise((resolve) => {
      let timer: ReturnType<typeof setTimeout>;
      let reported = -Infinity;
      const wait = () => {
        clearTimeout(timer);
        timer = setTimeout(done, INPUT_WAIT_MS);
      };
      const keyCame = () => {
        wait();
        if (Date.now() - reported < PROGRESS_EVERY_MS) return;
        reported = Date.now();
        progress();
      };
      const done = () => {
        clearTimeout(timer);
        waiting.delete(done);
        for (const type of INPUT_EVENTS) window.removeEventListener(type, keyCame, true);
        resolve();
      };
      waiting.add(done);
      for (const type of INPUT_EVENTS) window.addEventListener(type, keyCame, true);
      wait();
    });
  }

  const stops = [
    api.onBeforeClose((progress) => prepareClose(progress)),
    api.onCloseAborted(() => {
      restoreAfterClose?.();
      host.resumePanels();
      status.showMessage(abortMessage, true);
      abortMessage = CLOSE_ABORTED;
    }),
  ];
  return {
    dispose() {
      window.removeEventListener("keydown", takeMark, true);
      for (const stop of stops) stop();
    },
  };
}
