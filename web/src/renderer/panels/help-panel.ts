// The help assistant: four offline guides about the editor, and short questions about the Morvane
// account and its Gateway sent to the maker's free help service. Only the typed question leaves
// the computer. One question runs at a time; a question that was cancelled, or whose panel was
// hidden, never shows its late answer.
import type { HelpApi } from "../desktop-api.ts";
import { closeOnEscape, create, errorMessage, panelHeader } from "../dom.ts";
import { HELP_GUIDES } from "./help-guides.ts";

const MAX_QUESTION = 500;
const MAX_MESSAGES = 20;
const MAX_ANSWER = 32_000;
const MAX_MODEL = 300;
// The maker's support address, named in the notice shown when the service has no answer: fixed
// when the page is built (web/build.mjs), found on the global object by page code run from source.
declare const PENWISE_SUPPORT_EMAIL: string | undefined;
const SUPPORT_EMAIL = typeof PENWISE_SUPPORT_EMAIL === "string" ? PENWISE_SUPPORT_EMAIL : "";

const GREETING =
  "Merhaba! Penwise kullanımını kısa rehberlerden öğrenebilir, Morvane hesabın ve Gateway hakkında soru sorabilirsin.";
const ASKING = "Asistana soruluyor…";
const TOO_LONG = "Sorunu en fazla 500 karakterle yazabilirsin.";
const CANCELLED = "Yardım isteği iptal edildi.";
const GUIDE_STATUS = "Penwise kısa rehberi · Çevrimdışı";
const ANSWERED = "Morvane yardım asistanı · Ücretsiz";
const FALLBACK_STATUS = "Kısa rehberleri kullanmaya devam edebilirsin.";
const FAILED_STATUS = "Kısa rehberleri çevrimdışı kullanabilirsin.";
const UNSUPPORTED_REPLY = "Yardım yanıtının biçimi desteklenmiyor.";
// Control characters; TAB, LF and CR are allowed in answers only.
const CONTROL = /[\u0000-\u001f\u007f]/;
const ANSWER_CONTROL = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]/;

export type HelpMessageKind = "user" | "guide" | "assistant" | "notice";

export interface HelpPanelOptions {
  /** True while the window closes or before the editor is ready. */
  isClosing(): boolean;
}

interface HelpAnswer {
  answer: string;
  model: string;
  cached: boolean;
}

function fallbackNotice(): string {
  return `Yardım servisi şu an yanıt veremiyor. Biraz sonra tekrar deneyebilir veya ${SUPPORT_EMAIL} adresine yazabilirsin.`;
}

/** The service's answer as the back end rebuilt it; anything else is refused. */
function helpAnswer(value: unknown): HelpAnswer {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Error(UNSUPPORTED_REPLY);
  const { answer, model, cached } = value as Record<string, unknown>;
  if (
    typeof answer !== "string" ||
    answer.trim() === "" ||
    answer.length > MAX_ANSWER ||
    ANSWER_CONTROL.test(answer) ||
    typeof model !== "string" ||
    model.trim() === "" ||
    model.length > MAX_MODEL ||
    CONTROL.test(model) ||
    typeof cached !== "boolean"
  ) {
    throw new Error(UNSUPPORTED_REPLY);
  }
  return { answer: answer.trim(), model: model.trim(), cached };
}

export class HelpPanel {
  requestId: string | null = null;
  sequence = 0;
  cancelling: Promise<void> | null = null;

  readonly section: HTMLElement;
  private readonly toggleButton: HTMLButtonElement | null;
  private readonly guideButtons: HTMLButtonElement[];
  private readonly messages: HTMLElement;
  private readonly input: HTMLInputElement;
  private readonly sendButton: HTMLButtonElement;
  private readonly cancelButton: HTMLButtonElement;
  private readonly statusLine: HTMLElement;
  private readonly listening = new AbortController();

