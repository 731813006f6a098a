// The "Profil ve ayarlar" dialog: the display name, the Morvane account (sign-in with e-mail and
// password or in the browser with a code, sign-out, the Plinks pricing page) and the AI
// connections with their add and edit form. It keeps the page's current settings view and hands
// every new one to the application. One action runs at a time; the browser sign-in's polls run
// beside it, each dropped when the attempt it belongs to has ended. An API key stays in the page
// no longer than its save call takes.
import {
  GATEWAY_BASE_URL,
  MORVANE_ACCOUNT_CONNECTION,
  PROVIDERS,
  isBlank,
  trimWhiteSpace,
  type AccountView,
  type ConnectionView,
  type ProviderId,
  type SettingsView,
} from "../../model/ai-types.ts";
import { MAX_API_KEY } from "../../desktop/ai-boundary.ts";
import type { AIApi } from "../desktop-api.ts";
import { create, element, errorMessage, option } from "../dom.ts";

const PROFILE_TITLE = "Profil ve ayarlar";
const GATEWAY_NAME = "Morvane Gateway";
const NO_CONNECTIONS = "Gateway’ini veya kendi API hesabını bağla. Henüz bir bağlantı eklenmedi.";
const KEY_STORED = "Anahtar kayıtlı";
const KEY_MISSING = "Anahtar eklenmedi";
const KEY_PLACEHOLDER = "Anahtarını buraya yapıştır";
const KEY_PLACEHOLDER_STORED = "Değiştirmek için yeni anahtar gir";
const KEY_HELP = "Anahtar işletim sistemi şifrelemesiyle yerelde saklanır ve bu ekrana geri gönderilmez.";
const KEY_HELP_STORED = "Kayıtlı anahtar geri okunmaz. Boş bırakırsan mevcut anahtar korunur.";
const KEY_TOO_LONG = "API anahtarı en çok 16.384 karakter olabilir. Bu anahtar kaydedilmedi; tamamını yapıştırdığından emin ol.";
const CONNECTION_SAVED = "Bağlantı kaydedildi. AI sekmesinden model listesini yükleyebilirsin.";
const CONNECTION_REMOVED = "Bağlantı kaldırıldı.";
const PROFILE_SAVED = "Profilin kaydedildi.";
const SIGNING_IN = "Giriş yapılıyor…";
const ACCOUNT_CONNECTED = "Morvane hesabın AI bağlantılarına eklendi.";
const CODE_EXPIRED = "Giriş kodunun süresi doldu. Yeniden giriş yapabilirsin.";
const SIGNED_OUT = "Bu cihazdaki Morvane oturumu kapatıldı.";
const ACCOUNT_EXPIRED = "Bu cihazdaki oturumun süresi doldu. Yeniden giriş yap.";
const NO_ACCOUNT = "AI ve Heraldo için Morvane hesabını bu cihaza bağla.";

/** The bridge methods the dialog uses; the account's sign-in methods only where the build has them. */
export type SettingsApi = Pick<
  AIApi,
  "getSettings" | "saveProfile" | "saveConnection" | "removeConnection" | "signOutMorvane" | "openPlinksPricing"
> &
  Partial<Pick<AIApi, "signInMorvaneWithPassword" | "startMorvaneSignIn" | "pollMorvaneSignIn" | "cancelMorvaneSignIn">>;

export interface SettingsPanelOptions {
  /** True from the start of a window close until it is called off. */
  isClosing(): boolean;
  /** Called once an account sign-in has ended with the account connected. */
  onAccountConnected?: () => void;
  /** Called with every view the dialog accepts. */
  onChange(settings: SettingsView): void;
}

type ControlElement = HTMLButtonElement | HTMLInputElement | HTMLSelectElement;

/** A section of the dialog that knows by itself which of its controls can be used (the update section). */
export interface SelfManagedSection {
  refreshControls(): void;
}

function sameAccount(a: AccountView | undefined, b: AccountView | undefined): boolean {
  return a?.email === b?.email && a?.expiresAt === b?.expiresAt;
}

function providerName(id: string): string {
  return PROVIDERS.find((provider) => provider.id === id)?.name ?? id;
}

function providerBaseUrl(id: string): string {
  return PROVIDERS.find((provider) => provider.id === id)?.baseUrl ?? "";
}

