// The desktop API as the editor application sees it, standing in for the back end: workspace
// stores are recorded and can be made to fail, document saves go where the test says, the close
// handshake's and the menu's callbacks are kept for the test to call, prints and rich copies are
// recorded, and the Blogger group is the one given, if any.
import type { Document, Workspace } from "../../src/model/document-codec.ts";
import type { BloggerApi, DesktopApi, MenuAction } from "../../src/renderer/desktop-api.ts";

export class TestBridge implements DesktopApi {
  stores: Workspace[] = [];
  failStores = false;
  /** Where the next document save writes; none cancels it. */
  savedPath: string | undefined;
  savedDocuments: Document[] = [];
  savedFormats: string[] = [];
  printed: Document[] = [];
  copied: Document[] = [];
  menu: ((action: MenuAction) => void) | undefined;
  beforeClose: (() => unknown) | undefined;
  closeAborted: (() => void) | undefined;
  readonly blogger?: BloggerApi;

  constructor(
    private readonly stored: Workspace | null | Error,
    blogger?: BloggerApi,
  ) {
    if (blogger !== undefined) this.blogger = blogger;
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
    return null;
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
  onMenuAction(callback: (action: MenuAction) => void) {
    this.menu = callback;
    return () => undefined;
  }
  onBeforeClose(callback: () => unknown) {
    this.beforeClose = callback;
    return () => undefined;
  }
  onCloseAborted(callback: () => void) {
    this.closeAborted = callback;
    return () => undefined;
  }
}
