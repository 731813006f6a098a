// The provenance of the open document on the page: attributed text coloured per model (or grey,
// or underlined with note marks) through the platform's custom highlights, the "Kaynak izi" panel,
// the footer legend under the page and the word toolbar. The view never changes the text; it
// asks the editor through its options.
//
// Typing must stay quick at 100,000 tokens: finding the attributed ranges of such a record takes
// a frame or more, and the platform paints a highlight by going over every range it holds. So a
// render waits for a pause in typing (the highlight ranges are live and follow the text meanwhile),
// and only the ranges within a margin around the visible part of the text become highlights; a
// scroll beyond that margin maps the ranges already found anew, without finding them again.
import type Quill from "quill";

import { attributedRanges, attributedRangeSteps, emptyAttribution, type Attribution, type AttributedRange } from "../model/attribution/index.ts";
import { summaryDisclosure } from "../model/disclosure.ts";
import type { Document } from "../model/document-codec.ts";
import { inSteps, pauseForInput } from "../model/steps.ts";
import { inspectContribution } from "../model/provenance-inspection.ts";
import { element as $, create } from "./dom.ts";
import { NoteMarks } from "./editor/note-marks.ts";
import { highlightPlatform } from "./editor/range-marks.ts";
import { domRanges, textOffsetAtPoint } from "./editor/text-ranges.ts";
import { watchLayout } from "./layout-watch.ts";
import type { OutputMode } from "./output-view.ts";
import { SourcePanel } from "./panels/source-panel.ts";
import {
  highlightStyle,
  HIGHLIGHT_PREFIX,
  noteMarkPlacements,
  provenanceDisplay,
  rangeHolding,
  rangesWithin,
  statusLine,
  type ProvenanceDisplay,
} from "./provenance-display.ts";
import { selectedWordTarget, wordTargetAt, type TextSelection, type WordTarget } from "./word-target.ts";
import { WordToolbar } from "./word-toolbar.ts";

/** How long typing must pause before the view is drawn again. */
export const RENDER_PAUSE = 300;
/** Text units highlighted beyond each end of the visible text. */
export const VISIBLE_MARGIN = 5_000;
const HOVER_DELAY = 150;
const LEAVE_DELAY = 220;
const STATUS_TOOLTIP =
  "İzler yalnız kaydedilmiş AI katkılarını gösterir; siyah veya işaretsiz metin insan yazarlığının kanıtı değildir.";

export interface AttributionViewOptions {
  /** The active document, or undefined before one is shown. */
  document(): Document | undefined;
  /** The editor's plain text. */
  text(): string;
  isClosing(): boolean;
  /** The AI panel runs an operation. */
  isBusy(): boolean;
  lookup(text: string): void;
  /** Select an output view. */
  outputView(mode: OutputMode): void;
  /** Store the record after a presentation or colour change. */
  changed(record: Attribution): void;
  regenerate(id: string): void;
  revert(id: string): void;
  editDeclaration(id: string): void;
  removeDeclaration(id: string): void;
}

interface TextSpan {
  from: number;
  to: number;
}

/**
 * The DOM ranges of each highlight for the attributed ranges that reach into [from, to): one walk
 * over the editor's lines for all of them.
 */
export function highlightRanges(editor: Quill, display: ProvenanceDisplay, from: number, to: number): Map<string, Range[]> {
  const within = rangesWithin(display.ranges, from, to);
  const mapped = domRanges(editor, within);
  const groups = new Map<string, Range[]>();
  within.forEach((range, i) => {
    const dom = mapped[i];
    const index = display.modelIndex.get(range.contributionId);
    if (dom === undefined || index === undefined) return;
    const name = HIGHLIGHT_PREFIX + index;
    const group = groups.get(name);
    if (group === undefined) groups.set(name, [dom]);
    else group.push(dom);
  });
  return groups;
}

export class AttributionView {
  readonly panel: SourcePanel;
  readonly toolbar: WordToolbar;
  private readonly style = create("style", { id: "attribution-highlight-style" });
  private readonly notes: NoteMarks;
  private readonly scroller = $("page-scroll");
  private shown: { record: Attribution; text: string; display: ProvenanceDisplay } | undefined;
  private highlighted: TextSpan | undefined;
  private highlightNames = new Set<string>();
  private renderTimer: ReturnType<typeof setTimeout> | undefined;
  // Moved on by every render: a render in steps that began before it is dropped.
  private drawing = 0;
  // From a change until the view is drawn for it.
  private stale = false;
  private hoverTimer: ReturnType<typeof setTimeout> | undefined;
  private leaveTimer: ReturnType<typeof setTimeout> | undefined;
  private hovered: WordTarget | undefined;
  private frame: number | undefined;
  private readonly listening = new AbortController();