export class SettingsPanel {
  settings: SettingsView = { version: 1, profile: { displayName: "" }, connections: [] };
  editId: string | undefined;
  busy = false;
  pending: Promise<void> | undefined;
  pendingError: unknown;
  signInTimer: ReturnType<typeof setTimeout> | undefined;
  signInAttempt = 0;
  returnFocus: HTMLElement | null = null;

  readonly dialog: HTMLDialogElement;
  private updateSection: SelfManagedSection | undefined;
  private readonly listening = new AbortController();
  private readonly closeButton: HTMLButtonElement;
  private readonly profileForm: HTMLFormElement;
  private readonly profileName: HTMLInputElement;
  private readonly accountSection: HTMLElement;
  private readonly accountStatus: HTMLElement;
  private readonly passwordForm: HTMLFormElement;
  private readonly email: HTMLInputElement;
  private readonly password: HTMLInputElement;
  private readonly signInButton: HTMLButtonElement;
  private readonly signInCancelButton: HTMLButtonElement;
  private readonly signOutButton: HTMLButtonElement;
  private readonly plinksButton: HTMLButtonElement;
  private readonly accountFeedbackLine: HTMLElement;
  private readonly newConnectionButton: HTMLButtonElement;
  private readonly connectionList: HTMLElement;
  private readonly connectionForm: HTMLFormElement;
  private readonly connectionHeading: HTMLElement;
  private readonly connectionCancel: HTMLButtonElement;
  private readonly provider: HTMLSelectElement;
  private readonly connectionName: HTMLInputElement;
  private readonly connectionUrl: HTMLInputElement;
  private readonly connectionKey: HTMLInputElement;
  private readonly keyHelp: HTMLElement;
  private readonly deleteButton: HTMLButtonElement;
  private readonly feedbackLine: HTMLElement;
  /** The dialog's sections, where others (the update section) mount theirs too. */
  readonly body: HTMLElement;

