// Lookups of the page's fixed markup: every element the page script relies on must be there.

/** The page element with this id; a missing one stops whatever needed it. */
export function element<T extends HTMLElement = HTMLElement>(id: string): T {
  const found = document.getElementById(id);
  if (found === null) throw new Error(`Eksik arayüz öğesi: ${id}`);
  return found as T;
}
