// How many operations a document holds at the least once a change's inserts are in it, told before
// they go in: a paste that would be refused for its operations is then refused before the editor
// has laid out its lines and taken them back again.
//
// The count never exceeds what the document will hold. The editor keeps a character format on
// text (outside code blocks, whose text has none) and a line format on line breaks, never the one
// on the other; so neighbouring pieces stay apart in the document where one has a character format
// the other lacks, or where one is a line break with a line format and the other is text. Values
// are not compared: the editor may store two values alike (a colour written in capitals), and a
// line holds one block format only.
import type { Op } from "quill";

import { FORMAT_SCOPES, isDocumentFormatName } from "../../model/document-formats.ts";

/** The fewest operations of a document that holds the inserts of `ops`, beside what it held already. */
export function fewestOperations(ops: readonly Op[]): number {
  let pieces = 0;
  let last: string | undefined;
  const add = (key: string) => {
    if (key !== last) pieces += 1;
    last = key;
  };
  // The pieces of text of the line being read, added once its line break tells whether they keep their formats.
  let line: string[] = [];
  for (const op of ops) {
    if (typeof op.insert !== "string") continue;
    const texts = op.insert.split("\n");
    const character = formatsOfScope(op, "inline");
    texts.forEach((text, at) => {
      if (text !== "") line.push(character);
      if (at === texts.length - 1) return;
      const inCode = op.attributes?.["code-block"] !== undefined;
      for (const piece of line) add(inCode ? "" : piece);
      add(formatsOfScope(op, "block") === "" ? "" : "\n");
      line = [];
    });
  }
  for (const piece of line) add(piece);
  // The first and the last may join what the document holds beside them.
  return Math.max(0, pieces - 2);
}

/** The names of the formats of `op` of one scope, in one order, as one key. */
function formatsOfScope(op: Op, scope: "inline" | "block"): string {
  return Object.keys(op.attributes ?? {})
    .filter((name) => isDocumentFormatName(name) && FORMAT_SCOPES[name] === scope)
    .sort()
    .join(" ");
}
