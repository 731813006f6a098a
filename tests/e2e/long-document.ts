// A document of many short numbered lines, for the long DOCX exports of the window test and the
// benchmarks: plain, or with the word of every tenth line bold.

type Op = { insert: string; attributes?: { bold: true } };

export const BOLD_WORD = "kalın";

/** The text of line `n`, counted from 1. */
export function longDocumentLine(n: number): string {
  return `${n}. satırın ${BOLD_WORD} sözü`;
}

/** The operations of `lines` lines; with `bold`, the word of every tenth line is bold. */
export function longDocumentOps(lines: number, bold: boolean): Op[] {
  const ops: Op[] = [];
  let plain = "";
  for (let n = 1; n <= lines; n += 1) {
    const line = longDocumentLine(n);
    if (!bold || n % 10 !== 0) {
      plain += `${line}\n`;
      continue;
    }
    const at = line.indexOf(BOLD_WORD);
    ops.push({ insert: plain + line.slice(0, at) }, { insert: BOLD_WORD, attributes: { bold: true } });
    plain = `${line.slice(at + BOLD_WORD.length)}\n`;
  }
  ops.push({ insert: plain });
  return ops;
}
