// A document of many short numbered lines, for the long DOCX exports and imports of the window tests,
// the page tests and the benchmarks: plain, or with the word of every tenth line bold, and with
// headings and both kinds of list among its lines. And the plain text of many numbered lines of one
// length, for the window tests that type at the end of a long document.

type Op = { insert: string; attributes?: Record<string, string | number | boolean> };

export const BOLD_WORD = "kalın";

/** `lines` numbered lines of 60 characters each. */
export function sixtyCharacterLines(lines: number): string {
  return Array.from({ length: lines }, (_, n) => `${String(n).padStart(5, "0")} Uzun belgenin her satırı aynı boyda: altmış karakter.\n`).join("");
}

/** The text of line `n`, counted from 1. */
export function longDocumentLine(n: number): string {
  return `${n}. satırın ${BOLD_WORD} sözü`;
}

/**
 * The line formats of line `n` in a structured long document: of every twenty lines the first is a
 * heading, the fourth and fifth a bullet item and one nested under it, the seventh to ninth an
 * ordered list of three, the rest plain; so that 50,000 lines with a bold word in every tenth stay
 * within the editor's 50,000 operations.
 */
export function longDocumentFormats(n: number): Record<string, string | number> | undefined {
  return STRUCTURE[n % 20];
}

const ORDERED = { list: "ordered" };
const STRUCTURE: Readonly<Record<number, Record<string, string | number>>> = {
  1: { header: 2 },
  4: { list: "bullet" },
  5: { list: "bullet", indent: 1 },
  7: ORDERED,
  8: ORDERED,
  9: ORDERED,
};

/**
 * The operations of `lines` lines; with `bold`, the word of every tenth line is bold; with
 * `structured`, the lines carry the formats of `longDocumentFormats`.
 */
export function longDocumentOps(lines: number, bold: boolean, structured = false): Op[] {
  const ops: Op[] = [];
  let plain = "";
  for (let n = 1; n <= lines; n += 1) {
    const line = longDocumentLine(n);
    const formats = structured ? longDocumentFormats(n) : undefined;
    let text = line;
    if (bold && n % 10 === 0) {
      const at = line.indexOf(BOLD_WORD);
      ops.push({ insert: plain + line.slice(0, at) }, { insert: BOLD_WORD, attributes: { bold: true } });
      plain = "";
      text = line.slice(at + BOLD_WORD.length);
    }
    if (formats === undefined) {
      plain += `${text}\n`;
      continue;
    }
    ops.push({ insert: plain + text }, { insert: "\n", attributes: formats });
    plain = "";
  }
  if (plain !== "") ops.push({ insert: plain });
  return ops;
}

/** A document's text, each line's formats and where each bold run starts: what a round trip through Word must keep. */
export function longDocumentShape(ops: readonly { insert: string; attributes?: Record<string, unknown> }[]) {
  let text = "";
  const lines: (Record<string, unknown> | undefined)[] = [];
  const bold: [number, string][] = [];
  for (const op of ops) {
    if (op.attributes?.["bold"] === true) bold.push([text.length, op.insert]);
    for (const _ of op.insert.matchAll(/\n/g)) lines.push(op.attributes);
    text += op.insert;
  }
  return { text, lines, bold };
}
