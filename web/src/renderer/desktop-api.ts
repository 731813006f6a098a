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
export type SaveFormat = "penwise" | "txt" | "html" | "docx" | "pdf";

export interface SavedFile {
  canceled: boolean;
  path?: string;
  /** A DOCX export's conversion warnings. */
  warnings?: string[];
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

export type UpdateStatus =
  | "unconfigured"
  | "unsupported"
  | "idle"
  | "checking"
  | "downloading"
  | "downloaded"
  | "installing"
  | "error";

/** The update service as the back end reports it. */
export interface UpdateState {
  version: string;
  status: UpdateStatus;
  message: string;
  automatic: boolean;
  canCheck: boolean;
  canInstall: boolean;
}

/** The signed self-update service; every failure is "Penwise güncelleme işlemi tamamlanamadı.". */
export interface UpdateApi {
  getUpdateState(): Promise<UpdateState>;
  checkForUpdates(): Promise<UpdateState>;
  setAutomaticUpdates(enabled: boolean): Promise<UpdateState>;
  /** Asks for the close that saves the documents, installs the update and restarts. */
  installUpdate(): Promise<void>;
  onUpdateState(callback: (state: UpdateState) => void): () => void;
}

export interface DesktopApi extends UpdateApi {
  /** Present only in the desktop shell. */
  readonly blogger?: BloggerApi;
  loadWorkspace(): Promise<Workspace | null>;
  saveWorkspace(workspace: Workspace): Promise<void>;
  openDocument(): Promise<OpenedDocument | null>;
  saveDocument(document: Document, format: string, saveAs?: boolean, preset?: string): Promise<SavedFile>;
  /** Prints through the system's print dialog; `canceled` when the user closed it without printing. */
  printDocument(document: Document): Promise<{ canceled: boolean }>;
  /** Puts the document on the clipboard as rich text with its plain-text twin. */
  copyDocumentHtml(document: Document): Promise<void>;
  onMenuAction(callback: (action: MenuAction) => void): () => void;
  onBeforeClose(callback: () => unknown): () => void;
  onCloseAborted(callback: () => void): () => void;
}
