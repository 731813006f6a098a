// The spaces and tabs of a copy's markup. The editor library writes every space of its copy as a
// no-break space ("&nbsp;"), which other programs keep as such: a word processor would break a
// copied paragraph only inside its words. Here a space is written as itself, as browsers write a
// copy, and as a no-break space only where markup would drop it: after another space, and at the
// start or the end of a line. A no-break space of the text itself, which the library writes as the
// character, stays one; preformatted text keeps its spaces as they are. The library writes a tab
// bare, which markup shows as a space: here it is put in an element that shows white space as
// written, as browsers copy one, and written as a character reference, which LibreOffice reads as a
// tab where it makes a space of a bare one.

/** A tag, whose attribute values are left alone, or a space as the library writes it. */
const TAG_OR_LIBRARY_SPACE = /<[^>]*>|&nbsp;/g;
const LIBRARY_SPACE = "&nbsp;";
const NO_BREAK_SPACE = "\u00a0";
const TAB = "\t";
/** A tab as every reader of markup takes it, in text and in attribute values alike. */
const TAB_REFERENCE = "&#9;";
/** The style browsers give the element they put a copied tab in. */
const TAB_STYLE = "white-space:pre";
/** Elements whose text begins and ends a line. */
const LINES = new Set(["P", "H1", "H2", "H3", "H4", "H5", "H6", "LI", "BLOCKQUOTE", "PRE", "DIV", "OL", "UL", "BODY"]);

/** `html`, as the library writes a copy, with ordinary spaces wherever markup keeps them, and tabs that stay tabs. */
export function withOrdinarySpaces(html: string): string {
  const ordinary = html.replace(TAG_OR_LIBRARY_SPACE, (token) => (token === LIBRARY_SPACE ? " " : token));
  // In a body from the start: before it, the parser drops white space.
  const doc = new DOMParser().parseFromString(`<body>${ordinary}`, "text/html");
  for (const line of textsByLine(doc)) {
    keepSpacesVisible(line);
    line.forEach(keepTabs);
  }
  return doc.body.innerHTML.replaceAll(TAB, TAB_REFERENCE);
}

/** The text nodes of `doc` in order, in runs that share a line; preformatted text left out. */
function textsByLine(doc: Document): Text[][] {
  const lines: Text[][] = [];
  let current: { line: Element; texts: Text[] } | undefined;
  for (const text of textsIn(doc.body)) {
    let line = text.parentElement!;
    while (!LINES.has(line.tagName)) line = line.parentElement!;
    if (current?.line !== line) {
      current = { line, texts: [] };
      if (line.tagName !== "PRE") lines.push(current.texts);
    }
    current.texts.push(text);
  }
  return lines;
}

/** Puts each run of tabs of `text` in an element of its own that shows them as written. */
function keepTabs(text: Text): void {
  if (!text.data.includes(TAB)) return;
  const doc = text.ownerDocument;
  const pieces = text.data.split(/(\t+)/).filter((piece) => piece !== "");
  text.replaceWith(
    ...pieces.map((piece) => {
      if (!piece.startsWith(TAB)) return piece;
      const kept = doc.createElement("span");
      kept.setAttribute("style", TAB_STYLE);
      kept.textContent = piece;
      return kept;
    }),
  );
}

/** The text nodes inside `root`, in order. */
function textsIn(root: Element): Text[] {
  const texts: Text[] = [];
  const next: Node[] = [root];
  for (let node = next.pop(); node !== undefined; node = next.pop()) {
    if (node.nodeType === Node.TEXT_NODE) texts.push(node as Text);
    for (let child = node.lastChild; child !== null; child = child.previousSibling) next.push(child);
  }
  return texts;
}

/** Makes a no-break space of each space that would follow another, or begin or end the line. */
function keepSpacesVisible(texts: Text[]): void {
  let previous = "";
  texts.forEach((text, at) => {
    const last = at === texts.length - 1;
    let written = "";
    [...text.data].forEach((char, index, chars) => {
      const dropped = char === " " && (previous === "" || previous === " " || (last && index === chars.length - 1));
      previous = dropped ? NO_BREAK_SPACE : char;
      written += previous;
    });
    if (written !== text.data) text.data = written;
  });
}