  constructor(
    private readonly api: SettingsApi,
    private readonly options: SettingsPanelOptions,
  ) {
    const button = (id: string, text: string, className = "file-button") =>
      create("button", { id, type: "button", class: className }, text);
    const input = (attributes: Record<string, string>) => create("input", attributes);
    const field = (id: string, text: string, control: HTMLElement) =>
      create("label", { class: "settings-field", for: id }, text, control);

    this.closeButton = button("settings-close", "×", "settings-close");
    this.closeButton.setAttribute("aria-label", "Ayarları kapat");

    this.profileName = input({
      id: "profile-name",
      type: "text",
      maxlength: "80",
      placeholder: "Sana nasıl seslenelim?",
      autocomplete: "nickname",
    });
    this.profileForm = create(
      "form",
      { id: "profile-form", class: "settings-form" },
      field("profile-name", "Görünen ad", this.profileName),
      create("button", { type: "submit", class: "file-button save-button" }, "Kaydet"),
    );

    this.accountStatus = create("p", { id: "morvane-account-status", class: "settings-status", "aria-live": "polite" });
    this.email = input({
      id: "morvane-email",
      type: "text",
      inputmode: "email",
      maxlength: "254",
      autocomplete: "username",
      autocapitalize: "none",
      spellcheck: "false",
      required: "",
    });
    this.password = input({
      id: "morvane-password",
      type: "password",
      maxlength: "1024",
      autocomplete: "current-password",
      required: "",
    });
    this.passwordForm = create(
      "form",
      { id: "morvane-password-form", class: "settings-form" },
      field("morvane-email", "E-posta", this.email),
      field("morvane-password", "Parola", this.password),
      create("button", { type: "submit", class: "file-button save-button" }, "Giriş yap"),
    );
    this.passwordForm.hidden = true;
    this.signInButton = button("morvane-sign-in", "Tarayıcıdan hesabı bağla ↗");
    this.signInCancelButton = button("morvane-sign-in-cancel", "Girişi iptal et");
    this.signInCancelButton.hidden = true;
    this.signOutButton = button("morvane-sign-out", "Oturumu kapat");
    this.signOutButton.hidden = true;
    this.plinksButton = button("morvane-plinks", "Plinks’i web’de al ↗");
    this.accountFeedbackLine = create("p", { id: "morvane-account-feedback", class: "settings-feedback" });
    this.accountSection = create(
      "section",
      { id: "morvane-account", class: "settings-section" },
      create("h3", {}, "Morvane hesabı"),
      this.accountStatus,
      this.passwordForm,
      create(
        "div",
        { class: "settings-actions" },
        this.signInButton,
        this.signInCancelButton,
        this.signOutButton,
        this.plinksButton,
      ),
      this.accountFeedbackLine,
    );
    this.accountSection.hidden = api.startMorvaneSignIn === undefined;

    this.newConnectionButton = button("connection-new", "＋ Bağlantı ekle");
    this.connectionList = create("div", { id: "connection-list", class: "connection-list" });
    this.connectionHeading = create("h4", { id: "connection-form-heading" }, "Yeni bağlantı");
    this.connectionCancel = button("connection-cancel", "Vazgeç");
    this.provider = create(
      "select",
      { id: "connection-provider" },
      ...PROVIDERS.map((provider) => option(provider.id, provider.name)),
    );
    this.connectionName = input({
      id: "connection-name",
      type: "text",
      maxlength: "80",
      placeholder: "Örn. Kişisel Gateway",
      required: "",
    });
    this.connectionUrl = input({
      id: "connection-url",
      type: "url",
      placeholder: "https://…/v1",
      required: "",
      autocomplete: "off",
    });
    // No length limit on the field: a limit would cut a longer pasted key without a word, and the
    // cut key would be saved. A key the back end cannot take is refused on submit instead.
    this.connectionKey = input({
      id: "connection-key",
      type: "password",
      autocomplete: "off",
      spellcheck: "false",
      placeholder: KEY_PLACEHOLDER,
    });
    this.keyHelp = create("p", { id: "connection-key-help", class: "settings-help" });
    this.deleteButton = button("connection-delete", "Bağlantıyı kaldır");
    this.deleteButton.hidden = true;
    this.connectionForm = create(
      "form",
      { id: "connection-form", class: "settings-form connection-form" },
      create("div", { class: "connection-form-header" }, this.connectionHeading, this.connectionCancel),
      field("connection-provider", "Sağlayıcı", this.provider),
      field("connection-name", "Bağlantı adı", this.connectionName),
      field("connection-url", "API adresi", this.connectionUrl),
      field("connection-key", "API anahtarı", this.connectionKey),
      this.keyHelp,
      create(
        "div",
        { class: "settings-actions" },
        this.deleteButton,
        create("button", { type: "submit", class: "file-button save-button" }, "Bağlantıyı kaydet"),
      ),
    );
    this.connectionForm.hidden = true;

    this.feedbackLine = create("p", { id: "settings-feedback", class: "settings-feedback" });
    this.dialog = create(
      "dialog",
      { id: "settings-dialog", class: "app-dialog settings-dialog", "aria-labelledby": "settings-heading" },
      create(
        "header",
        { class: "settings-header" },
        create("div", {}, create("p", { class: "settings-eyebrow" }, "SANA AİT BİR ALAN"), create("h2", { id: "settings-heading" }, "Profil ve ayarlar")),
        this.closeButton,
      ),
      (this.body = create(
        "div",
        { class: "settings-body" },
        create(
          "section",
          { class: "settings-section" },
          create("div", { class: "settings-section-title" }, create("h3", {}, "Profilin"), create("span", { class: "settings-note" }, "Bu cihazda")),
          this.profileForm,
          create(
            "p",
            { class: "settings-help" },
            "Profilin ve belgelerin bu bilgisayarda kalır. AI kullanırken seçtiğin metin, seçtiğin API’ye gönderilir.",
          ),
        ),
        this.accountSection,
        create(
          "section",
          { class: "settings-section" },
          create("div", { class: "settings-section-title" }, create("h3", {}, "AI bağlantıları"), this.newConnectionButton),
          this.connectionList,
          this.connectionForm,
        ),
        this.feedbackLine,
      )),
      create("footer", { class: "settings-footer" }, "Penwise · Yerel çalışma alanın"),
    );
    document.body.append(this.dialog);
    this.installHandlers();
    this.renderList();
  }

  /** The update section, mounted into `body`: after each action of the dialog it sets its own controls again. */
  attachUpdateSection(section: SelfManagedSection): void {
    this.updateSection = section;
  }

  /** Loads the stored settings; called once the workspace is loaded. */
  async initialize(): Promise<void> {
    const view = await this.api.getSettings();
    if (!this.options.isClosing()) this.update(view);
  }

