// The "Kaynak izi" panel behind the source badge: the status line, the legend of models with
// their colours, the presentation select and the button that marks a selection as AI-made.
import type { Attribution, Credit, Presentation } from "../../model/attribution/index.ts";
import { isDeclaredCredit, creditLabel, withModelColor } from "../../model/attribution/index.ts";
import { create, element as $, option } from "../dom.ts";
import { watchLayout } from "../layout-watch.ts";
import { OUTPUT_VIEWS, type OutputMode } from "../output-view.ts";
import {
  PRESENTATION_LABELS,
  creditTooltip,
  noteMarks,
  swatchColor,
  type ProvenanceDisplay,
} from "../provenance-display.ts";

const CLOSE_DELAY = 160;
const GAP = 8;
const MIN_HEIGHT = 100;

export interface SourcePanelOptions {
  /**
   * The active document's record as it is now. A choice is made on it, never on the record last
   * shown: the panel is drawn again only once typing pauses, and a document switch or an edit may
   * come in between.
   */
  current(): Attribution | undefined;
  /** A presentation or a model colour was chosen: the record to store. */
  changed(record: Attribution): void;
  /** An output view was chosen in "Çıktı görünümü". */
  outputView(mode: OutputMode): void;
}

export class SourcePanel {
  readonly element: HTMLElement;
  private readonly button = $<HTMLButtonElement>("source-info");
  private readonly badge = $("source-badge");
  private readonly status = create("p", { class: "source-panel-status" });
  private readonly legend = create("div", { class: "source-legend" });
  private readonly presentation = create("select", {
    id: "source-presentation",
    title: "Kaydedilmiş AI katkılarını model rengi, gri ton veya dipnotla göster.",
  });
  private readonly output = create("select", { id: "source-output-view" });
  private closeTimer: ReturnType<typeof setTimeout> | undefined;
  private readonly listening = new AbortController();

  constructor(private readonly options: SourcePanelOptions) {
    for (const [value, label] of Object.entries(PRESENTATION_LABELS)) this.presentation.append(option(value, label));
    for (const { mode, label } of OUTPUT_VIEWS) this.output.append(option(mode, label));
    const declaration = $<HTMLButtonElement>("ai-declaration-button");
    declaration.hidden = false;
    this.element = create(
      "div",
      { id: "source-explanation", class: "source-explanation", role: "dialog", "aria-label": "Kaynak izi ve çıktı görünümü", tabindex: "-1" },
      this.status,
      this.legend,
      create("label", { class: "field-label", for: "source-presentation" }, "Katkı görünümü"),
      this.presentation,
      create("label", { class: "field-label", for: "source-output-view" }, "Çıktı görünümü"),
      this.output,
      declaration,
    );
    this.element.hidden = true;
    this.badge.append(this.element);
    this.install();
  }

  private install(): void {
    const signal = this.listening.signal;
    const open = () => this.open();
    this.button.addEventListener("pointerenter", open, { signal });
    this.button.addEventListener("focus", open, { signal });
    this.button.addEventListener("click", open, { signal });
    this.button.addEventListener(
      "keydown",
      (event) => {
        if (event.key !== "ArrowDown") return;
        event.preventDefault();
        this.open();
        this.element.querySelector<HTMLElement>("select, input, button:not(:disabled)")?.focus();
      },
      { signal },
    );
    for (const part of [this.button, this.element]) {
      part.addEventListener("pointerenter", () => this.keepOpen(), { signal });
      part.addEventListener("pointerleave", () => this.closeSoon(), { signal });
      part.addEventListener("focusout", () => this.closeSoon(), { signal });
      part.addEventListener("focusin", () => this.keepOpen(), { signal });
    }
    this.badge.addEventListener(
      "keydown",
      (event) => {
        if (event.key !== "Escape" || this.element.hidden) return;
        event.preventDefault();
        this.close();
        this.button.focus();
      },
      { signal },
    );
    document.addEventListener(
      "pointerdown",
      (event) => {
        if (!this.element.hidden && !this.badge.contains(event.target as Node)) this.close();
      },
      { signal },
    );
    window.addEventListener("resize", () => this.close(), { signal });
    // The panel stands under its button, which moves when the bar around it does.
    const bar = $("format-bar");
    watchLayout([bar, ...bar.querySelectorAll(".format-tools")], () => this.place(), signal);
    this.presentation.addEventListener(
      "change",
      () => {
        const record = this.options.current();
        if (record === undefined || !(this.presentation.value in PRESENTATION_LABELS)) return;
        this.options.changed({ ...record, presentation: this.presentation.value as Presentation });
      },
      { signal },
    );
    this.output.addEventListener(
      "change",
      () => {
        const view = OUTPUT_VIEWS.find(({ mode }) => mode === this.output.value);
        if (view !== undefined) this.options.outputView(view.mode);
      },
      { signal },
    );
  }

