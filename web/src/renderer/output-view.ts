// The output view: a bar above the page that previews what an export will make of the document
// (how much of it an Instagram caption keeps, where the Elsevier declaration will go) and a thin
// marker in the editor at that boundary.
import type Quill from "quill";

import { articleDisclosurePlacement } from "../model/article-ai-disclosure.ts";
import type { Document } from "../model/document-codec.ts";
import { INSTAGRAM_CAPTION_LIMIT, planInstagramCaption } from "../model/instagram-caption.ts";
import { create, element as $ } from "./dom.ts";

export const OUTPUT_VIEWS = Object.freeze([
  { mode: "penwise", label: "Penwise (.penw)" },
  { mode: "instagram", label: "Instagram açıklaması" },
  { mode: "elsevier", label: "Elsevier AI beyanı" },
] as const);

export type OutputMode = (typeof OUTPUT_VIEWS)[number]["mode"];

const FAILED = "Çıktı görünümü hazırlanamadı.";
const MARKER_MIN_HEIGHT = 16;
const JUMP_POSITION = 0.3;
const digits = new Intl.NumberFormat("tr-TR");

interface Boundary {
  index: number;
  label: string;
  jump: string;
}

interface Preview {
  status: string;
  boundary?: Boundary | undefined;
}

function captionPreview(doc: Document): Preview {
  const plan = planInstagramCaption(doc);
  const count = `${digits.format(plan.characters)} / ${digits.format(INSTAGRAM_CAPTION_LIMIT)}`;
  return {
    status: `${count} karakter · Başlık ve kaynak notları dahil. ${plan.truncated ? "İşaretten önceki metin dahil." : "Metnin tamamı dahil."}`,
    boundary: plan.truncated ? { index: plan.end, label: "Instagram sınırı", jump: "Sınıra git" } : undefined,
  };
}

function declarationPreview(doc: Document): Preview {
  const placement = articleDisclosurePlacement(doc);
  return {
    status: placement.beforeReferences
      ? "Onaylanan beyan, Elsevier çıktısında kaynakçanın hemen önüne eklenir."
      : "Kaynakça başlığı bulunamadı. Onaylanan beyan Elsevier çıktısında metnin sonuna eklenir.",
    boundary: { index: placement.index, label: "AI beyanının yeri", jump: "Beyan yerine git" },
  };
}

export class OutputView {
  mode: OutputMode = "penwise";
  private frame: number | undefined;
  private boundary: Boundary | undefined;
  private readonly bar = $("output-view-bar");
  private readonly label = $("output-view-label");
  private readonly status = $("output-view-status");
  private readonly jump = $<HTMLButtonElement>("output-view-jump");
  private readonly policy = $("output-view-policy");
  private readonly marker: HTMLElement;
  private readonly resizing: ResizeObserver;
  private readonly listening = new AbortController();

  constructor(
    private readonly editor: Quill,
    /** The document to preview; none hides the bar. */
    private readonly current: () => Document | undefined,
  ) {
    this.marker = create("div", { class: "output-view-marker", role: "note", hidden: "" });
    editor.container.append(this.marker);
    this.jump.addEventListener("click", () => this.scrollToMarker(), { signal: this.listening.signal });
    this.resizing = new ResizeObserver(() => this.placeMarker());
    this.resizing.observe(editor.root);
  }

  select(mode: OutputMode): void {
    if (!OUTPUT_VIEWS.some((view) => view.mode === mode)) return;
    this.mode = mode;
    this.refresh();
  }

  /** Redraws on the next animation frame; the "penwise" view hides everything at once. */
  refresh(): void {
    if (this.mode === "penwise") {
      this.cancelFrame();
      this.hide();
      return;
    }
    if (this.frame !== undefined) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = undefined;
      this.redraw();
    });
  }

  dispose(): void {
    this.cancelFrame();
    this.listening.abort();
    this.resizing.disconnect();
    this.marker.remove();
  }

  private cancelFrame(): void {
    if (this.frame !== undefined) cancelAnimationFrame(this.frame);
    this.frame = undefined;
  }

  private hide(): void {
    this.bar.hidden = true;
    this.policy.hidden = true;
    this.boundary = undefined;
    this.placeMarker();
  }

  private redraw(): void {
    const doc = this.current();
    if (this.mode === "penwise" || doc === undefined) {
      this.hide();
      return;
    }
    this.bar.hidden = false;
    this.label.textContent = OUTPUT_VIEWS.find((view) => view.mode === this.mode)!.label;
    this.policy.hidden = this.mode !== "elsevier";
    let preview: Preview;
    try {
      preview = this.mode === "instagram" ? captionPreview(doc) : declarationPreview(doc);
    } catch (error) {
      preview = { status: error instanceof Error && error.message !== "" ? error.message : FAILED };
    }
    this.status.textContent = preview.status;
    this.boundary = preview.boundary;
    this.jump.hidden = preview.boundary === undefined;
    this.jump.textContent = preview.boundary?.jump ?? "";
    this.placeMarker();
  }

  /** The marker over the boundary's line, at the editor's bounds of it (at most its last position). */
  private placeMarker(): void {
    const boundary = this.boundary;
    const bounds = boundary === undefined ? null : this.editor.getBounds(Math.min(boundary.index, Math.max(this.editor.getLength() - 1, 0)));
    if (boundary === undefined || bounds === null) {
      this.marker.hidden = true;
      return;
    }
    this.marker.setAttribute("aria-label", boundary.label);
    this.marker.style.top = `${bounds.top}px`;
    this.marker.style.height = `${Math.max(bounds.height, MARKER_MIN_HEIGHT)}px`;
    this.marker.hidden = false;
  }

  private scrollToMarker(): void {
    if (this.marker.hidden) return;
    const scroller = $("page-scroll");
    const offset = this.marker.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    scroller.scrollTop += offset - JUMP_POSITION * scroller.clientHeight;
  }
}
