// The spaces of a copy's markup. The editor library writes every space of its copy as a no-break
// space ("&nbsp;"), which other programs keep as such: a word processor would break a copied
// paragraph only inside its words. Here a space is written as itself, as browsers write a copy, and
// as a no-break space only where markup would drop it: after another space, and at the start or
// the end of a line. A no-break space of the text itself, which the library writes as the character,
// stays one; preformatted text keeps its spaces as they are.

/** A tag, whose attribute values are left alone, or a space as the library writes it. */
const TAG_OR_LIBRARY_SPACE = /<[^>]*>|&nbsp;/g;
const LIBRARY_SPACE = "&nbsp;";
const NO_BREAK_SPACE = "\u00a0";
/** Elements whose text begins and ends a line. */
const LINES = new Set(["P", "H1", "H2", "H3", "H4", "H5", "H6", "LI", "BLOCKQUOTE", "PRE", "DIV", "OL", "UL", "BODY"]);

/** `html`, as the library writes a copy, with ordinary spaces wherever markup keeps them. */
export function withOrdinarySpaces(html: string): string {
  const ordinary = html.replace(TAG_OR_LIBRARY_SPACE, (token) => (token === LIBRARY_SPACE ? " " : token));
  // In a body from the start: before it, the parser drops white space.
  const doc = new DOMParser().parseFromString(`<body>${ordinary}`, "text/html");
  for (const line of textsByLine(doc)) keepSpacesVisible(line);
  return doc.body.innerHTML;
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