  constructor(
    private readonly editor: Quill,
    private readonly options: AttributionViewOptions,
  ) {
    this.panel = new SourcePanel({
      current: () => this.options.document()?.attribution,
      changed: (record) => this.options.changed(record),
      outputView: (mode) => this.options.outputView(mode),
    });
    this.toolbar = new WordToolbar({
      isBusy: () => this.options.isBusy(),
      lookup: (text) => this.options.lookup(text),
      regenerate: (id) => this.options.regenerate(id),
      revert: (id) => this.options.revert(id),
      editDeclaration: (id) => this.options.editDeclaration(id),
      removeDeclaration: (id) => this.options.removeDeclaration(id),
      dismiss: () => {
        this.hide();
        this.editor.focus();
      },
    });
    this.notes = new NoteMarks(editor);
    document.head.append(this.style);
    document.body.append(this.toolbar.element);
    $("source-status").title = STATUS_TOOLTIP;
    this.install();
  }

  private install(): void {
    const signal = this.listening.signal;
    const root = this.editor.root;
    root.addEventListener("mousemove", (event) => this.hover(event.clientX, event.clientY), { signal, passive: true });
    root.addEventListener("mouseleave", () => this.leaveSoon(), { signal });
    root.addEventListener("mousedown", () => this.hide(), { signal });
    root.addEventListener(
      "mouseup",
      () =>
        setTimeout(() => {
          const selection = this.editor.getSelection();
          if (selection !== null) this.focusSelection(selection);
        }, 0),
      { signal },
    );
    this.toolbar.element.addEventListener("pointerenter", () => clearTimeout(this.leaveTimer), { signal });
    this.toolbar.element.addEventListener("pointerleave", () => this.leaveSoon(), { signal });
    // The toolbar stands over its word: when the text may have moved, it goes.
    watchLayout(
      [this.scroller, root],
      () => {
        this.hide();
        this.nextFrame();
      },
      signal,
      this.editor,
    );
  }

  /**
   * Draws the view again once typing pauses; called after every change of text or record. The
   * ranges are found in steps between which keys get through: a store may be under way then too.
   */
  render(): void {
    this.cancelRender();
    this.stale = true;
    this.renderTimer = setTimeout(() => {
      this.renderTimer = undefined;
      void this.renderInSteps(this.drawing);
    }, RENDER_PAUSE);
  }

  /** Recomputes everything from the current record and text, at once. */
  renderNow(): void {
    this.cancelRender();
    const doc = this.options.document();
    const record = doc?.attribution ?? emptyAttribution();
    const text = this.options.text();
    this.draw(doc, record, text, attributedRanges(record, text));
  }

  // Stops a render that waits or runs in steps.
  private cancelRender(): void {
    clearTimeout(this.renderTimer);
    this.renderTimer = undefined;
    this.drawing += 1;
  }

  private async renderInSteps(drawing: number): Promise<void> {
    const superseded = () => drawing !== this.drawing;
    const doc = this.options.document();
    const record = doc?.attribution ?? emptyAttribution();
    const text = this.options.text();
    await pauseForInput();
    if (superseded()) return;
    const ranges = await inSteps(attributedRangeSteps(record, text), pauseForInput, superseded);
    if (ranges === undefined) return;
    this.draw(doc, record, text, ranges);
  }

  private draw(doc: Document | undefined, record: Attribution, text: string, ranges: AttributedRange[]): void {
    this.stale = false;
    const display = provenanceDisplay(record, ranges);
    this.shown = { record, text, display };
    const status = statusLine(display.summary);
    $("source-status").textContent = status;
    this.panel.update(record, display, status);
    $("document-source-legend").textContent = doc === undefined ? "" : summaryDisclosure(display.summary, doc.origin);
    const rules = display.models.map((_, index) => `::highlight(${HIGHLIGHT_PREFIX}${index}) { ${highlightStyle(record, display.models, index)} }`);
    const sheet = rules.join("\n");
    if (this.style.textContent !== sheet) this.style.textContent = sheet;
    this.highlight();
    this.notes.show(noteMarkPlacements(record, display.ranges, text));
  }

  /** Makes highlights of the attributed ranges around the visible text. */
  private highlight(): void {
    const shown = this.shown;
    if (shown === undefined) return;
    const span = this.visibleSpan(shown.text.length);
    this.highlighted = span;
    const platform = highlightPlatform();
    if (platform === undefined) return;
    const groups = highlightRanges(this.editor, shown.display, span.from, span.to);
    for (const name of this.highlightNames) if (!groups.has(name)) platform.registry.delete(name);
    for (const [name, ranges] of groups) platform.registry.set(name, new platform.Highlight(...ranges));
    this.highlightNames = new Set(groups.keys());
  }

