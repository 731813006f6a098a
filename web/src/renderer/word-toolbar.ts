// The toolbar over the word or concept under the pointer or the selection: a reference lookup,
// and on attributed text the contribution's model line, its actions and its bibliography.
import type { Contribution } from "../model/attribution/index.ts";
import type { ContributionInspection } from "../model/provenance-inspection.ts";
import { create } from "./dom.ts";
import { contributionLine } from "./provenance-display.ts";
import type { WordTarget } from "./word-target.ts";

const GAP_ABOVE = 10;
const BELOW_TOP = 28;
const LEFT_SHIFT = 35;
const INSET = 8;
const MIN_WIDTH = 180;
const CORRECTION_HINT =
  "Yazım düzeltmesi tek işlem olarak kaydedildi: araç çubuğundaki Geri al veya kısayolla tek adımda geri alınır. Yeni bir denetimi AI alanından başlatabilirsin.";

export interface WordToolbarActions {
  isBusy(): boolean;
  lookup(text: string): void;
  regenerate(id: string): void;
  revert(id: string): void;
  editDeclaration(id: string): void;
  removeDeclaration(id: string): void;
  /** Hides the toolbar and gives the focus back to the editor. */
  dismiss(): void;
}

export class WordToolbar {
  readonly element = create("div", {
    id: "word-toolbar",
    class: "word-toolbar",
    role: "toolbar",
    "aria-label": "Kelime, kavram ve AI katkısı işlemleri",
  });
  target: WordTarget | undefined;
  /** The shown toolbar's scroll view, its top and the left edge it would take with room enough. */
  private placed: { view: DOMRect; top: number; left: number } | undefined;

  constructor(private readonly actions: WordToolbarActions) {
    this.element.hidden = true;
    this.element.addEventListener("keydown", (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      this.actions.dismiss();
    });
  }

  /**
   * Shows the toolbar for `target` over `box` (the target's place on the screen), inside `view`;
   * with a contribution, its actions and the inspection its bibliography lists.
   */
  show(target: WordTarget, box: DOMRect, view: DOMRect, contribution?: Contribution, inspection?: ContributionInspection | null): void {
    this.target = target;
    const busy = this.actions.isBusy();
    const parts: HTMLElement[] = [
      create("span", { class: "word-toolbar-target" }, `${target.kind === "concept" ? "Kavram" : "Kelime"}: ${target.text}`),
      this.button("Ara", "Sözlük, ansiklopedi, çeviri veya Penwise yardımı", false, () => {
        this.hide();
        this.actions.lookup(target.text);
      }),
    ];
    if (contribution !== undefined) parts.push(...this.contributionParts(contribution, inspection ?? null, busy));
    this.element.replaceChildren(...parts);
    this.element.hidden = false;
    const maxWidth = Math.max(MIN_WIDTH, view.width - 2 * INSET);
    this.element.style.maxWidth = `${maxWidth}px`;
    this.element.style.maxHeight = "";
    const height = this.element.offsetHeight;
    const above = box.top - GAP_ABOVE - height;
    const top = above >= view.top + INSET ? above : box.top + BELOW_TOP;
    this.element.style.top = `${top}px`;
    this.placed = { view, top, left: box.left - LEFT_SHIFT };
    this.fit();
  }

  /**
   * Keeps the toolbar inside the view, as shown and whenever its bibliography opens or closes:
   * moved left as far as its width needs, and scrolling what would reach below the view. Its top
   * stays, so that it never slips from under the pointer that opened the list.
   */
  private fit(): void {
    if (this.placed === undefined) return;
    const { view, top, left } = this.placed;
    this.element.style.maxHeight = `${Math.max(0, view.bottom - INSET - top)}px`;
    this.element.style.left = `${Math.max(view.left + INSET, Math.min(left, view.right - INSET - this.element.offsetWidth))}px`;
  }

  private contributionParts(contribution: Contribution, inspection: ContributionInspection | null, busy: boolean): HTMLElement[] {
    const line = create("span", { class: "word-toolbar-model" }, contributionLine(contribution));
    if (contribution.kind === "correction") line.title = CORRECTION_HINT;
    const id = contribution.id;
    const buttons =
      contribution.kind === "declared"
        ? [
            this.button("Etiketi düzenle", "", busy, () => this.actions.editDeclaration(id)),
            this.button("Etiketi kaldır", "", busy, () => this.actions.removeDeclaration(id)),
          ]
        : [
            this.button("↻ Yenile", contribution.kind === "correction" ? CORRECTION_HINT : "", busy, () => this.actions.regenerate(id)),
            this.button("↶ Geri al", contribution.kind === "correction" ? CORRECTION_HINT : "", busy, () => {
              this.hide();
              this.actions.revert(id);
            }),
          ];
    const list = create("div", { class: "word-toolbar-sources" });
    list.hidden = true;
    const sources = this.button("Kaynakça", "", busy, () => {
      list.hidden = !list.hidden;
      if (!list.hidden) list.replaceChildren(...bibliography(inspection));
      this.fit();
    });
    return [line, ...buttons, sources, list];
  }

  private button(label: string, title: string, disabled: boolean, action: () => void): HTMLButtonElement {
    const made = create("button", { type: "button", class: "text-button" }, label);
    if (title !== "") made.title = title;
    made.disabled = disabled;
    made.addEventListener("click", action);
    return made;
  }

  contains(node: Node | null): boolean {
    return node !== null && this.element.contains(node);
  }

  hide(): void {
    this.element.hidden = true;
    this.target = undefined;
    this.placed = undefined;
  }
}

/** The heading, the inspection's rows as terms and definitions, and the news source if there is one. */
function bibliography(inspection: ContributionInspection | null): HTMLElement[] {
  const rows = create("dl");
  for (const row of inspection?.rows ?? []) rows.append(create("dt", {}, row.label), create("dd", {}, row.value));
  const parts: HTMLElement[] = [create("h3", { class: "word-toolbar-heading" }, "Kaynakça"), rows];
  const sources = inspection?.sources ?? [];
  if (sources.length > 0) {
    parts.push(
      create(
        "ul",
        {},
        ...sources.map((source) =>
          create("li", {}, [source.title, source.publication, source.publishedAt ?? ""].filter((part) => part !== "").join(" · ")),
        ),
      ),
    );
  }
  return parts;
}
