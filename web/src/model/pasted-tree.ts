// Pasted markup read by the HTML standard's own tree construction (parse5's parser: its list of
// formatting elements, adoption agency, foster parenting and foreign content), into a tree of
// bounded size and depth that the page builds as it is, with no parse after this one.
//
// The parser reopens formatting elements that the elements around them closed: a few kilobytes of
// markup can so become hundreds of thousands of elements, and nest as deep as the markup is long.
// The reading counts what the page will build of it, every element, text and attribute, the
// reopened elements and their attributes too, and stops past `MOST_PASTED_NODES`. Only what the
// editor's conversion of markup reads is handed over: no comment, so that the texts a comment
// split are one, and of the attributes only those the conversion reads (`READ_ATTRIBUTES`), since
// the page sets each attribute of each element one by one, and markup repeating an element with
// hundreds of attributes held it for minutes and took gigabytes. An element that would lie deeper
// than `DEEPEST_PASTED_LEVEL` is placed at that level, after the element it would have been in, as
// WebKit's parser places one past 512 open elements. That is done as the finished tree is handed
// over rather than as the parser inserts, since the parser moves whole subtrees after it inserted
// them. Where what follows the placed element belongs to the element it would have been in, it
// goes into a copy of that element after it, so that the text keeps its order.
import { defaultTreeAdapter, parse, type DefaultTreeAdapterMap, type DefaultTreeAdapterTypes, type Token, type TreeAdapter } from "parse5";

/** The most elements, texts and attributes the page builds of pasted markup: past this, the paste is refused. */
export const MOST_PASTED_NODES = 250_000;
/** The deepest level of the pasted tree that an element is placed at, its root element lying at level 1. */
export const DEEPEST_PASTED_LEVEL = 512;

/**
 * The attributes the editor's conversion of markup reads, of any element: its styles and classes
 * (the formats, Word's lists, Google's bold), a link's address, the alignment and direction a line
 * states, and a list item's kind.
 */
export const READ_ATTRIBUTES: ReadonlySet<string> = new Set(["style", "class", "href", "align", "dir", "data-list", "data-checked"]);
/** The attributes it reads of one kind of element only: a font element's colour, and the root's namespace that marks markup as Word's. */
const READ_ATTRIBUTES_OF: ReadonlyMap<string, string> = new Map([
  ["color", "font"],
  ["xmlns:w", "html"],
]);
/** The identifiers it reads: Google's documents mark their markup with one that begins so. */
const READ_IDENTIFIER = "docs-internal-guid-";

/** An attribute as the parser reads it: a foreign element's may have a namespace and a prefix. */
export type PastedAttribute = Token.Attribute;

/** An element of the pasted tree, under the element numbered `parent` (elements are numbered from 0 in document order; the root, under none, has -1). */
export interface PastedElement {
  readonly parent: number;
  readonly name: string;
  readonly namespace: string;
  readonly attributes: readonly PastedAttribute[];
}

/** A text of the pasted tree, under the element numbered `parent`. */
export interface PastedTextNode {
  readonly parent: number;
  readonly text: string;
}

export type PastedNode = PastedElement | PastedTextNode;

/** The pasted markup's document, its root element first and every element and text in document order after it; or why it was not read. */
export type PastedTree = { readonly nodes: readonly PastedNode[] } | { readonly tooLarge: true };

/** Thrown from within the parser once it makes one node too many. */
class TooManyNodes extends Error {}

type ParsedElement = DefaultTreeAdapterTypes.Element;
type ParsedNode = DefaultTreeAdapterTypes.ChildNode;

/** Of an element's attributes, those the conversion reads. */
function readAttributes(element: string, attributes: readonly PastedAttribute[]): PastedAttribute[] {
  return attributes.filter(
    ({ name, value, namespace }) =>
      namespace === undefined && (READ_ATTRIBUTES.has(name) || READ_ATTRIBUTES_OF.get(name) === element || (name === "id" && value.startsWith(READ_IDENTIFIER))),
  );
}

/**
 * The attributes the conversion reads of each list of attributes the parser gave: the elements it
 * reopens share their first one's list.
 */
class ReadAttributes {
  readonly #read = new WeakMap<readonly PastedAttribute[], PastedAttribute[]>();

  of(element: string, attributes: readonly PastedAttribute[]): PastedAttribute[] {
    let read = this.#read.get(attributes);
    if (read === undefined) {
      read = readAttributes(element, attributes);
      this.#read.set(attributes, read);
    }
    return read;
  }
}

