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
// one before, so keys typed before the close may still be on their way when the close arrives.
// Once no key has come for INPUT_QUIET_MS after the last one was handled, none is; keys that
// keep coming are taken for at most INPUT_WAIT_MS, well within the close's deadline.
const INPUT_QUIET_MS = 200;
const INPUT_WAIT_MS = 5_000;
const INPUT_EVENTS = ["keydown", "keyup", "input", "compositionend"] as const;

type ControlElement = HTMLButtonElement | HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

/** The application as the close flush meets it. */
export interface CloseHost {
  readonly editor: Quill;
  closing: boolean;
  readonly ready: boolean;
  readonly compatibilityBlocked: boolean;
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

  async function prepareClose(): Promise<void> {
    await inputSettled();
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

  function inputSettled(): Promise<void> {
    return new Promise((resolve) => {
      const last = performance.now() + INPUT_WAIT_MS;
      let timer: ReturnType<typeof setTimeout>;
      const wait = () => {
        clearTimeout(timer);
        timer = setTimeout(done, Math.max(0, Math.min(INPUT_QUIET_MS, last - performance.now())));
      };
      const done = () => {
        for (const type of INPUT_EVENTS) window.removeEventListener(type, wait, true);
        resolve();
      };
      for (const type of INPUT_EVENTS) window.addEventListener(type, wait, true);
      wait();
    });
  }

  const stops = [
    api.onBeforeClose(() => prepareClose()),
    api.onCloseAborted(() => {
      restoreAfterClose?.();
      host.resumePanels();
      status.showMessage(abortMessage, true);
      abortMessage = CLOSE_ABORTED;
    }),
  ];
  return {
    dispose() {
      for (const stop of stops) stop();
    },
  };
}