  open(): void {
    if (this.options.isClosing() || this.dialog.open) return;
    this.returnFocus = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    this.feedback("");
    this.accountFeedback("");
    this.resetForm();
    this.dialog.showModal();
    this.showAccount();
    this.profileName.focus();
  }

  close(): void {
    if (this.busy || this.options.isClosing()) return;
    this.connectionKey.value = "";
    this.password.value = "";
    this.dialog.close();
    this.returnFocus?.focus();
  }

  update(view: SettingsView): void {
    if (this.options.isClosing()) return;
    this.settings = view;
    this.showAccount();
    this.profileName.value = view.profile.displayName;
    element("profile-label").textContent = view.profile.displayName === "" ? PROFILE_TITLE : view.profile.displayName;
    this.renderList();
    this.options.onChange(view);
  }

  edit(connection?: ConnectionView): void {
    if (this.busy || this.options.isClosing()) return;
    this.editId = connection?.id;
    this.connectionForm.hidden = false;
    this.provider.value = connection?.provider ?? "gateway";
    this.connectionName.value = connection?.name ?? GATEWAY_NAME;
    this.connectionUrl.value = connection?.baseUrl ?? GATEWAY_BASE_URL;
    this.connectionKey.value = "";
    this.showKeyRule();
    this.deleteButton.hidden = connection === undefined;
    this.connectionHeading.textContent = connection === undefined ? "Yeni bağlantı" : "Bağlantıyı düzenle";
    this.feedback("");
    this.connectionName.focus();
    this.connectionForm.scrollIntoView({ block: "nearest", behavior: "smooth" });
  }

  resetForm(): void {
    this.connectionForm.hidden = true;
    this.connectionKey.value = "";
    this.editId = undefined;
  }

  feedback(message: string, error = false): void {
    if (this.options.isClosing()) return;
    showLine(this.feedbackLine, message, error);
  }

  accountFeedback(message: string, error = false): void {
    if (this.options.isClosing()) return;
    showLine(this.accountFeedbackLine, message, error);
  }

  /** Runs one action with the dialog's controls locked; its failure goes to `onError`. */
  async run(action: () => Promise<void>, onError: (error: unknown) => void = (error) => this.feedback(errorMessage(error), true)): Promise<void> {
    if (this.busy || this.options.isClosing()) return;
    this.busy = true;
    this.lockControls(true);
    this.pendingError = undefined;
    const task = (async () => {
      try {
        await action();
      } catch (error) {
        this.pendingError = error;
        onError(error);
      }
    })();
    this.pending = task;
    try {
      await task;
    } finally {
      if (this.pending === task) this.pending = undefined;
      this.busy = false;
      if (!this.options.isClosing()) {
        this.lockControls(false);
        this.updateSection?.refreshControls();
      }
    }
  }

  showAccount(): void {
    if (this.signInTimer !== undefined) return;
    const account = this.settings.account;
    const active = account !== undefined && account.expiresAt * 1_000 > Date.now();
    this.passwordForm.hidden = active || this.api.signInMorvaneWithPassword === undefined;
    this.signInButton.hidden = active;
    this.signInCancelButton.hidden = true;
    this.signOutButton.hidden = account === undefined;
    if (account === undefined) this.accountStatus.textContent = NO_ACCOUNT;
    else this.accountStatus.textContent = active ? `Bağlı: ${account.email}` : ACCOUNT_EXPIRED;
  }

  async signInWithPassword(): Promise<void> {
    const signIn = this.api.signInMorvaneWithPassword;
    if (signIn === undefined || this.busy || this.signInTimer !== undefined || this.options.isClosing()) return;
    const email = trimWhiteSpace(this.email.value);
    const password = this.password.value;
    this.password.value = "";
    let connected = false;
    await this.run(
      async () => {
        this.accountFeedback(SIGNING_IN);
        this.update(await signIn({ email, password }));
        this.email.value = "";
        this.accountFeedback(ACCOUNT_CONNECTED);
        connected = true;
      },
      (error) => this.accountFeedback(errorMessage(error), true),
    );
    if (connected) this.finishAccountConnection();
  }

