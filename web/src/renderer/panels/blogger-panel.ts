// The Blogger dialog: shows the post exactly as it will be sent (the document's Blogger
// projection), connects or disconnects the Google account, lets the user choose a blog, saves a
// draft, publishes after an explicit confirmation and opens the published post. One action runs
// at a time; the sign-in's cancel is the only call made while another runs.
import type { Document } from "../../model/document-codec.ts";
import { renderBloggerDocument } from "../../model/print-document.ts";
import type { BlogSummary, BloggerApi, BloggerReceipt, BloggerStatus } from "../desktop-api.ts";
import { create } from "../dom.ts";

const FAILED = "Blogger işlemi tamamlanamadı.";
const CONNECT = "Google hesabını bağla";
const CANCEL_CONNECT = "Bağlanmayı iptal et";
const UNCONFIGURED = "Blogger bağlantısı bu pakette henüz yapılandırılmadı.";
const LABEL_HINT = " · Penwise etiketi";
const NO_BLOGS = "Bu hesapta yazı gönderebileceğin blog bulunamadı.";
const APPROVE_IN_BROWSER = "Google hesabını açık tarayıcıda onayla.";
const DISCONNECTED = "Blogger bağlantısı kaldırıldı.";
const PUBLISHING = "Blogger yayın durumunu doğruluyor…";
const SAVING = "Taslak Blogger’a kaydediliyor…";
const LEFT_AS_DRAFT = "Blogger yazıyı taslakta bıraktı.";
const LIVE = "Yazı Blogger’da yayında.";
const SAVED_AS_DRAFT = "Yazı Blogger’da taslak olarak kaydedildi.";
const LABELS = ["Penwise"];
const FOOTNOTE_TARGET = /^#morvane-source-[a-f0-9]{8}-(?:note|ref)-[1-9]\d*$/;

/** The blog host this build prefers when it is among the account's blogs; "" for none. */
export const PREFERRED_BLOG_HOST = "";

export interface BloggerPanelOptions {
  preferredHost?: string;
}

interface Snapshot {
  title: string;
  html: string;
  id: string;
}

function host(address: string): string {
  return new URL(address).hostname;
}

export class BloggerPanel {
  current: BloggerStatus | null = null;
  targets: BlogSummary[] = [];
  snapshot: Snapshot | null = null;
  receipt: { blogId: string; result: BloggerReceipt } | null = null;
  busy = false;
  connecting = false;
  selected = "";

  readonly dialog: HTMLDialogElement;
  private readonly preferredHost: string;
  private readonly listening = new AbortController();
  private readonly closeButton: HTMLButtonElement;
  private readonly connectButton: HTMLButtonElement;
  private readonly disconnectButton: HTMLButtonElement;
  private readonly target: HTMLSelectElement;
  private readonly hint: HTMLElement;
  private readonly previewTitle: HTMLElement;
  private readonly previewBody: HTMLElement;
  private readonly statusLine: HTMLElement;
  private readonly confirmation: HTMLElement;
  private readonly confirmationText: HTMLElement;
  private readonly noButton: HTMLButtonElement;
  private readonly yesButton: HTMLButtonElement;
  private readonly actions: HTMLElement;
  private readonly openPostButton: HTMLButtonElement;
  private readonly saveButton: HTMLButtonElement;
  private readonly publishButton: HTMLButtonElement;

