// A centimetre scale of a 21 cm reference width above the page, marking where the text area
// begins and ends. It only shows the layout: nothing on it can be dragged.

const HALF_CENTIMETRES = 42;

export class PageRuler {
  private frame = 0;
  private readonly unit: HTMLElement;

  constructor(
    private readonly ruler: HTMLElement,
    private readonly page: HTMLElement,
    private readonly editorRoot: HTMLElement,
  ) {
    const doc = ruler.ownerDocument;
    const track = doc.createElement("div");
    track.className = "page-ruler-track";
    track.setAttribute("aria-hidden", "true");
    for (let h = 0; h <= HALF_CENTIMETRES; h += 1) {
      const tick = doc.createElement("span");
      tick.style.left = `${(h / HALF_CENTIMETRES) * 100}%`;
      if (h % 2 === 0) {
        tick.classList.add("is-major");
        const number = doc.createElement("span");
        number.className = h % 4 === 0 ? "ruler-number" : "ruler-number ruler-odd-number";
        number.textContent = String(h / 2);
        tick.append(number);
      }
      track.append(tick);
    }
    this.unit = doc.createElement("span");
    this.unit.className = "ruler-unit";
    this.unit.setAttribute("aria-hidden", "true");
    this.unit.textContent = "cm";
    ruler.append(track, this.unit);

    const observer = new ResizeObserver(() => this.schedule());
    observer.observe(page);
    observer.observe(editorRoot);
    if (page.parentElement !== null) observer.observe(page.parentElement);
    window.addEventListener("resize", () => this.schedule());
    this.schedule();
  }

  /** Measures the layout on the next animation frame; one frame serves every request before it. */
  schedule(): void {
    if (this.frame !== 0) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      this.measure();
    });
  }

  private measure(): void {
    const strip = this.ruler.parentElement;
    const page = this.page.getBoundingClientRect();
    if (page.width <= 0 || strip === null) return;
    const stripBox = strip.getBoundingClientRect();
    const editor = this.editorRoot.getBoundingClientRect();
    const left = clamp(editor.left - page.left, 0, page.width);
    const right = clamp(editor.right - page.left, left, page.width);
    // The style sheet's narrower cap only serves until the first measurement; from then on the
    // scale spans the page, which fills the whole scroller in narrow windows.
    this.ruler.style.maxWidth = "none";
    this.ruler.style.width = `${page.width}px`;
    this.ruler.style.marginLeft = `${Math.max(0, page.left - stripBox.left)}px`;
    this.ruler.style.setProperty("--ruler-left", `${left}px`);
    this.ruler.style.setProperty("--ruler-right", `${right}px`);
    // The unit stands past the scale's end: beside a page that fills the strip it would be cut off.
    this.unit.hidden = false;
    this.unit.hidden = this.unit.getBoundingClientRect().right > stripBox.right;
  }
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}