  async startWebSignIn(): Promise<void> {
    const start = this.api.startMorvaneSignIn;
    if (start === undefined || this.busy || this.options.isClosing()) return;
    this.password.value = "";
    await this.run(
      async () => {
        this.accountFeedback("");
        this.stopPolling();
        const attempt = ++this.signInAttempt;
        const prompt = await start();
        if (attempt !== this.signInAttempt || this.options.isClosing()) return;
        this.passwordForm.hidden = true;
        this.signInButton.hidden = true;
        this.signInCancelButton.hidden = false;
        this.accountStatus.textContent = `Tarayıcıda ${prompt.code} kodunu girip bağlantıyı onayla.`;
        this.armPoll(attempt, prompt.intervalSeconds * 1_000);
      },
      (error) => this.accountFeedback(errorMessage(error), true),
    );
  }

  async cancelSignIn(): Promise<void> {
    if (this.busy || this.options.isClosing()) return;
    this.signInAttempt += 1;
    this.stopPolling();
    await this.run(
      async () => {
        await this.api.cancelMorvaneSignIn?.();
        const view = await this.api.getSettings();
        if (sameAccount(view.account, this.settings.account)) this.showAccount();
        else this.update(view);
      },
      (error) => {
        this.showAccount();
        this.accountFeedback(errorMessage(error), true);
      },
    );
  }

  /**
   * Closes the dialog and goes on to what the account opens. While an action runs the dialog
   * stays open, and so does the view under it: it must not change behind a modal dialog.
   */
  finishAccountConnection(): void {
    const connected = this.options.onAccountConnected;
    if (this.options.isClosing() || connected === undefined) return;
    this.close();
    if (!this.dialog.open) connected();
  }

  /** Before the window closes: no key or password left in the page, no action or sign-in running. */
  async prepareClose(): Promise<void> {
    this.connectionKey.value = "";
    this.password.value = "";
    await this.pending;
    if (this.signInTimer === undefined) return;
    this.signInAttempt += 1;
    this.stopPolling();
    await this.api.cancelMorvaneSignIn?.().catch(() => undefined);
  }

  resumeAfterCloseFailure(): void {
    if (this.busy || this.options.isClosing()) return;
    this.lockControls(false);
    this.updateSection?.refreshControls();
    if (this.pendingError !== undefined) this.feedback(errorMessage(this.pendingError), true);
    this.showAccount();
  }

  dispose(): void {
    this.listening.abort();
    this.stopPolling();
    this.dialog.remove();
  }

  private installHandlers(): void {
    const signal = this.listening.signal;
    const on = (target: EventTarget, type: string, listener: (event: Event) => void) =>
      target.addEventListener(type, listener, { signal });
    const submit = (form: HTMLFormElement, action: () => void) =>
      on(form, "submit", (event) => {
        event.preventDefault();
        action();
      });
    on(this.closeButton, "click", () => this.close());
    on(this.dialog, "cancel", (event) => {
      event.preventDefault();
      this.close();
    });
    submit(this.profileForm, () => void this.saveProfile());
    submit(this.passwordForm, () => void this.signInWithPassword());
    submit(this.connectionForm, () => void this.saveConnection());
    on(this.signInButton, "click", () => void this.startWebSignIn());
    on(this.signInCancelButton, "click", () => void this.cancelSignIn());
    on(this.signOutButton, "click", () => void this.signOut());
    on(this.plinksButton, "click", () => void this.openPricing());
    on(this.newConnectionButton, "click", () => this.edit());
    on(this.connectionCancel, "click", () => this.resetForm());
    on(this.deleteButton, "click", () => void this.removeConnection());
    on(this.provider, "change", () => this.changeProvider());
  }

  private renderList(): void {
    const shown = this.settings.connections.filter((connection) => connection.id !== MORVANE_ACCOUNT_CONNECTION);
    if (shown.length === 0) {
      this.connectionList.replaceChildren(
        ...(this.settings.account === undefined ? [create("p", { class: "connection-empty" }, NO_CONNECTIONS)] : []),
      );
      return;
    }
    this.connectionList.replaceChildren(...shown.map((connection) => this.card(connection)));
  }

  private card(connection: ConnectionView): HTMLButtonElement {
    const marker = connection.provider === "gateway" ? "M" : (Array.from(connection.name)[0] ?? "").toLocaleUpperCase("tr");
    const detail = `${providerName(connection.provider)} · ${connection.hasKey ? KEY_STORED : KEY_MISSING}`;
    const card = create(
      "button",
      { type: "button", class: "connection-card" },
      create("span", { class: "connection-marker", "aria-hidden": "true" }, marker),
      create(
        "span",
        { class: "connection-copy" },
        create("span", { class: "connection-name" }, connection.name),
        create("span", { class: "connection-detail" }, detail),
      ),
      create("span", { class: "connection-arrow", "aria-hidden": "true" }, "›"),
    );
    card.addEventListener("click", () => this.edit(connection), { signal: this.listening.signal });
    return card;
  }