/** The tree the parser builds of `html`, as a page's parser with scripting off builds it, without its comments, or a refusal past `MOST_PASTED_NODES`. */
export function readPastedMarkup(html: string): PastedTree {
  let made = 0;
  const count = (nodes: number) => {
    made += nodes;
    if (made > MOST_PASTED_NODES) throw new TooManyNodes();
  };
  // A list of attributes is read once, when its first element is made: only the root's and the
  // body's grow after that, with later tags of theirs, and the handing over counts those in full.
  const read = new ReadAttributes();
  const textsAdded = (parent: DefaultTreeAdapterTypes.ParentNode, insert: () => void) => {
    const before = parent.childNodes.length;
    insert();
    count(parent.childNodes.length - before);
  };
  const treeAdapter: TreeAdapter<DefaultTreeAdapterMap> = {
    ...defaultTreeAdapter,
    createElement(tagName, namespace, attributes) {
      count(1 + read.of(tagName, attributes).length);
      return defaultTreeAdapter.createElement(tagName, namespace, attributes);
    },
    // A comment is left out where it is made: the texts on either side of it become one.
    appendChild(parent, node) {
      if (!defaultTreeAdapter.isCommentNode(node)) defaultTreeAdapter.appendChild(parent, node);
    },
    insertText(parent, text) {
      textsAdded(parent, () => defaultTreeAdapter.insertText(parent, text));
    },
    insertTextBefore(parent, text, reference) {
      textsAdded(parent, () => defaultTreeAdapter.insertTextBefore(parent, text, reference));
    },
  };
  let document: DefaultTreeAdapterTypes.Document;
  try {
    document = parse(html, { treeAdapter, scriptingEnabled: false });
  } catch (error) {
    if (error instanceof TooManyNodes) return { tooLarge: true };
    throw error;
  }
  const root = document.childNodes.find((node): node is ParsedElement => "tagName" in node);
  return root === undefined ? { nodes: [] } : handedOver(root);
}

/** An element the walk over the parsed tree is inside: the children still to hand over, and the element of the handed-over tree they go into. */
interface Inside {
  readonly children: readonly ParsedNode[];
  next: number;
  /** The number of its handed-over element: a copy of it, once an element placed past the deepest level came after it. */
  number: number;
}

/** `root`'s tree in document order, no element deeper than `DEEPEST_PASTED_LEVEL` and texts side by side joined; a refusal when it holds too many nodes. */
function handedOver(root: ParsedElement): PastedTree {
  const nodes: PastedNode[] = [];
  const elements: PastedElement[] = [];
  // Per handed-over element: its level and its last child element.
  const levels: number[] = [];
  const lastChild: number[] = [];
  const read = new ReadAttributes();
  let built = 0;
  const add = (element: PastedElement, level: number): number => {
    const number = elements.length;
    built += 1 + element.attributes.length;
    nodes.push(element);
    elements.push(element);
    levels.push(level);
    lastChild.push(-1);
    if (element.parent >= 0) lastChild[element.parent] = number;
    return number;
  };
  const addText = (parent: number, text: string) => {
    const last = nodes[nodes.length - 1]!;
    if ("text" in last && last.parent === parent) nodes[nodes.length - 1] = { parent, text: last.text + text };
    else {
      built += 1;
      nodes.push({ parent, text });
    }
  };
  const parsed = (element: ParsedElement, parent: number): PastedElement => ({
    parent,
    name: element.tagName,
    namespace: element.namespaceURI,
    attributes: read.of(element.tagName, element.attrs),
  });
  const open: Inside[] = [{ children: root.childNodes, next: 0, number: add(parsed(root, -1), 1) }];
  for (let inside = open[0]; inside !== undefined; inside = open[open.length - 1]) {
    if (built > MOST_PASTED_NODES) return { tooLarge: true };
    const node = inside.children[inside.next];
    if (node === undefined) {
      open.pop();
      continue;
    }
    inside.next += 1;
    const isElement = "tagName" in node;
    if (!isElement && !("value" in node)) continue;
    let into = elements[inside.number]!;
    // An element placed past the deepest level came after the one this goes into: it goes into a copy.
    if (levels[inside.number] === DEEPEST_PASTED_LEVEL && lastChild[into.parent] !== inside.number) {
      into = { ...into };
      inside.number = add(into, DEEPEST_PASTED_LEVEL);
    }
    const level = levels[inside.number]!;
    if (!isElement) addText(inside.number, node.value);
    else if (level < DEEPEST_PASTED_LEVEL) open.push({ children: node.childNodes, next: 0, number: add(parsed(node, inside.number), level + 1) });
    else open.push({ children: node.childNodes, next: 0, number: add(parsed(node, into.parent), DEEPEST_PASTED_LEVEL) });
  }
  return built > MOST_PASTED_NODES ? { tooLarge: true } : { nodes };
}
