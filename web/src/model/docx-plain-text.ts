// Unformatted runs, and paragraphs made only of them, written straight as the elements the writer
// library makes of them. The library builds a tree of components for every paragraph and run and
// walks it again to write it; for the plain text that makes up most of a long document, that was
// most of an export's time. A test holds what these write to the library's own, byte for byte.
import { BaseXmlComponent, type Paragraph, type ParagraphChild } from "docx";

type Written = Record<string, unknown>;

class PlainRun extends BaseXmlComponent {
  constructor(private readonly text: string) {
    super("w:r");
  }

  prepForXml(): Written {
    return { "w:r": [{ "w:t": [{ _attr: { "xml:space": "preserve" } }, this.text] }] };
  }
}

class PlainParagraph extends BaseXmlComponent {
  constructor(private readonly runs: readonly PlainRun[]) {
    super("w:p");
  }

  prepForXml(): Written {
    return { "w:p": this.runs.length === 0 ? {} : this.runs.map((run) => run.prepForXml()) };
  }
}

// The library's types name its own classes only; it writes any component it is given.

/** A run of `text` (no TAB, not empty) without formats, as the library's text run writes it. */
export function plainRun(text: string): ParagraphChild {
  return new PlainRun(text) as unknown as ParagraphChild;
}

/** A paragraph without properties of `children`, when each is a plain run, as the library's paragraph writes it. */
export function plainParagraph(children: readonly ParagraphChild[]): Paragraph | undefined {
  const runs = children.filter((child): child is ParagraphChild => (child as unknown) instanceof PlainRun) as unknown as PlainRun[];
  return runs.length === children.length ? (new PlainParagraph(runs) as unknown as Paragraph) : undefined;
}
