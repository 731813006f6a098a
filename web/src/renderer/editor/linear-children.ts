// Loading a document of many lines in time linear in its lines: the one reach into the editor's
// document model (Parchment, on which Quill builds its blots).
//
// Parchment keeps the children of a blot in a linked list. Its `insertBefore` first removes the
// node from the list, and its `remove` first asks `contains`, which walks the whole list: every
// line the editor creates, when it loads a document or splits a line, was a walk over all the
// lines of the document. Loading n lines took time in n², minutes for a long list of short lines.
// Here each list knows its own members, so `contains` answers at once.
//
// A blot's `descendants` gathered each child's finds by copying all found so far into a new array:
// reading the formats of a selection over n lines (each key pressed, each toolbar update) copied
// n²/2 blots, seconds before a select-all delete or paste even began. Here the finds go into one
// array, in the same order.
//
// Written against Parchment 3.0.0 (Quill 2.0.3) and installed only where its list has these
// members, which Parchment does not export or document:
//   the class of ParentBlot#children (a LinkedList), reached through an editor's scroll
//   LinkedList#contains(node), #insertBefore(node, ref), #remove(node), #head
//   a member's `prev` and `next`, which only the list's own methods change, and which a blot
//   that was never in a list has as null
//   ParentBlot#descendants(criteria, index, length), the parent class of the scroll that defines it,
//   and ParentBlot#children#forEachAt(index, length, callback)
import type Quill from "quill";

interface ListNode {
  prev: ListNode | null;
  next: ListNode | null;
}

interface List {
  head: ListNode | null;
  contains(node: ListNode | null | undefined): boolean;
  insertBefore(node: ListNode | null | undefined, ref: ListNode | null): void;
  remove(node: ListNode): void;
}

// The list each node was last put in; null once it was taken out.
const owners = new WeakMap<ListNode, List | null>();
const installed = new WeakSet<object>();

type Criteria = ((blot: unknown) => boolean) | (abstract new (...args: never[]) => unknown);

interface Parent {
  children: { forEachAt(index: number, length: number, callback: (child: unknown, index: number, length: number) => void): void };
  descendants(criteria: Criteria, index?: number, length?: number): unknown[];
}

/** The list class of the editor's blots, when it has the members this module relies on. */
export function childListClass(quill: Quill): { prototype: List } | undefined {
  const list: unknown = (quill.scroll as unknown as { children?: unknown }).children;
  if (typeof list !== "object" || list === null) return undefined;
  const prototype = Object.getPrototypeOf(list) as Partial<List> | null;
  if (prototype === null || !("head" in list)) return undefined;
  const methods = [prototype.contains, prototype.insertBefore, prototype.remove];
  if (!methods.every((method) => typeof method === "function")) return undefined;
  return (list as { constructor: { prototype: List } }).constructor;
}

/** Makes the membership test of the editor's child lists answer without a walk, and the search for descendants without copies. */
export function keepChildListsLinear(quill: Quill): void {
  keepDescendantsLinear(quill);
  const listClass = childListClass(quill);
  if (listClass === undefined || installed.has(listClass.prototype)) return;
  const prototype = listClass.prototype;
  installed.add(prototype);
  const walk = prototype.contains;
  const insertBefore = prototype.insertBefore;
  const remove = prototype.remove;
  prototype.contains = function (this: List, node) {
    if (node == null) return false;
    const owner = owners.get(node);
    if (owner !== undefined) return owner === this;
    // A node this module never saw is in no list unless it is linked; a linked one came into its
    // list before this module was installed.
    if (node.prev === null && node.next === null && this.head !== node) return false;
    return walk.call(this, node);
  };
  prototype.insertBefore = function (this: List, node, ref) {
    insertBefore.call(this, node, ref);
    if (node != null) owners.set(node, this);
  };
  prototype.remove = function (this: List, node) {
    if (!this.contains(node)) return;
    remove.call(this, node);
    owners.set(node, null);
  };
}

/** The class of the editor's blots that defines `descendants`: the parent of every blot with children. */
function parentBlotClass(quill: Quill): (abstract new (...args: never[]) => unknown) & { prototype: Parent } | undefined {
  let prototype: object | null = Object.getPrototypeOf(quill.scroll);
  while (prototype !== null && !Object.hasOwn(prototype, "descendants")) prototype = Object.getPrototypeOf(prototype);
  return prototype === null ? undefined : (prototype as { constructor: (abstract new (...args: never[]) => unknown) & { prototype: Parent } }).constructor;
}

function keepDescendantsLinear(quill: Quill): void {
  const parentClass = parentBlotClass(quill);
  if (parentClass === undefined || installed.has(parentClass.prototype)) return;
  installed.add(parentClass.prototype);
  const matches = (criteria: Criteria, blot: unknown) =>
    (criteria as { blotName?: unknown }).blotName != null ? blot instanceof (criteria as abstract new (...args: never[]) => unknown) : (criteria as (blot: unknown) => boolean)(blot);
  const gather = (parent: Parent, criteria: Criteria, index: number, length: number, found: unknown[]): unknown[] => {
    let left = length;
    parent.children.forEachAt(index, length, (child, childIndex, childLength) => {
      if (matches(criteria, child)) found.push(child);
      if (child instanceof parentClass) gather(child as Parent, criteria, childIndex, left, found);
      left -= childLength;
    });
    return found;
  };
  parentClass.prototype.descendants = function (this: Parent, criteria, index = 0, length = Number.MAX_VALUE) {
    return gather(this, criteria, index, length, []);
  };
}