  /** The visible text and the margin around it; all of it where the platform cannot tell. */
  private visibleSpan(length: number): TextSpan {
    const view = this.scroller.getBoundingClientRect();
    const box = this.editor.root.getBoundingClientRect();
    if (typeof document.caretRangeFromPoint !== "function" || view.height === 0) return { from: 0, to: length };
    const top = Math.max(view.top, box.top) + 1;
    const bottom = Math.min(view.bottom, box.bottom) - 1;
    if (bottom <= top) return { from: 0, to: 0 };
    const x = box.left + 1;
    const first = this.offsetAt(x, top) ?? 0;
    const last = this.offsetAt(box.right - 1, bottom) ?? length;
    return { from: Math.max(0, first - VISIBLE_MARGIN), to: Math.min(length, last + VISIBLE_MARGIN) };
  }

  private offsetAt(x: number, y: number): number | undefined {
    return textOffsetAtPoint(this.editor, x, y);
  }

  /** After a scroll or resize: highlights beyond the margin, on the next frame. */
  private nextFrame(): void {
    if (this.frame !== undefined) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = undefined;
      const shown = this.shown;
      if (shown === undefined || this.stale) return;
      const span = this.visibleSpan(shown.text.length);
      const done = this.highlighted;
      if (done === undefined || span.from < done.from || span.to > done.to) this.highlight();
    });
  }

  private hover(x: number, y: number): void {
    clearTimeout(this.leaveTimer);
    if (this.options.isClosing()) return;
    const offset = this.offsetAt(x, y);
    const target = offset === undefined ? null : wordTargetAt(this.options.text(), offset, this.editor.getSelection());
    const same = (a: WordTarget | undefined) => a !== undefined && target !== null && a.start === target.start && a.end === target.end;
    if (same(this.hovered) || same(this.toolbar.target)) return;
    clearTimeout(this.hoverTimer);
    this.hovered = target ?? undefined;
    if (target === null) return;
    this.hoverTimer = setTimeout(() => {
      this.hovered = undefined;
      this.showFor(target);
    }, HOVER_DELAY);
  }

  private leaveSoon(): void {
    clearTimeout(this.hoverTimer);
    this.hovered = undefined;
    clearTimeout(this.leaveTimer);
    this.leaveTimer = setTimeout(() => {
      if (!this.toolbar.contains(document.activeElement)) this.hide();
    }, LEAVE_DELAY);
  }

  /** Shows the toolbar for the word or concept of a selection, or at a caret. */
  focusSelection(range: TextSelection): void {
    const text = this.options.text();
    const target = range.length > 0 ? selectedWordTarget(text, range) : wordTargetAt(text, range.index, null);
    if (target === null) this.hide();
    else this.showFor(target);
  }

  focusAt(index: number): void {
    this.focusSelection({ index, length: 0 });
  }

  private showFor(target: WordTarget): void {
    if (this.options.isClosing()) return;
    if (this.stale || this.shown === undefined) this.renderNow();
    const shown = this.shown!;
    const [place] = domRanges(this.editor, [{ start: target.start, end: target.end }]);
    if (place === undefined) return;
    const range = rangeHolding(shown.display.ranges, target.start, target.end);
    const contribution = range && shown.record.contributions.find((candidate) => candidate.id === range.contributionId);
    const doc = this.options.document();
    const inspection =
      contribution === undefined || doc === undefined
        ? null
        : inspectContribution(contribution, doc, { text: shown.text, ranges: shown.display.ranges });
    this.toolbar.show(target, place.getBoundingClientRect(), this.scroller.getBoundingClientRect(), contribution, inspection);
  }

  /** Hides the word toolbar and the "Kaynak izi" panel, for a tool that takes their place. */
  hideTools(): void {
    this.hide();
    this.panel.close();
  }

  /** Hides the word toolbar. */
  hide(): void {
    clearTimeout(this.hoverTimer);
    clearTimeout(this.leaveTimer);
    this.hovered = undefined;
    this.toolbar.hide();
  }

  dispose(): void {
    this.cancelRender();
    this.hide();
    if (this.frame !== undefined) cancelAnimationFrame(this.frame);
    this.listening.abort();
    this.notes.clear();
    this.panel.dispose();
    const platform = highlightPlatform();
    for (const name of this.highlightNames) platform?.registry.delete(name);
  }
}
