// What the editor application needs from the desktop: the back end's document commands, the
// native menu and the close handshake. The desktop bridge provides it; the application knows
// nothing else of the desktop.
import type {
  ConnectionDraft,
  GenerationRequest,
  GenerationResult,
  ModelCatalog,
  ProfileInput,
  SettingsView,
  SignInCredentials,
  SignInPrompt,
  SignInStatus,
} from "../model/ai-types.ts";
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

/**
 * The AI, settings and Morvane account commands. Arguments are checked before they are sent and
 * values rebuilt before they are returned; every failure is a sentence the page may show.
 */
export interface AIApi {
  getSettings(): Promise<SettingsView>;
  signInMorvaneWithPassword(credentials: SignInCredentials): Promise<SettingsView>;
  startMorvaneSignIn(): Promise<SignInPrompt>;
  pollMorvaneSignIn(): Promise<SignInStatus>;
  cancelMorvaneSignIn(): Promise<void>;
  signOutMorvane(): Promise<SettingsView>;
  openPlinksPricing(): Promise<void>;
  saveProfile(profile: ProfileInput): Promise<SettingsView>;
  saveConnection(draft: ConnectionDraft): Promise<SettingsView>;
  removeConnection(id: string): Promise<SettingsView>;
  getModels(id: string): Promise<ModelCatalog>;
  generate(request: GenerationRequest): Promise<GenerationResult>;
  cancelAI(id: string): Promise<void>;
}

export interface DesktopApi extends AIApi {
  /** Present only in the desktop shell. */
  readonly blogger?: BloggerApi;
  loadWorkspace(): Promise<Workspace | null>;
  saveWorkspace(workspace: Workspace): Promise<void>;
  openDocument(): Promise<OpenedDocument | null>;
  saveDocument(document: Document, format: string, saveAs?: boolean): Promise<SavedFile>;
  onMenuAction(callback: (action: MenuAction) => void): () => void;
  onBeforeClose(callback: () => unknown): () => void;
  onCloseAborted(callback: () => void): () => void;
}
