// Word writes a list item as a paragraph whose style names its list and level
// (`mso-list: l1 level2 lfo3`), with the bullet or number written out in a span it marks
// `mso-list: Ignore`; only its style sheet says whether a level is bulleted
// (`@list l1:level2 { mso-level-number-format: bullet }`). These paragraphs become the list items
// the editor's clipboard reads, as the library's own normalizer makes them, but built in the pasted
// document itself: the library's builds them in the live page, which would load what the items
// hold, and searches the whole markup once for each item.

const WORD_NAMESPACE = "urn:schemas-microsoft-com:office:word";
const IGNORED = /\bmso-list:[^;]*ignore/i;
const LIST = /\bmso-list:[^;]*\bl(\d+)/i;
const LEVEL = /\bmso-list:[^;]*\blevel(\d+)/i;
const LEVEL_RULE = /@list\s+l(\d+):level(\d+)\s*\{([^}]*)\}/gi;
const NUMBER_FORMAT = /mso-level-number-format:\s*([\w-]+)/i;

interface WordListItem {
  list: number;
  level: number;
  element: Element;
}

/** Turns Word's list paragraphs in `doc` into list items, numbered or bulleted as its style sheet says, with no marker left. */
export function normalizeWordLists(doc: Document): void {
  if (doc.documentElement.getAttribute("xmlns:w") !== WORD_NAMESPACE) return;
  const items: WordListItem[] = [];
  for (const element of doc.querySelectorAll("[style*=mso-list]")) {
    const style = element.getAttribute("style") ?? "";
    if (IGNORED.test(style)) element.remove();
    else {
      const list = LIST.exec(style);
      if (list !== null) items.push({ list: Number(list[1]), level: Number(LEVEL.exec(style)?.[1] ?? 1), element });
    }
  }
  if (items.length === 0) return;
  const bulleted = bulletedLevels(doc);
  for (let first = 0; first < items.length; ) {
    let last = first;
    while (last + 1 < items.length && items[last + 1]!.list === items[first]!.list && items[last]!.element.nextElementSibling === items[last + 1]!.element) last += 1;
    const group = doc.createElement("ul");
    for (const { list, level, element } of items.slice(first, last + 1)) {
      const item = doc.createElement("li");
      item.setAttribute("data-list", bulleted.has(`${list}:${level}`) ? "bullet" : "ordered");
      if (level > 1) item.setAttribute("class", `ql-indent-${level - 1}`);
      item.append(...element.childNodes);
      group.append(item);
    }
    items[first]!.element.replaceWith(group);
    for (const { element } of items.slice(first + 1, last + 1)) element.remove();
    first = last + 1;
  }
}

/** The levels, as "list:level", that the style sheets of `doc` bullet; every other level is numbered. */
function bulletedLevels(doc: Document): Set<string> {
  const bulleted = new Set<string>();
  for (const sheet of doc.querySelectorAll("style")) {
    for (const [, list, level, rule] of (sheet.textContent ?? "").matchAll(LEVEL_RULE)) {
      if (NUMBER_FORMAT.exec(rule!)?.[1]?.toLowerCase() === "bullet") bulleted.add(`${Number(list)}:${Number(level)}`);
    }
  }
  return bulleted;
}
