// Pasted markup read by the HTML standard's own tree construction (parse5's parser: its list of
// formatting elements, adoption agency, foster parenting and foreign content), into a tree of
// bounded size and depth that the page builds as it is, with no parse after this one.
//
// The parser reopens formatting elements that the elements around them closed: a few kilobytes of
// markup can so become hundreds of thousands of elements, and nest as deep as the markup is long.
// Every element the parser makes is counted, the reopened ones too, and the reading stops past
// `MOST_PASTED_ELEMENTS`. An element that would lie deeper than `DEEPEST_PASTED_LEVEL` is placed at
// that level, after the element it would have been in, as WebKit's parser places one past 512 open
// elements. That is done as the finished tree is handed over rather than as the parser inserts,
// since the parser moves whole subtrees after it inserted them. Where what follows the placed
// element belongs to the element it would have been in, it goes into a copy of that element after
// it, so that the text keeps its order.
import { defaultTreeAdapter, parse, type DefaultTreeAdapterMap, type DefaultTreeAdapterTypes, type Token, type TreeAdapter } from "parse5";

/** The most elements the reading of pasted markup makes: past this, the paste is refused. */
export const MOST_PASTED_ELEMENTS = 250_000;
/** The deepest level of the pasted tree that an element is placed at, its root element lying at level 1. */
export const DEEPEST_PASTED_LEVEL = 512;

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

/** Thrown from within the parser once it makes one element too many. */
class TooManyElements extends Error {}

type ParsedElement = DefaultTreeAdapterTypes.Element;
type ParsedNode = DefaultTreeAdapterTypes.ChildNode;

/** The tree the parser builds of `html`, as a page's parser with scripting off builds it, or a refusal past `MOST_PASTED_ELEMENTS`. */
export function readPastedMarkup(html: string): PastedTree {
  let made = 0;
  const treeAdapter: TreeAdapter<DefaultTreeAdapterMap> = {
    ...defaultTreeAdapter,
    createElement(tagName, namespace, attributes) {
      made += 1;
      if (made > MOST_PASTED_ELEMENTS) throw new TooManyElements();
      return defaultTreeAdapter.createElement(tagName, namespace, attributes);
    },
  };
  let document: DefaultTreeAdapterTypes.Document;
  try {
    document = parse(html, { treeAdapter, scriptingEnabled: false });
  } catch (error) {
    if (error instanceof TooManyElements) return { tooLarge: true };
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

/** `root`'s tree in document order, no element deeper than `DEEPEST_PASTED_LEVEL`; a refusal when its copies would make too many elements. */
function handedOver(root: ParsedElement): PastedTree {
  const nodes: PastedNode[] = [];
  const elements: PastedElement[] = [];
  // Per handed-over element: its level and its last child element.
  const levels: number[] = [];
  const lastChild: number[] = [];
  const add = (element: PastedElement, level: number): number => {
    const number = elements.length;
    nodes.push(element);
    elements.push(element);
    levels.push(level);
    lastChild.push(-1);
    if (element.parent >= 0) lastChild[element.parent] = number;
    return number;
  };
  const parsed = (element: ParsedElement, parent: number): PastedElement => ({ parent, name: element.tagName, namespace: element.namespaceURI, attributes: element.attrs });
  const open: Inside[] = [{ children: root.childNodes, next: 0, number: add(parsed(root, -1), 1) }];
  for (let inside = open[0]; inside !== undefined; inside = open[open.length - 1]) {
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
      if (elements.length >= MOST_PASTED_ELEMENTS) return { tooLarge: true };
      into = { ...into };
      inside.number = add(into, DEEPEST_PASTED_LEVEL);
    }
    const level = levels[inside.number]!;
    if (!isElement) nodes.push({ parent: inside.number, text: node.value });
    else if (level < DEEPEST_PASTED_LEVEL) open.push({ children: node.childNodes, next: 0, number: add(parsed(node, inside.number), level + 1) });
    else open.push({ children: node.childNodes, next: 0, number: add(parsed(node, into.parent), DEEPEST_PASTED_LEVEL) });
  }
  return { nodes };
}
