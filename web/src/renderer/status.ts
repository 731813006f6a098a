// The status line and the message bar: whether the workspace is stored, the active document's
// counts, and the one message shown above the page.
import { element as $, errorMessage } from "./dom.ts";
import type { TextCounts } from "./editing-session.ts";

export const SAVE_STATUS = Object.freeze({
  opening: "Açılıyor…",
  openFailed: "Açılamadı",
  pending: "Kaydediliyor…",
  saved: "Bu bilgisayara kaydedildi",
  failed: "Kaydedilemedi",
  readOnly: "Salt okunur · aslı korunuyor",
});

/** Shown by a page the window loaded again after its page was lost. */
export const PAGE_RESTORED =
  "Sayfa beklenmedik biçimde durdu ve belgeler son kaydedildikleri hâliyle yeniden açıldı; son birkaç saniyede yazılanlar eksik olabilir.";

export type SaveState = "saved" | "pending" | "error";

const FAILED_PREFIX = "İşlem tamamlanamadı. ";
const grouping = new Intl.NumberFormat("tr-TR");

export class StatusLine {
  private readonly listening = new AbortController();

  /** `readOnly`: whether the document shown is one the editor may not change. */
  constructor(private readonly readOnly: () => boolean) {
    $("message-dismiss").addEventListener(
      "click",
      () => {
        $("message-bar").hidden = true;
      },
      { signal: this.listening.signal },
    );
  }

  setSaveStatus(text: string, state: SaveState = "saved"): void {
    const shown = state === "saved" && this.readOnly() ? SAVE_STATUS.readOnly : text;
    $("save-status-text").textContent = shown;
    $("save-status").dataset["state"] = state;
  }

  // The editor's final line break is neither a word nor a character the writer typed.
  showCounts(counts: TextCounts): void {
    $("word-count").textContent = `${grouping.format(counts.words)} kelime`;
    $("character-count").textContent = `${grouping.format(counts.characters - 1)} karakter`;
  }

  showMessage(message: string, isError = false, detail = ""): void {
    $("message-text").textContent = message;
    const bar = $("message-bar");
    bar.title = detail;
    bar.dataset["kind"] = isError ? "error" : "info";
    bar.hidden = false;
  }

  /** Whether the bar is open on `message`. */
  isShowing(message: string): boolean {
    return !$("message-bar").hidden && $("message-text").textContent === message;
  }

  /** Closes the bar when it still shows `message`; a message that took its place stays. */
  hideMessage(message: string): void {
    if (this.isShowing(message)) $("message-bar").hidden = true;
  }

  showError(error: unknown): void {
    this.showMessage(failureMessage(error), true);
  }

  dispose(): void {
    this.listening.abort();
  }
}

/** The message for a failed operation: the general opening and the error's own sentence. */
export function failureMessage(error: unknown): string {
  return FAILED_PREFIX + errorMessage(error);
}

/** A number as the page writes it: with Turkish digit grouping. */
export function groupedNumber(value: number): string {
  return grouping.format(value);
}
