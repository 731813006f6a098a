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

/**
 * The stages a print or PDF export reports as it goes on: the print dialog opens, the pages are
 * being drawn, the PDF is read back and checked, the save dialog opens.
 */
export const PRINT_STAGES = Object.freeze(["dialog", "pages", "check", "choose"] as const);

export type PrintStage = (typeof PRINT_STAGES)[number];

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

/** One page of the news feed asked for; `limit` and `offset` default to 12 and 0. */
export interface NewsQuery {
  q?: string;
  category?: string;
  topics?: string[];
  terms?: string[];
  languages?: string[];
  limit?: number;
  offset?: number;
}

export interface NewsCategory {
  slug: string;
  name: string;
}

export interface NewsCategories {
  accountScope: string;
  categories: NewsCategory[];
  tariffEnabled: boolean;
}

export interface NewsArticle {
  id: string;
  title: string;
  summary: string;
  sourceName: string;
  sourceUrl: string;
  publishedAt: string | null;
  category: string;
  language?: string;
}

export interface NewsUsage {
  countedSummaries: number;
  summariesInCurrentBatch: number;
  chargedPlinks: number;
}

export interface NewsPage {
  articles: NewsArticle[];
  nextOffset: number | null;
  usage: NewsUsage;
}

/** The news feed of the signed-in Morvane account; every failure is one of the family's sentences. */
export interface NewsApi {
  categories(): Promise<NewsCategories>;
  list(query: NewsQuery): Promise<NewsPage>;
  openSource(id: string): Promise<void>;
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

/**
 * What the primary selection's owner gave: its markup and text, each where it offered one, and
 * whether that owner is the program itself (`own`). Else why there is nothing: the selection is
 * longer than a paste may be (`tooLarge`), its owner had not handed it over in time (`late`), or
 * it was offered in no form that could be read (`unreadable`).
 */
export interface PrimarySelection {
  html?: string;
  text?: string;
  own?: true;
  tooLarge?: true;
  late?: true;
  unreadable?: true;
}

/**
 * A close the back end announced: its epoch, and the key of the input mark it sent behind the keys
 * typed before the close, or null where it sent none.
 */
export interface CloseNotice {
  readonly epoch: number;
  readonly mark: string | null;
}

/** The help and reference members are present only in the desktop shell. */
export interface DesktopApi extends UpdateApi, AIApi, Partial<HelpApi> {
  /** Present only in the desktop shell. */
  readonly blogger?: BloggerApi;
  readonly news?: NewsApi;
  loadWorkspace(): Promise<Workspace | null>;
  saveWorkspace(workspace: Workspace): Promise<void>;
  openDocument(): Promise<OpenedDocument | null>;
  saveDocument(document: Document, format: string, saveAs?: boolean, preset?: string): Promise<SavedFile>;
  /** Prints through the system's print dialog; `canceled` when the user closed it without printing. */
  printDocument(document: Document): Promise<{ canceled: boolean }>;
  /** Puts the document on the clipboard as rich text with its plain-text twin. */
  copyDocumentHtml(document: Document): Promise<void>;
  /** Puts a selection's rich text and its plain-text twin on the clipboard. */
  copyRichText(html: string, text: string): Promise<void>;
  /** The primary selection's markup and text, each left out where its owner offers none; its owner is waited for `withinMs`. */
  readPrimarySelection(withinMs: number): Promise<PrimarySelection>;
  /** Saves the Instagram card's JPEG through the save panel; absent where images cannot be saved. */
  readonly saveInstagramImage?: (bytes: Uint8Array, title: string) => Promise<SavedFile>;
  onMenuAction(callback: (action: MenuAction) => void): () => void;
  /** The stages of the print or PDF export under way, as the back end reaches them. */
  onPrintProgress(callback: (stage: PrintStage) => void): () => void;
  /** The close under way; `progress` tells the back end that the page is still at work on it. */
  onBeforeClose(callback: (progress: () => void, notice: CloseNotice) => unknown): () => void;
  onCloseAborted(callback: () => void): () => void;
}
