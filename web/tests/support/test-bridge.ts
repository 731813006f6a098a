// The desktop API as the editor application sees it, standing in for the back end: workspace
// stores are recorded and can be made to fail, document saves go where the test says, the close
// handshake's callbacks are kept for the test to call, and the Blogger and help groups are the ones
// given, if any.
import type { Document, Workspace } from "../../src/model/document-codec.ts";
import type { BloggerApi, DesktopApi, HelpApi } from "../../src/renderer/desktop-api.ts";

export class TestBridge implements DesktopApi {
  stores: Workspace[] = [];
  failStores = false;
  /** Where the next document save writes; none cancels it. */
  savedPath: string | undefined;
  savedDocuments: Document[] = [];
  beforeClose: (() => unknown) | undefined;
  closeAborted: (() => void) | undefined;
  readonly blogger?: BloggerApi;
  readonly help?: HelpApi;

  constructor(
    private readonly stored: Workspace | null | Error,
    blogger?: BloggerApi,
    help?: HelpApi,
  ) {
    if (blogger !== undefined) this.blogger = blogger;
    if (help !== undefined) this.help = help;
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
  async saveDocument(doc: Document) {
    if (this.savedPath === undefined) return { canceled: true };
    this.savedDocuments.push(doc);
    return { canceled: false, path: this.savedPath };
  }
  onMenuAction() {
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
