// The least a pasted tree becomes in the editor, read from the tree as its reading hands it over,
// so that a paste the document cannot take is refused before the page builds any of it: 200,000
// line breaks, a table of 90,000 cells or 30 MB of text held the page for seconds before their
// sentence. The counts are never more than the editor's conversion of markup makes, whatever the
// markup: a paste they let through is converted and checked as before.
//
// What the conversion certainly makes: every character of a text other than white space, where no
// rule of it drops that text (a script or a style sheet, the body's outside, Word's list markers,
// written in an element whose style names `mso-list` and `ignore`); a line break for every `br`,
// but one the conversion of Google's markup takes out (a `br` just after a paragraph or a list); a
// line break where a line element (a paragraph, a cell, a list item…) ends after such text came
// since the last line break counted, or where one begins just after such text, its sibling. The
// library's clipboard ends a line there; text that reaches a line by any other way (a space between
// them, inline elements around them) may be run into it, and is counted at no line break.
import type { PastedNode, PastedTree } from "./pasted-tree.ts";

/** The least number of line breaks and of UTF-16 units a paste adds, its line breaks among them. */
export interface PastedSize {
  readonly lines: number;
  readonly characters: number;
}

const HTML = "http://www.w3.org/1999/xhtml";
/** The elements the library's clipboard ends a line at, but those it may take as an embedded object. */
const LINES = new Set([
  "address",
  "article",
  "blockquote",
  "dd",
  "div",
  "dl",
  "dt",
  "fieldset",
  "figcaption",
  "figure",
  "footer",
  "form",
  "h1",
  "h2",
  "h3",
  "h4",
  "h5",
  "h6",
  "header",
  "li",
  "main",
  "nav",
  "ol",
  "output",
  "p",
  "pre",
  "section",
  "table",
  "td",
  "tr",
  "ul",
]);
/** The lists: every line break made in one has the list's format. */
const LISTS = new Set(["ol", "ul"]);
/** The elements whose text the conversion drops. */
const DROPPED = new Set(["script", "style"]);
/** After these, a `br` is taken out of Google's markup. */
const BEFORE_DROPPED_BREAK = new Set(["p", "ol", "ul"]);
const WHITE_SPACE = /\s/;

/** How an element's text counts: not at all (outside the body, or dropped), or as the editor's. */
const enum Kind {
  Outside,
  Dropped,
  Counted,
}

function isWordMarker(node: PastedNode): boolean {
  if ("text" in node) return false;
  const style = node.attributes.find(({ name }) => name === "style")?.value.toLowerCase();
  return style !== undefined && style.includes("mso-list") && style.includes("ignore");
}

/** The least the editor makes of the pasted tree `nodes` (its root element first, in document order). */
export function leastPastedSize(nodes: readonly PastedNode[]): PastedSize {
  let lines = 0;
  let characters = 0;
  // Per element, by number: how its text counts, whether it is a line, its name, and what its last
  // child was (a text that counts, or the name of an element).
  const kinds: Kind[] = [];
  const isLine: boolean[] = [];
  const isList: boolean[] = [];
  const lastChild: (string | true | undefined)[] = [];
  const open: number[] = [];
  // Text counted since the last line break counted.
  let pending = false;
  // The lists open, and whether the last line break counted ends a line of one and nothing came after.
  let inLists = 0;
  let endsInList = false;
  const close = (element: number) => {
    if (isLine[element] && pending) {
      lines += 1;
      pending = false;
      endsInList = inLists > 0;
    }
    if (isList[element]) inLists -= 1;
  };
  for (const node of nodes) {
    while (open.length > 0 && open[open.length - 1] !== node.parent) close(open.pop()!);
    const parentKind = node.parent < 0 ? Kind.Outside : kinds[node.parent]!;
    if ("text" in node) {
      if (parentKind !== Kind.Counted) continue;
      let counted = 0;
      for (let index = 0; index < node.text.length; index += 1) if (!WHITE_SPACE.test(node.text[index]!)) counted += 1;
      characters += counted;
      if (counted > 0) {
        pending = true;
        endsInList = false;
        lastChild[node.parent] = true;
      }
      continue;
    }
    const number = kinds.length;
    const html = node.namespace === HTML;
    const kind = node.name === "body" && html ? Kind.Counted : parentKind === Kind.Counted && ((html && DROPPED.has(node.name)) || isWordMarker(node)) ? Kind.Dropped : parentKind;
    const line = html && kind === Kind.Counted && LINES.has(node.name);
    const before = node.parent < 0 ? undefined : lastChild[node.parent];
    const list = line && LISTS.has(node.name);
    if (kind === Kind.Counted && html && node.name === "br" && !(typeof before === "string" && BEFORE_DROPPED_BREAK.has(before))) {
      lines += 1;
      pending = false;
      endsInList = false;
    } else if (line) {
      // Text just before a line, its sibling, ends where the line begins.
      if (pending && before === true) {
        lines += 1;
        endsInList = false;
      }
      pending = false;
    }
    if (list) inLists += 1;
    if (node.parent >= 0) lastChild[node.parent] = html ? node.name : "";
    kinds.push(kind);
    isLine.push(line);
    isList.push(list);
    lastChild.push(undefined);
    open.push(number);
  }
  while (open.length > 0) close(open.pop()!);
  // The conversion takes off the last line break of a paste, unless it ends a list's line: that has the list's format.
  if (!endsInList) lines = Math.max(0, lines - 1);
  return { lines, characters: characters + lines };
}

/** A pasted tree as its reading hands it over, with the least the editor makes of it where it was read. */
export type SizedTree = PastedTree & { readonly least?: PastedSize };

export function sizedTree(tree: PastedTree): SizedTree {
  return "nodes" in tree ? { ...tree, least: leastPastedSize(tree.nodes) } : tree;
}
