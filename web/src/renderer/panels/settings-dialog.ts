// The "Profil ve ayarlar" dialog as far as this build has it: the update section, opened by the
// profile button and the native menu's "updates" item, and its part of the close handshake.
import type { UpdateApi } from "../desktop-api.ts";
import { create } from "../dom.ts";
import { mountUpdateSection, type UpdatePanel } from "./update-panel.ts";

export class SettingsDialog {
  readonly dialog: HTMLDialogElement;
  readonly updates: UpdatePanel;
  private readonly listening = new AbortController();
  private returnFocus: HTMLElement | null = null;

  constructor(
    api: UpdateApi,
    private readonly isClosing: () => boolean,
  ) {
    const closeButton = create(
      "button",
      { id: "settings-close", type: "button", class: "blogger-close", "aria-label": "Ayarları kapat" },
      "×",
    );
    const body = create("div", { class: "blogger-body" });
    this.dialog = create(
      "dialog",
      { id: "settings-dialog", class: "app-dialog blogger-dialog", "aria-labelledby": "settings-heading" },
      create(
        "header",
        { class: "blogger-header" },
        create("div", {}, create("p", { class: "eyebrow" }, "SANA AİT BİR ALAN"), create("h2", { id: "settings-heading" }, "Profil ve ayarlar")),
        closeButton,
      ),
      body,
      create("footer", { class: "blogger-actions" }, "Penwise · Yerel çalışma alanın"),
    );
    document.body.append(this.dialog);
    this.updates = mountUpdateSection(body, api, isClosing);
    const signal = this.listening.signal;
    closeButton.addEventListener("click", () => this.close(), { signal });
    this.dialog.addEventListener(
      "cancel",
      (event) => {
        event.preventDefault();
        this.close();
      },
      { signal },
    );
  }

  /** Called once the workspace is loaded. */
  initialize(): Promise<void> {
    return this.updates.initialize();
  }

  open(): void {
    if (this.isClosing() || this.dialog.open) return;
    this.returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    this.dialog.showModal();
    this.updates.refresh();
  }

  close(): void {
    if (this.updates.busy || this.isClosing() || !this.dialog.open) return;
    this.dialog.close();
    this.returnFocus?.focus();
  }

  prepareClose(): Promise<void> {
    return this.updates.prepareClose();
  }

  resumeAfterCloseFailure(): void {
    if (!this.isClosing()) this.updates.refresh();
  }

  dispose(): void {
    this.listening.abort();
    this.updates.dispose();
    this.dialog.remove();
  }
}
