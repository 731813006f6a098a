// The list of the workspace's documents beside the page: each entry's name and the start of its
// text, the active one marked; a click on an entry asks for that document.
import type { Document, DocumentOperation, Workspace } from "../model/document-codec.ts";
import { element as $ } from "./dom.ts";
import type { EditorText } from "./editor/editor-text.ts";

const PREVIEW_LENGTH = 64;
const UNTITLED = "Başlıksız belge";
const EMPTY_PREVIEW = "Henüz bir şey yazılmadı";

export function documentName(doc: Pick<Document, "title">): string {
  const title = doc.title.trim();
  return title === "" ? UNTITLED : title;
}

function plainText(ops: readonly DocumentOperation[]): string {
  let text = "";
  for (const op of ops) text += op.insert;
  return text;
}

export function documentPreview(doc: Pick<Document, "delta">): string {
  const preview = plainText(doc.delta.ops).replace(/\s+/g, " ").trim().slice(0, PREVIEW_LENGTH);
  return preview === "" ? EMPTY_PREVIEW : preview;
}

function textPreview(text: EditorText): string {
  // The first 64 units of the collapsed text never need more than a few hundred of the original.
  const head = text.slice(0, PREVIEW_LENGTH * 4);
  const preview = head.replace(/\s+/g, " ").trim().slice(0, PREVIEW_LENGTH);
  if (preview.length < PREVIEW_LENGTH && head.length < text.length) return documentPreview({ delta: { ops: [{ insert: text.toString() }] } });
  return preview === "" ? EMPTY_PREVIEW : preview;
}

export interface DocumentListOptions {
  workspace: () => Workspace;
  /** Asked when the writer picks an entry. */
  select: (id: string) => void;
}

export class DocumentList {
  private listening = new AbortController();

  constructor(private readonly options: DocumentListOptions) {}

  render(): void {
    const workspace = this.options.workspace();
    this.listening.abort();
    this.listening = new AbortController();
    const signal = this.listening.signal;
    $("document-count").textContent = String(workspace.documents.length);
    const entries = workspace.documents.map((doc) => {
      const active = doc.id === workspace.activeId;
      const button = document.createElement("button");
      button.type = "button";
      button.className = active ? "document-item is-active" : "document-item";
      button.dataset["documentId"] = doc.id;
      button.setAttribute("aria-current", active ? "page" : "false");
      const icon = document.createElement("span");
      icon.className = "document-icon";
      icon.setAttribute("aria-hidden", "true");
      const copy = document.createElement("span");
      copy.className = "document-copy";
      const name = document.createElement("strong");
      name.textContent = documentName(doc);
      const preview = document.createElement("span");
      preview.textContent = documentPreview(doc);
      copy.append(name, preview);
      button.append(icon, copy);
      button.addEventListener("click", () => this.options.select(doc.id), { signal });
      return button;
    });
    $("document-list").replaceChildren(...entries);
  }

  /**
   * Rewrites the active entry's name and preview in place, the preview from the editor's text;
   * rebuilding the list on every keystroke would be wasted.
   */
  updateActive(doc: Document, text: EditorText): void {
    const entry = $("document-list").querySelector(`.document-item.is-active .document-copy`);
    if (entry === null) return;
    const name = entry.querySelector("strong");
    const preview = entry.querySelector("span");
    if (name !== null) name.textContent = documentName(doc);
    if (preview !== null) preview.textContent = textPreview(text);
  }

  dispose(): void {
    this.listening.abort();
  }
}
