// The document of pasted markup's tree as the reading handed it over, built node by node with the
// DOM's own calls: no parser reads the markup again, which could grow the tree past its bounds.
import type { PastedElement, PastedNode } from "../../model/pasted-tree.ts";
import { atOnce, type Steps } from "../../model/steps.ts";

/** The name an element is built with when the DOM takes none of its own: the parser reads names no script could write. */
const STAND_IN = "span";
const HTML = "http://www.w3.org/1999/xhtml";
const MATHML = "http://www.w3.org/1998/Math/MathML";
const SVG = "http://www.w3.org/2000/svg";
/**
 * Elements for which WebKit does work over all their children, or all the fields of a form, at each
 * one added: 30,000 math identifiers held the page for seconds, 100,000 for a minute. They are
 * built, by namespace and name, as an element the conversion reads as it reads them, a line or text
 * within one, which does none.
 */
const BUILT_AS = new Map([
  [`${HTML} form`, "div"],
  [`${HTML} video`, "iframe"],
  [`${HTML} picture`, "span"],
  [`${HTML} audio`, "span"],
  [`${HTML} object`, "span"],
  [`${SVG} title`, "span"],
]);

/**
 * The document of a pasted tree, built node by node in a document of its own that runs and loads
 * nothing. An attribute whose name the DOM does not take is left out.
 */
export function builtDocument(nodes: readonly PastedNode[]): Document {
  return atOnce(builtDocumentSteps(nodes));
}

/** `builtDocument` in steps of a node each (see `inSteps`). */
export function* builtDocumentSteps(nodes: readonly PastedNode[]): Steps<Document> {
  const doc = document.implementation.createHTMLDocument("");
  const elements: Element[] = [];
  for (const node of nodes) {
    yield;
    const parent = elements[node.parent];
    if ("text" in node) parent!.append(doc.createTextNode(node.text));
    else {
      const element = builtElement(doc, node);
      parent?.append(element);
      elements.push(element);
    }
  }
  if (elements[0] !== undefined) doc.replaceChild(elements[0], doc.documentElement);
  return doc;
}

function builtElement(doc: Document, { name, namespace, attributes }: PastedElement): Element {
  let element: Element;
  try {
    element = doc.createElementNS(namespace, BUILT_AS.get(`${namespace} ${name}`) ?? name);
    // Math is text within a line, each of its elements read by its name and attributes alone: one
    // that names none of HTML's is built as HTML's element of that name, which is read the same.
    if (namespace === MATHML) {
      const plain = doc.createElement(name);
      if (Object.prototype.toString.call(plain) === "[object HTMLUnknownElement]") element = plain;
    }
  } catch {
    element = doc.createElementNS(namespace, STAND_IN);
  }
  for (const { name: attribute, value, namespace: attributeNamespace, prefix } of attributes) {
    try {
      if (attributeNamespace === undefined) element.setAttribute(attribute, value);
      else element.setAttributeNS(attributeNamespace, prefix === undefined ? attribute : `${prefix}:${attribute}`, value);
    } catch {
      // A name the parser reads where no script could write it: the attribute is left out.
    }
  }
  return element;
}
