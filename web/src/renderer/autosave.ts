// Stores the workspace a short pause after each change, one store at a time and in order, and
// says on the status line whether everything is stored.
import { sameFields, type Document, type Workspace } from "../model/document-codec.ts";
import { SAVE_STATUS, type StatusLine } from "./status.ts";

export const AUTOSAVE_DELAY = 250;

export interface AutosaveOptions {
  /** Writes the workspace to the back end. */
  store: (workspace: Workspace) => Promise<void>;
  workspace: () => Workspace;
  /** Whether the workspace was read, so that a store cannot overwrite one that was not. */
  ready: () => boolean;
  /** Runs before each store; true when it changed the workspace. */
  beforeStore: () => boolean;
  status: Pick<StatusLine, "setSaveStatus" | "showError">;
  /** Hears every change as it is noted. */
  changed?: () => void;
}

export class Autosave {
  /** Counts the workspace's changes; the store of a revision covers every change up to it. */
  revision = 0;
  persistedRevision = 0;
  /** 0 while the last store succeeded; else the number of this run of failed stores. */
  failureRun = 0;
  private failureRuns = 0;
  /** Each document as the last successful store holds it, and as it was last saved to a file. */
  private readonly stored = new Map<string, Document>();
  private readonly savedToFile = new Map<string, Document>();
  private timer: ReturnType<typeof setTimeout> | undefined;
  private queue: Promise<void> = Promise.resolve();

  constructor(private readonly options: AutosaveOptions) {}

  /** Notes a change and stores the workspace once no other follows within the delay. */
  schedule(): void {
    this.options.changed?.();
    this.revision += 1;
    this.options.status.setSaveStatus(SAVE_STATUS.pending, "pending");
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = undefined;
      this.flush().catch((error: unknown) => this.options.status.showError(error));
    }, AUTOSAVE_DELAY);
  }

  /** Stores the workspace as it is now, after every store queued before. */
  flush(): Promise<void> {
    this.cancel();
    if (!this.options.ready()) return Promise.resolve();
    if (this.options.beforeStore()) this.revision += 1;
    const revision = this.revision;
    const copy = workspaceSnapshot(this.options.workspace());
    const step = this.queue.then(
      () => this.storeRevision(revision, copy),
      () => this.storeRevision(revision, copy),
    );
    this.queue = step;
    return step;
  }

  /** Stores until every change made so far is stored; rejects when a store fails. */
  async settle(): Promise<void> {
    this.cancel();
    while (this.options.ready() && this.persistedRevision < this.revision) await this.flush();
    await this.queue;
  }

  /** Notes the workspace as the back end holds it, when it was read rather than stored. */
  noteStored(workspace: Workspace): void {
    this.stored.clear();
    for (const doc of workspaceSnapshot(workspace).documents) this.stored.set(doc.id, doc);
  }

  /** Notes `doc` as a file now holds it. */
  noteSavedToFile(doc: Document): void {
    this.savedToFile.set(doc.id, { ...doc });
  }

  /** Whether every document is, as it is now, in the last store or in the file it was last saved to. */
  everyChangeKept(workspace: Workspace): boolean {
    return workspace.documents.every((doc) => keeps(this.stored, doc) || keeps(this.savedToFile, doc));
  }

  dispose(): void {
    this.cancel();
  }

  private cancel(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  private async storeRevision(revision: number, copy: Workspace): Promise<void> {
    if (revision <= this.persistedRevision) return;
    try {
      await this.options.store(copy);
    } catch (error) {
      if (this.failureRun === 0) this.failureRun = ++this.failureRuns;
      this.options.status.setSaveStatus(SAVE_STATUS.failed, "error");
      throw error;
    }
    this.failureRun = 0;
    this.noteStored(copy);
    this.persistedRevision = revision;
    if (this.revision === revision) this.options.status.setSaveStatus(SAVE_STATUS.saved);
  }
}

/**
 * A copy of the workspace that later changes cannot reach. A document's delta and attribution
 * are never changed in place, only replaced (the editor reports new contents, the attribution
 * functions return new records), so copying the list and each document is enough; cloning every
 * operation and token of a large workspace would stall the page at every store.
 */
function workspaceSnapshot(workspace: Workspace): Workspace {
  return { ...workspace, documents: workspace.documents.map((doc) => ({ ...doc })) };
}

function keeps(copies: ReadonlyMap<string, Document>, doc: Document): boolean {
  const copy = copies.get(doc.id);
  return copy !== undefined && sameFields(doc, copy);
}
