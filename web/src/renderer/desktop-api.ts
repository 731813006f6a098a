// What the editor application needs from the desktop: the back end's document commands, the
// native menu and the close handshake. The desktop bridge provides it; the application knows
// nothing else of the desktop.
import type { Document, Workspace } from "../model/document-codec.ts";

export const MENU_ACTIONS = Object.freeze([
  "new",
  "open",
  "save",
  "save-as",
  "export-text",
  "export-pdf",
  "print",
  "find",
  "updates",
] as const);

export type MenuAction = (typeof MENU_ACTIONS)[number];

/** The formats `saveDocument` can write in this build; every other one is not available yet. */
export type SaveFormat = "penwise" | "txt" | "html";

export interface SavedFile {
  canceled: boolean;
  path?: string;
}

export interface OpenedDocument {
  document: Document;
  warnings: string[];
}

export interface BloggerStatus {
  configured: boolean;
  connected: boolean;
}

export interface BlogSummary {
  id: string;
  name: string;
  url: string;
}

/** What is sent: the document rendered for Blogger, under the document's own id. */
export interface BloggerPost {
  blogId: string;
  documentId: string;
  title: string;
  content: string;
  labels: string[];
}

export interface BloggerReceipt {
  postId: string;
  status: "DRAFT" | "LIVE";
  url?: string;
}

/** Blogger publishing; every failure is one sentence the page may show as it is. */
export interface BloggerApi {
  status(): Promise<BloggerStatus>;
  /** Signs in to Google in the browser; ends with the new status. */
  connect(): Promise<BloggerStatus>;
  cancelConnect(): Promise<void>;
  disconnect(): Promise<void>;
  listBlogs(): Promise<BlogSummary[]>;
  submit(post: BloggerPost, publish: boolean): Promise<BloggerReceipt>;
  openPost(blogId: string, postId: string): Promise<void>;
}

export type ReferenceKind = "dictionary" | "encyclopedia";

export interface ReferencePageRequest {
  kind: string;
  title: string;
}

/**
 * The help assistant and the reference lookup. `askHelp` and `lookupReference` answer the back
 * end's value unchecked (the panels check it); every failure is one sentence the page may show.
 */
export interface HelpApi {
  askHelp(request: unknown): Promise<unknown>;
  cancelHelp(id: string): Promise<void>;
  lookupReference(request: unknown): Promise<unknown>;
  cancelReference(id: string): Promise<void>;
  /** True only when the browser was asked to show the article. */
  openReference(request: ReferencePageRequest): Promise<boolean>;
  openReferenceLicense(): Promise<boolean>;
}

export interface DesktopApi {
  /** Present only in the desktop shell. */
  readonly blogger?: BloggerApi;
  /** Present only in the desktop shell. */
  readonly help?: HelpApi;
  loadWorkspace(): Promise<Workspace | null>;
  saveWorkspace(workspace: Workspace): Promise<void>;
  openDocument(): Promise<OpenedDocument | null>;
  saveDocument(document: Document, format: string, saveAs?: boolean): Promise<SavedFile>;
  onMenuAction(callback: (action: MenuAction) => void): () => void;
  onBeforeClose(callback: () => unknown): () => void;
  onCloseAborted(callback: () => void): () => void;
}
