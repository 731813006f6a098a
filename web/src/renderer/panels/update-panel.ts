// The update section of the settings dialog: the installed version, the status sentence, the
// automatic-check switch, the check button and, once a verified update is ready, the button that
// saves the documents and restarts into the new version. One action runs at a time; the state
// the back end sends arrives at any time, also during an action.
import type { UpdateApi, UpdateState } from "../desktop-api.ts";
import { create } from "../dom.ts";

export const UPDATE_ACTION_FAILED = "Güncelleme işlemi tamamlanamadı. Belgen açık kaldı; yeniden deneyebilirsin.";
const LOADING = "Güncelleme durumu yükleniyor…";

export interface UpdateControls {
  version: HTMLElement;
  automatic: HTMLInputElement;
  status: HTMLElement;
  check: HTMLButtonElement;
  install: HTMLButtonElement;
}

export class UpdatePanel {
  state: UpdateState | null = null;
  busy = false;
  pending: Promise<void> | undefined;
  private readonly listening = new AbortController();
  private readonly stopEvents: () => void;

  constructor(
    private readonly api: UpdateApi,
    private readonly controls: UpdateControls,
    private readonly isClosing: () => boolean,
  ) {
    const signal = this.listening.signal;
    controls.check.addEventListener("click", () => void this.run(() => api.checkForUpdates()), { signal });
    controls.automatic.addEventListener(
      "change",
      () => {
        // Read before the action's first redraw puts the stored state back into the box.
        const enabled = controls.automatic.checked;
        void this.run(() => api.setAutomaticUpdates(enabled));
      },
      { signal },
    );
    controls.install.addEventListener(
      "click",
      () =>
        void this.run(async () => {
          await api.installUpdate();
          return this.state;
        }),
      { signal },
    );
    this.stopEvents = api.onUpdateState((state) => {
      this.state = state;
      this.refresh();
    });
    this.refresh();
  }

  /** The first state, when the settings dialog initialises. */
  initialize(): Promise<void> {
    return this.run(() => this.api.getUpdateState());
  }

  refresh(): void {
    if (this.isClosing()) return;
    const { version, automatic, status } = this.controls;
    const state = this.state;
    version.textContent = state === null ? "…" : `v${state.version}`;
    status.textContent = state === null ? LOADING : state.message;
    automatic.checked = state === null || state.automatic;
    this.refreshControls();
  }

  /**
   * Which controls can be used now, leaving every text as it is (a failure's sentence stays):
   * the settings dialog calls it once its own action has unlocked every control of the dialog.
   */
  refreshControls(): void {
    if (this.isClosing()) return;
    const { automatic, check, install } = this.controls;
    const state = this.state;
    automatic.disabled = this.busy || state === null || state.status === "unconfigured" || state.status === "unsupported";
    check.disabled = this.busy || state === null || !state.canCheck;
    const canInstall = state !== null && state.canInstall;
    install.hidden = !canInstall;
    install.disabled = this.busy || !canInstall;
  }

  /** Waits for the running action; the settings dialog calls it while the window closes. */
  async prepareClose(): Promise<void> {
    await this.pending?.catch(() => undefined);
  }

  dispose(): void {
    this.listening.abort();
    this.stopEvents();
  }

  private async run(action: () => Promise<UpdateState | null>): Promise<void> {
    if (this.busy || this.isClosing()) return;
    this.busy = true;
    this.refresh();
    const running = (async () => {
      try {
        const state = await action();
        if (state !== null) this.state = state;
        this.refresh();
      } catch {
        if (!this.isClosing()) this.controls.status.textContent = UPDATE_ACTION_FAILED;
      }
    })();
    this.pending = running;
    try {
      await running;
    } finally {
      if (this.pending === running) this.pending = undefined;
      this.busy = false;
      // A failure's sentence stays until the next state arrives.
      const shown = this.controls.status.textContent;
      this.refresh();
      if (!this.isClosing()) this.controls.status.textContent = shown;
    }
  }
}

/** Builds the section "Penwise güncellemeleri" into `parent` and the panel that runs it. */
export function mountUpdateSection(parent: HTMLElement, api: UpdateApi, isClosing: () => boolean): UpdatePanel {
  const controls: UpdateControls = {
    version: create("p", { id: "update-version", class: "update-version" }, "…"),
    automatic: create("input", { id: "update-automatic", type: "checkbox" }),
    status: create("p", { id: "update-status", class: "update-status", role: "status", "aria-live": "polite" }, LOADING),
    check: create("button", { id: "update-check", type: "button", class: "file-button" }, "Güncellemeleri denetle"),
    install: create(
      "button",
      { id: "update-install", type: "button", class: "file-button save-button" },
      "Kaydet ve yeniden başlat",
    ),
  };
  controls.automatic.checked = true;
  controls.check.disabled = true;
  controls.install.hidden = true;
  controls.install.disabled = true;
  parent.append(
    create(
      "section",
      { class: "settings-section update-section", "aria-labelledby": "update-heading" },
      create("h3", { id: "update-heading" }, "Penwise güncellemeleri"),
      controls.version,
      create("label", { class: "update-automatic", for: "update-automatic" }, controls.automatic, "Güncellemeleri otomatik denetle ve indir"),
      controls.status,
      create("div", { class: "dialog-actions update-actions" }, controls.check, controls.install),
    ),
  );
  return new UpdatePanel(api, controls, isClosing);
}
