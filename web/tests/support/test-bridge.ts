// The desktop API as the editor application sees it, standing in for the back end: workspace
// stores are recorded and can be made to fail, document saves go where the test says, the close
// handshake's callbacks are kept for the test to call, and the Blogger group is the one given, if any.
// The AI, settings and account members are the bridge's own, over commands the test answers: each
// command's answer is an envelope (or a promise of one) made from its arguments.
import { createAIApi } from "../../src/desktop/ai-bridge.ts";
import type { Document, Workspace } from "../../src/model/document-codec.ts";
import type { AIApi, BloggerApi, DesktopApi } from "../../src/renderer/desktop-api.ts";

export type AICommand = (args: Record<string, unknown> | undefined) => unknown;

export interface TestBridge extends AIApi {}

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
  beforeClose: (() => unknown) | undefined;
  closeAborted: (() => void) | undefined;
  readonly blogger?: BloggerApi;

  constructor(
    private readonly stored: Workspace | null | Error,
    blogger?: BloggerApi,
  ) {
    if (blogger !== undefined) this.blogger = blogger;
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