  constructor(
    private readonly api: BloggerApi,
    options: BloggerPanelOptions = {},
  ) {
    this.preferredHost = options.preferredHost ?? PREFERRED_BLOG_HOST;
    const button = (id: string, text: string, className = "file-button") =>
      create("button", { id, type: "button", class: className }, text);
    this.closeButton = button("blogger-close", "×", "blogger-close");
    this.closeButton.setAttribute("aria-label", "Pencereyi kapat");
    this.connectButton = button("blogger-connect", CONNECT);
    this.disconnectButton = button("blogger-disconnect", "Bağlantıyı kes");
    this.target = create("select", { id: "blogger-target" });
    this.hint = create("p", { id: "blogger-hint", class: "blogger-hint" });
    this.previewTitle = create("h3", { id: "blogger-preview-title", class: "blogger-preview-title" });
    this.previewBody = create("div", { id: "blogger-preview-body", class: "blogger-preview-body" });
    this.statusLine = create("p", { id: "blogger-status", class: "blogger-status", role: "status", "aria-live": "polite" });
    this.confirmationText = create("p", { id: "blogger-confirm-text" });
    this.noButton = button("blogger-no", "Vazgeç");
    this.yesButton = button("blogger-yes", "Herkese açık yayınla", "file-button save-button");
    this.confirmation = create(
      "section",
      { id: "blogger-confirm", class: "blogger-confirm" },
      this.confirmationText,
      create("div", { class: "dialog-actions" }, this.noButton, this.yesButton),
    );
    this.confirmation.hidden = true;
    this.openPostButton = button("blogger-open-post", "Yazıyı aç ↗");
    this.openPostButton.hidden = true;
    this.saveButton = button("blogger-save", "Blogger’da taslak kaydet");
    this.publishButton = button("blogger-publish", "Yayınla…", "file-button save-button");
    this.actions = create(
      "footer",
      { id: "blogger-actions", class: "blogger-actions" },
      this.openPostButton,
      this.saveButton,
      this.publishButton,
    );
    this.dialog = create(
      "dialog",
      { id: "blogger-dialog", class: "app-dialog blogger-dialog", "aria-labelledby": "blogger-heading" },
      create(
        "header",
        { class: "blogger-header" },
        create("h2", { id: "blogger-heading" }, "Blogger’da yayınla"),
        this.closeButton,
      ),
      create(
        "div",
        { class: "blogger-body" },
        create("div", { class: "blogger-account" }, this.connectButton, this.disconnectButton),
        create("label", { class: "blogger-field", for: "blogger-target" }, "Blog"),
        this.target,
        this.hint,
        create(
          "section",
          { class: "blogger-preview", "aria-label": "Gönderilecek yazı" },
          this.previewTitle,
          this.previewBody,
        ),
        this.statusLine,
        this.confirmation,
      ),
      this.actions,
    );
    document.body.append(this.dialog);
    this.renderTargets();
    this.installHandlers();
    this.refresh();
  }

  /** Shows `document` as it will be sent; throws the projection's sentence when it cannot be. */
  async open(document: Document): Promise<void> {
    const { title, html } = renderBloggerDocument(document);
    this.snapshot = { title, html, id: document.id };
    this.receipt = null;
    this.hideConfirmation();
    this.previewTitle.textContent = title;
    this.previewBody.innerHTML = html;
    this.setStatus("");
    if (!this.dialog.open) this.dialog.showModal();
    this.refresh();
    await this.run(async () => {
      this.current = await this.api.status();
      await this.loadBlogs();
    });
  }

  dispose(): void {
    this.listening.abort();
    this.dialog.remove();
  }

  private installHandlers(): void {
    const signal = this.listening.signal;
    const on = (target: EventTarget, type: string, listener: (event: Event) => void) =>
      target.addEventListener(type, listener, { signal });
    on(this.closeButton, "click", () => {
      if (!this.busy) this.dialog.close();
    });
    on(this.dialog, "cancel", (event) => {
      if (this.busy) event.preventDefault();
    });
    on(this.target, "change", () => {
      this.hideConfirmation();
      this.selected = this.target.value;
      this.receipt = null;
      this.refresh();
    });
    on(this.connectButton, "click", () => void this.connect());
    on(this.disconnectButton, "click", () => void this.disconnect());
    on(this.saveButton, "click", () => void this.submit(false));
    on(this.publishButton, "click", () => this.askToPublish());
    on(this.noButton, "click", () => {
      this.hideConfirmation();
      this.refresh();
      this.publishButton.focus();
    });
    on(this.yesButton, "click", () => {
      if (this.confirmation.hidden) return;
      this.hideConfirmation();
      void this.submit(true);
    });
    on(this.openPostButton, "click", () => {
      const receipt = this.receipt;
      if (receipt !== null) void this.run(() => this.api.openPost(receipt.blogId, receipt.result.postId));
    });
    on(this.previewBody, "click", (event) => this.followPreviewLink(event));
  }

  private async connect(): Promise<void> {
    if (this.connecting) {
      await this.api.cancelConnect().catch(() => undefined);
      return;
    }
    await this.run(async () => {
      this.connecting = true;
      try {
        this.refresh();
        this.setStatus(APPROVE_IN_BROWSER);
        this.current = await this.api.connect();
        await this.loadBlogs();
      } finally {
        this.connecting = false;
      }
    });
  }

  private async disconnect(): Promise<void> {
    await this.run(async () => {
      await this.api.disconnect();
      this.current = await this.api.status();
      this.selected = "";
      await this.loadBlogs();
      this.receipt = null;
      this.setStatus(DISCONNECTED);
    });
  }