  private editedConnection(): ConnectionView | undefined {
    return this.settings.connections.find((connection) => connection.id === this.editId);
  }

  private showKeyRule(): void {
    const stored = this.editedConnection()?.hasKey === true;
    this.connectionKey.required = !stored;
    this.connectionKey.placeholder = stored ? KEY_PLACEHOLDER_STORED : KEY_PLACEHOLDER;
    this.keyHelp.textContent = stored ? KEY_HELP_STORED : KEY_HELP;
  }

  private changeProvider(): void {
    const provider = this.provider.value;
    this.connectionUrl.value = providerBaseUrl(provider);
    if (this.editId === undefined || isBlank(this.connectionName.value)) this.connectionName.value = providerName(provider);
    this.showKeyRule();
  }

  private async saveConnection(): Promise<void> {
    const key = this.connectionKey.value;
    this.connectionKey.value = "";
    if (this.busy || this.options.isClosing()) return;
    if (key.length > MAX_API_KEY) {
      this.feedback(KEY_TOO_LONG, true);
      return;
    }
    const draft = {
      ...(this.editId === undefined ? {} : { id: this.editId }),
      name: trimWhiteSpace(this.connectionName.value),
      provider: this.provider.value as ProviderId,
      baseUrl: trimWhiteSpace(this.connectionUrl.value),
      ...(key === "" ? {} : { apiKey: key }),
    };
    await this.run(async () => {
      this.update(await this.api.saveConnection(draft));
      this.resetForm();
      this.feedback(CONNECTION_SAVED);
    });
  }

  private async removeConnection(): Promise<void> {
    const id = this.editId;
    if (id === undefined) return;
    await this.run(async () => {
      this.update(await this.api.removeConnection(id));
      this.resetForm();
      this.feedback(CONNECTION_REMOVED);
    });
  }

  private async saveProfile(): Promise<void> {
    const displayName = trimWhiteSpace(this.profileName.value);
    await this.run(async () => {
      this.update(await this.api.saveProfile({ displayName }));
      this.feedback(PROFILE_SAVED);
    });
  }

  private async signOut(): Promise<void> {
    await this.run(
      async () => {
        this.update(await this.api.signOutMorvane());
        this.accountFeedback(SIGNED_OUT);
      },
      (error) => this.accountFeedback(errorMessage(error), true),
    );
  }

  private async openPricing(): Promise<void> {
    await this.run(
      () => this.api.openPlinksPricing(),
      (error) => this.accountFeedback(errorMessage(error), true),
    );
  }

  private armPoll(attempt: number, interval: number): void {
    this.signInTimer = setTimeout(() => void this.poll(attempt, interval), interval);
  }

  private stopPolling(): void {
    clearTimeout(this.signInTimer);
    this.signInTimer = undefined;
  }

  // The timer stays set while its poll is out, so that the flow counts as running until the answer.
  private async poll(attempt: number, interval: number): Promise<void> {
    const poll = this.api.pollMorvaneSignIn;
    const stale = () => attempt !== this.signInAttempt || this.options.isClosing();
    if (stale() || poll === undefined) return;
    let answer;
    try {
      answer = await poll();
    } catch (error) {
      if (stale()) return;
      this.stopPolling();
      this.showAccount();
      this.accountFeedback(errorMessage(error), true);
      return;
    }
    if (stale()) return;
    if (answer.status === "pending") {
      this.armPoll(attempt, interval);
      return;
    }
    this.stopPolling();
    if (answer.status === "expired") {
      this.showAccount();
      this.accountFeedback(CODE_EXPIRED, true);
      return;
    }
    this.update(answer.settings);
    this.accountFeedback(ACCOUNT_CONNECTED);
    this.finishAccountConnection();
  }

  private lockControls(locked: boolean): void {
    for (const control of this.dialog.querySelectorAll<ControlElement>("button, input, select")) control.disabled = locked;
  }
}

function showLine(line: HTMLElement, message: string, error: boolean): void {
  line.textContent = message;
  line.classList.toggle("is-error", error && message !== "");
}