  open(): void {
    this.keepOpen();
    if (!this.element.hidden) return;
    this.element.hidden = false;
    this.button.setAttribute("aria-expanded", "true");
    this.place();
  }

  /** Places the open panel under its button, inside the window. */
  private place(): void {
    if (this.element.hidden) return;
    const below = this.button.getBoundingClientRect();
    const top = below.bottom + GAP;
    this.element.style.top = `${top}px`;
    this.element.style.left = `${Math.max(GAP, Math.min(below.left, window.innerWidth - GAP - this.element.offsetWidth))}px`;
    this.element.style.maxHeight = `${Math.max(MIN_HEIGHT, window.innerHeight - top - 24)}px`;
  }

  close(): void {
    this.keepOpen();
    this.element.hidden = true;
    this.button.setAttribute("aria-expanded", "false");
  }

  private keepOpen(): void {
    clearTimeout(this.closeTimer);
    this.closeTimer = undefined;
  }

  private closeSoon(): void {
    this.keepOpen();
    this.closeTimer = setTimeout(() => {
      if (!this.badge.contains(document.activeElement)) this.close();
    }, CLOSE_DELAY);
  }

  /** Shows the record's legend and presentation, and the status line. */
  update(record: Attribution, display: ProvenanceDisplay, status: string): void {
    this.status.textContent = status;
    this.presentation.value = record.presentation;
    const groups: [string, "models" | "translators", Credit[]][] = [
      ["AI:", "models", display.summary.models],
      ["Çeviri:", "translators", display.summary.translators],
    ];
    this.legend.replaceChildren(
      ...groups
        .filter(([, , credits]) => credits.length > 0)
        .map(([heading, role, credits]) =>
          create(
            "div",
            { class: "source-legend-group", role: "group", "aria-label": heading },
            create("span", { class: "source-legend-heading" }, heading),
            ...credits.map((credit) => this.legendEntry(record, display, role, credit)),
          ),
        ),
    );
  }

  private legendEntry(record: Attribution, display: ProvenanceDisplay, role: "models" | "translators", credit: Credit): HTMLElement {
    const label = creditLabel(credit);
    const colour = swatchColor(record, display.models, credit.model);
    const swatch = create("span", { class: "source-swatch", "aria-hidden": "true" });
    swatch.style.background = colour;
    const entry = create("span", { class: "source-legend-entry", title: creditTooltip(credit) });
    const marks = record.presentation === "footnote" ? noteMarks(display.notes, role, credit) : "";
    if (marks !== "") entry.append(create("span", { class: "source-note-marks" }, marks), " ");
    entry.append(swatch, create("span", { class: "source-legend-label" }, label));
    if (record.presentation === "color" && !isDeclaredCredit(credit)) {
      const picker = create("input", { type: "color", class: "source-color", "aria-label": `${label} modelinin rengi` });
      picker.value = colour;
      picker.addEventListener("change", () => {
        const current = this.options.current();
        if (current === undefined) return;
        const next = withModelColor(current, credit.model, picker.value);
        if (next !== current) this.options.changed(next);
      });
      entry.append(picker);
    }
    return entry;
  }

  dispose(): void {
    this.keepOpen();
    this.listening.abort();
  }
}