  private askToPublish(): void {
    const blog = this.chosenBlog();
    if (blog === undefined || this.snapshot === null || this.busy) return;
    this.confirmationText.textContent = `“${this.snapshot.title}” yazısı ${host(blog.url)} adresinde herkese açık olacak.`;
    this.confirmation.hidden = false;
    this.actions.hidden = true;
    this.refresh();
    this.noButton.focus();
  }

  private async submit(publish: boolean): Promise<void> {
    const blog = this.chosenBlog();
    const snapshot = this.snapshot;
    if (blog === undefined || snapshot === null || this.busy || this.receipt?.result.status === "LIVE") return;
    this.hideConfirmation();
    await this.run(async () => {
      this.setStatus(publish ? PUBLISHING : SAVING);
      const result = await this.api.submit(
        { blogId: blog.id, documentId: snapshot.id, title: snapshot.title, content: snapshot.html, labels: [...LABELS] },
        publish,
      );
      this.receipt = { blogId: blog.id, result };
      if (publish && result.status !== "LIVE") this.setStatus(LEFT_AS_DRAFT);
      else this.setStatus(result.status === "LIVE" ? LIVE : SAVED_AS_DRAFT);
    });
  }

  /** Runs one action: nothing while another runs; its failure is shown in the status line. */
  private async run(action: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.refresh();
    try {
      await action();
    } catch (error) {
      this.setStatus(error instanceof Error ? error.message : FAILED);
    } finally {
      this.busy = false;
      this.refresh();
    }
  }

  private async loadBlogs(): Promise<void> {
    // A list that fails its checks shows no blogs at all, never part of them.
    this.targets = [];
    this.renderTargets();
    if (this.current?.connected === true) this.targets = await this.api.listBlogs();
    if (!this.targets.some((blog) => blog.id === this.selected)) {
      const preferred =
        this.preferredHost === ""
          ? undefined
          : this.targets.find((blog) => host(blog.url).replace(/^www\./, "") === this.preferredHost);
      this.selected = preferred?.id ?? (this.targets.length === 1 ? this.targets[0]!.id : "");
    }
    this.setStatus(this.current?.connected === true && this.targets.length === 0 ? NO_BLOGS : "");
    this.renderTargets();
  }

  private renderTargets(): void {
    const choice = (value: string, text: string) => create("option", { value }, text);
    this.target.replaceChildren(choice("", "Blog seç"), ...this.targets.map((blog) => choice(blog.id, blog.name)));
    this.target.value = this.targets.some((blog) => blog.id === this.selected) ? this.selected : "";
  }

  private chosenBlog(): BlogSummary | undefined {
    return this.targets.find((blog) => blog.id === this.target.value);
  }

  private refresh(): void {
    const blog = this.chosenBlog();
    const configured = this.current?.configured === true;
    const connected = this.current?.connected === true;
    if (this.current !== null && !this.current.configured) this.hint.textContent = UNCONFIGURED;
    else this.hint.textContent = blog === undefined ? "" : host(blog.url) + LABEL_HINT;
    this.connectButton.hidden = connected;
    this.connectButton.disabled = !configured || (this.busy && !this.connecting);
    this.connectButton.textContent = this.connecting ? CANCEL_CONNECT : CONNECT;
    this.disconnectButton.hidden = !connected;
    this.disconnectButton.disabled = this.busy;
    this.target.disabled = !connected || this.busy;
    const submitted = this.receipt?.result.status === "LIVE";
    const blocked = this.busy || submitted || this.snapshot === null || blog === undefined;
    this.saveButton.disabled = blocked;
    this.publishButton.disabled = blocked;
    this.yesButton.disabled = blocked;
    this.openPostButton.hidden = !submitted;
    this.openPostButton.disabled = this.busy;
    this.closeButton.disabled = this.busy;
  }

  private hideConfirmation(): void {
    this.confirmation.hidden = true;
    this.actions.hidden = false;
  }

  private setStatus(text: string): void {
    this.statusLine.textContent = text;
  }

  // The preview is for reading: no link in it leaves the page; a footnote link moves the focus.
  private followPreviewLink(event: Event): void {
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (link === null || !this.previewBody.contains(link)) return;
    event.preventDefault();
    const href = link.getAttribute("href") ?? "";
    if (!FOOTNOTE_TARGET.test(href)) return;
    const target = this.previewBody.querySelector<HTMLElement>(`[id="${href.slice(1)}"]`);
    if (target === null) return;
    if (!target.hasAttribute("tabindex")) target.tabIndex = -1;
    target.focus({ preventScroll: true });
    target.scrollIntoView({ block: "nearest" });
  }
}
