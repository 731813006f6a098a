// The desktop API as the editor application sees it, standing in for the back end: workspace
// stores are recorded and can be made to fail, an open brings what the test says, document saves
// go where the test says, the close handshake's and the menu's callbacks are kept for the test to
// call, prints and rich copies are recorded, the Blogger and news groups and the help and
// reference members are the ones given, if any, and the update service is one without a channel.
// The AI, settings and account members are the bridge's own, over commands the test answers: each
// command's answer is an envelope (or a promise of one) made from its arguments; the settings hold
// the account the test sets.
import { createAIApi } from "../../src/desktop/ai-bridge.ts";
import type { AccountView } from "../../src/model/ai-types.ts";
import type { Document, Workspace } from "../../src/model/document-codec.ts";
import type {
  AIApi,
  BloggerApi,
  CloseNotice,
  DesktopApi,
  HelpApi,
  MenuAction,
  NewsApi,
  OpenedDocument,
  PrintStage,
  ReferencePageRequest,
  UpdateState,
} from "../../src/renderer/desktop-api.ts";

export type AICommand = (args: Record<string, unknown> | undefined) => unknown;

export interface TestBridge extends AIApi, Partial<HelpApi> {}

export class TestBridge implements DesktopApi {
  /** Every AI, settings and account command sent, with its arguments. */
  aiCalls: [string, Record<string, unknown> | undefined][] = [];
  /** The back end's answers by command; a command without one is refused as the shell refuses it. */
  aiCommands = new Map<string, AICommand>();
  stores: Workspace[] = [];
  failStores = false;
  /** Where the next document save writes; none cancels it. */
  savedPath: string | undefined;
  savedDocuments: Document[] = [];
  /** What the next open brings; none is a cancelled panel. */
  opened: OpenedDocument | null = null;
  savedFormats: string[] = [];
  printed: Document[] = [];
  copied: Document[] = [];
  copiedText: { html: string; text: string }[] = [];
  private readonly menuCallbacks: ((action: MenuAction) => void)[] = [];
  /** A choice of the native menu, heard by every listener in turn as the bridge delivers it. */
  menu = (action: MenuAction) => {
    for (const callback of this.menuCallbacks) callback(action);
  };
  private readonly printProgressCallbacks: ((stage: PrintStage) => void)[] = [];
  /** A stage of the print or PDF export under way, as the bridge delivers it. */
  printProgress = (stage: PrintStage) => {
    for (const callback of this.printProgressCallbacks) callback(stage);
  };
  private readonly beforeCloseCallbacks: ((progress: () => void, notice: CloseNotice) => unknown)[] = [];
  /** How often the page said its close is still at work. */
  closeProgressReports = 0;
  private readonly closeAbortedCallbacks: (() => void)[] = [];
  /** The epoch of the last close announced. */
  closes = 0;
  /** The key of close `epoch`'s input mark, as the back end names it. */
  markOf = (epoch: number) => String.fromCodePoint(0x10_0000 + epoch);
  /** Close `epoch`'s input mark (the last close's unless given) as the window hands it over; true where the page claimed it. */
  inputMark = (epoch = this.closes) => {
    const event = new window.KeyboardEvent("keydown", { key: this.markOf(epoch), ctrlKey: true, altKey: true, shiftKey: true, cancelable: true });
    window.dispatchEvent(event);
    return event.defaultPrevented;
  };
  /**
   * The page's close preparation, every callback in turn as the bridge runs them, and the back end's
   * input mark behind the notice, as it comes when no key is on its way. `sent` false announces a
   * close without a mark; `marked` false leaves the mark to the test.
   */
  beforeClose = async ({ marked = true, sent = true } = {}) => {
    this.closes += 1;
    const notice = { epoch: this.closes, mark: sent ? this.markOf(this.closes) : null };
    const preparing = (async () => {
      for (const callback of this.beforeCloseCallbacks) await callback(() => (this.closeProgressReports += 1), notice);
    })();
    if (marked && sent) this.inputMark();
    await preparing;
  };
  closeAborted = () => {
    for (const callback of this.closeAbortedCallbacks) callback();
  };
  readonly blogger?: BloggerApi;
  readonly news?: NewsApi;
  account: AccountView | undefined;

  constructor(
    private readonly stored: Workspace | null | Error,
    blogger?: BloggerApi,
    news?: NewsApi,
    help?: HelpApi,
  ) {
    if (blogger !== undefined) this.blogger = blogger;
    if (news !== undefined) this.news = news;
    if (help !== undefined) {
      Object.assign(this, {
        askHelp: (request: unknown) => help.askHelp(request),
        cancelHelp: (id: string) => help.cancelHelp(id),
        lookupReference: (request: unknown) => help.lookupReference(request),
        cancelReference: (id: string) => help.cancelReference(id),
        openReference: (request: ReferencePageRequest) => help.openReference(request),
        openReferenceLicense: () => help.openReferenceLicense(),
      });
    }
    this.aiCommands.set("get_settings", () => ({
      ok: true,
      value: { version: 1, profile: { displayName: "" }, connections: [], ...(this.account === undefined ? {} : { account: this.account }) },
    }));
    Object.assign(
      this,
      createAIApi({
        invoke: async (command, args) => {
          this.aiCalls.push([command, args]);
          const answer = this.aiCommands.get(command);
          if (answer === undefined) throw "Bilinmeyen komut.";
          return answer(args);
        },
        disposed: () => false,
      }),
    );
  }

  async loadWorkspace() {
    if (this.stored instanceof Error) throw this.stored;
    return this.stored;
  }
  async saveWorkspace(workspace: Workspace) {
    if (this.failStores) throw new Error("Belge kaydedilemedi. Önceki kayıt korundu.");
    this.stores.push(workspace);
  }
  async openDocument() {
    return this.opened;
  }
  async saveDocument(doc: Document, format: string) {
    if (this.savedPath === undefined) return { canceled: true };
    this.savedDocuments.push(doc);
    this.savedFormats.push(format);
    return { canceled: false, path: this.savedPath };
  }
  async printDocument(doc: Document) {
    this.printed.push(doc);
    return { canceled: false };
  }
  async copyDocumentHtml(doc: Document) {
    this.copied.push(doc);
  }
  async copyRichText(html: string, text: string) {
    this.copiedText.push({ html, text });
  }
  async readPrimarySelection() {
    return {};
  }
  onMenuAction(callback: (action: MenuAction) => void) {
    this.menuCallbacks.push(callback);
    return () => undefined;
  }
  onPrintProgress(callback: (stage: PrintStage) => void) {
    this.printProgressCallbacks.push(callback);
    return () => undefined;
  }
  onBeforeClose(callback: (progress: () => void, notice: CloseNotice) => unknown) {
    this.beforeCloseCallbacks.push(callback);
    return () => undefined;
  }
  onCloseAborted(callback: () => void) {
    this.closeAbortedCallbacks.push(callback);
    return () => undefined;
  }
  readonly updateState: UpdateState = {
    version: "0.6.9",
    status: "unconfigured",
    message: "Bu paket için imzalı güncelleme kanalı yapılandırılmadı.",
    automatic: false,
    canCheck: false,
    canInstall: false,
  };
  async getUpdateState() {
    return this.updateState;
  }
  async checkForUpdates() {
    return this.updateState;
  }
  async setAutomaticUpdates() {
    return this.updateState;
  }
  async installUpdate() {
    throw new Error("Penwise güncelleme işlemi tamamlanamadı.");
  }
  onUpdateState() {
    return () => undefined;
  }
}
