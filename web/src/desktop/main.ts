// Entry module of the page: installs the desktop bridge as the read-only global `window.penwise`,
// lets the shell's pointer mark pass, carries the native menu's undo and redo to the page, keeps
// the clipboard on a copy of nothing, names the window in its wordmark, and shows one fixed
// sentence when the start fails.
import { createDesktopApi, type DesktopTransport } from "./desktop-bridge.ts";
import { applyNativeHistoryAction, keepClipboardOnCopyOfNothing } from "./edit-actions.ts";
import { passPointerMark } from "./pointer-mark.ts";
import { invoke, listen } from "./shell.ts";
import { startApplication } from "../renderer/app.ts";
import { element } from "../renderer/dom.ts";

const START_FAILED = "Penwise penceresi hazırlanamadı. Mevcut belgeler değiştirilmedi.";
// The lower-case name of the desktop shell the page runs in; nothing in the page reads it.
const DESKTOP_HOST = "webkitgtk";
// The markup's wordmark names the editor; the running window carries the name of the whole program.
const PRODUCT = "Morvane";

const transport: DesktopTransport = { invoke, listen };

const environment = {
  newId: () => crypto.randomUUID(),
  now: () => new Date().toISOString(),
};

async function printSupported(): Promise<boolean> {
  try {
    return (await invoke("print_supported")) === true;
  } catch {
    return false;
  }
}

// Asked once the bridge listens for the close handshake: until then the window closes without
// this page. Only tells the writer; a start never fails for it.
async function pageRestored(): Promise<boolean> {
  try {
    return (await invoke("take_page_restored")) === true;
  } catch {
    return false;
  }
}

function showStartFailure(): void {
  document.body.classList.remove("is-loading");
  element("message-text").textContent = START_FAILED;
  const bar = element("message-bar");
  bar.hidden = false;
  bar.dataset["kind"] = "error";
}

export async function start(): Promise<void> {
  try {
    const printAvailable = await printSupported();
    const { api } = await createDesktopApi(transport, environment, { printAvailable });
    Object.defineProperty(window, "penwise", { value: api, writable: false, configurable: false, enumerable: false });
    startApplication(api, { environment, pageRestored: await pageRestored() });
    element("desktop-product").textContent = PRODUCT;
    await listen("penwise:edit", (payload) => applyNativeHistoryAction(payload, document));
    keepClipboardOnCopyOfNothing(document);
    document.documentElement.dataset["desktopHost"] = DESKTOP_HOST;
    const printButton = document.getElementById("print-document");
    if (printButton) printButton.hidden = !printAvailable;
    const pdfOption = document.getElementById("export-format")?.querySelector<HTMLOptionElement>('option[value="pdf"]');
    if (pdfOption && !printAvailable) {
      pdfOption.disabled = true;
      pdfOption.hidden = true;
    }
  } catch (error) {
    console.error(error);
    showStartFailure();
  }
}

// First of all the page's key listeners, so that none of them meets the shell's pointer mark.
passPointerMark(window);
void start();
