// Lookups of the page's fixed markup and small helpers every panel shares.

const FALLBACK_ERROR = "İşlem tamamlanamadı. Lütfen yeniden dene.";

/** The page element with this id; a missing one stops whatever needed it. */
export function element<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (found === null) throw new Error(`Eksik arayüz öğesi: ${id}`);
  return found as T;
}

/** A new element with these attributes and children; strings go in as text, never as markup. */
export function create<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  attributes: Record<string, string> = {},
  ...children: (Node | string)[]
): HTMLElementTagNameMap[K] {
  const made = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) made.setAttribute(name, value);
  made.append(...children);
  return made;
}

export function option(value: string, label: string, disabled = false): HTMLOptionElement {
  const created = document.createElement("option");
  created.value = value;
  created.textContent = label;
  created.disabled = disabled;
  return created;
}

/** The sentence an error carries; anything else thrown reads as the general failure. */
export function errorMessage(error: unknown): string {
  return error instanceof Error && error.message !== "" ? error.message : FALLBACK_ERROR;
}

/** The header of a side panel: its eyebrow, its heading and its close button. */
export function panelHeader(eyebrow: string, heading: string, closeButton: HTMLButtonElement): HTMLElement {
  return create(
    "header",
    { class: "help-header" },
    create("div", {}, create("p", { class: "help-eyebrow" }, eyebrow), create("h2", {}, heading)),
    closeButton,
  );
}

/** Escape pressed anywhere inside `element` runs `close`. */
export function closeOnEscape(element: HTMLElement, close: () => void, signal: AbortSignal): void {
  element.addEventListener(
    "keydown",
    (event) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      close();
    },
    { signal },
  );
}