  constructor(
    private readonly api: HelpApi,
    private readonly options: HelpPanelOptions,
  ) {
    const closeButton = create("button", { type: "button", class: "help-close", "aria-label": "Yardımı kapat" }, "×");
    this.guideButtons = HELP_GUIDES.map((guide) => create("button", { type: "button", class: "help-guide" }, guide.question));
    this.messages = create("div", {
      id: "help-messages",
      class: "help-messages",
      role: "log",
      "aria-label": "Yardım yanıtları",
      "aria-live": "polite",
    });
    this.input = create("input", {
      id: "help-question",
      class: "help-question",
      type: "text",
      maxlength: String(MAX_QUESTION),
      placeholder: "Nasıl yardımcı olabilirim?",
      autocomplete: "off",
    });
    this.sendButton = create("button", { type: "submit", class: "help-send", "aria-label": "Yardım sorusunu gönder" }, "↑");
    this.statusLine = create("p", { id: "help-status", class: "help-status", role: "status" });
    this.cancelButton = create("button", { id: "help-cancel", type: "button", class: "help-cancel" }, "İptal");
    this.cancelButton.hidden = true;
    const form = create(
      "form",
      { id: "help-form", class: "help-form" },
      create("label", { for: "help-question" }, "Morvane / Gateway hakkında sor"),
      create("div", { class: "help-ask" }, this.input, this.sendButton),
      this.statusLine,
      this.cancelButton,
    );
    this.section = create(
      "section",
      { id: "help-panel", class: "help-panel", role: "dialog", "aria-label": "Yardım asistanı" },
      panelHeader("BİRLİKTE ÇÖZELİM", "Yardım asistanı", closeButton),
      create("p", { class: "help-intro" }, "Penwise için kısa rehberler; Morvane ve Gateway soruların için WebUI’deki ücretsiz asistan."),
      create("nav", { id: "help-guides", class: "help-guides", "aria-label": "Penwise kısa rehberleri" }, ...this.guideButtons),
      this.messages,
      form,
      create("p", { class: "help-privacy" }, "Yalnız yazdığın soru Morvane’a gönderilir. Belgen ve API anahtarın eklenmez."),
    );
    this.section.hidden = true;
    document.body.append(this.section);
    this.toggleButton = document.getElementById("help-toggle") as HTMLButtonElement | null;
    this.addMessage(GREETING, "assistant");

    const signal = this.listening.signal;
    closeButton.addEventListener("click", () => this.toggle(false), { signal });
    this.guideButtons.forEach((button, index) =>
      button.addEventListener("click", () => this.showGuide(index), { signal }),
    );
    form.addEventListener(
      "submit",
      (event) => {
        event.preventDefault();
        void this.ask();
      },
      { signal },
    );
    this.input.addEventListener("input", () => this.updateControls(), { signal });
    this.cancelButton.addEventListener("click", () => void this.cancel(), { signal });
    closeOnEscape(this.section, () => this.toggle(false), signal);
    this.updateControls();
  }

  get busy(): boolean {
    return this.requestId !== null || this.cancelling !== null;
  }

  get shown(): boolean {
    return !this.section.hidden;
  }

  /** Shows or hides the panel; without `open` it switches. Hiding cancels the running question. */
  toggle(open?: boolean): void {
    if (this.options.isClosing()) return;
    const show = open ?? this.section.hidden;
    this.section.hidden = !show;
    this.toggleButton?.setAttribute("aria-expanded", String(show));
    if (show) {
      this.updateControls();
      this.input.focus();
    } else {
      void this.cancel();
      this.toggleButton?.focus();
    }
  }

  addMessage(text: string, kind: HelpMessageKind): void {
    const message = create("p", { class: `help-message help-message-${kind}` });
    message.textContent = text;
    this.messages.append(message);
    while (this.messages.childElementCount > MAX_MESSAGES) this.messages.firstElementChild?.remove();
    this.messages.scrollTop = this.messages.scrollHeight;
  }

  updateControls(): void {
    const closing = this.options.isClosing();
    const busy = this.busy;
    this.sendButton.disabled = closing || busy || this.input.value.trim() === "";
    this.input.disabled = closing || busy;
    this.cancelButton.hidden = this.requestId === null;
    this.messages.setAttribute("aria-busy", String(busy));
    for (const button of this.guideButtons) button.disabled = busy || closing;
  }

  async ask(): Promise<void> {
    const question = this.input.value.trim();
    if (this.options.isClosing() || this.busy || question === "") return;
    if (question.length > MAX_QUESTION) {
      this.setStatus(TOO_LONG);
      return;
    }
    const requestId = crypto.randomUUID();
    const sequence = ++this.sequence;
    this.requestId = requestId;
    this.addMessage(question, "user");
    this.input.value = "";
    this.setStatus(ASKING);
    this.updateControls();
    const current = () => !this.options.isClosing() && this.sequence === sequence;
    try {
      const answer = helpAnswer(await this.api.askHelp({ requestId, question }));
      if (current()) {
        if (answer.model === "fallback") {
          this.addMessage(fallbackNotice(), "notice");
          this.setStatus(FALLBACK_STATUS);
        } else {
          this.addMessage(answer.answer, "assistant");
          this.setStatus(ANSWERED);
        }
      }
    } catch (error) {
      if (current()) {
        this.addMessage(errorMessage(error), "notice");
        this.setStatus(FAILED_STATUS);
      }
    } finally {
      if (this.sequence === sequence) {
        this.requestId = null;
        this.updateControls();
      }
    }
  }

  /** Cancels the running question, or waits for a cancel that is still on its way. */
  async cancel(): Promise<void> {
    const requestId = this.requestId;
    if (requestId === null) {
      await this.cancelling;
      return;
    }
    this.sequence += 1;
    this.requestId = null;
    this.setStatus(CANCELLED);
    const cancelling = this.api.cancelHelp(requestId).catch(() => undefined);
    this.cancelling = cancelling;
    this.updateControls();
    await cancelling;
    if (this.cancelling === cancelling) {
      this.cancelling = null;
      this.updateControls();
    }
  }

  prepareClose(): Promise<void> {
    return this.cancel();
  }

  resumeAfterCloseFailure(): void {
    this.updateControls();
  }

  dispose(): void {
    this.listening.abort();
  }

  private showGuide(index: number): void {
    const guide = HELP_GUIDES[index];
    if (guide === undefined || this.options.isClosing() || this.busy) return;
    this.addMessage(guide.question, "user");
    this.addMessage(guide.answer, "guide");
    this.setStatus(GUIDE_STATUS);
  }

  private setStatus(text: string): void {
    this.statusLine.textContent = text;
  }
}
