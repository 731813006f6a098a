// The numbers of ordered list items, counted line by line as the editor counts them and written in
// its style for their level, for every output that numbers lists itself or tells a reader where a
// list starts again.
import type { FormatValue } from "./document-formats.ts";

/** How the editor writes an ordered item's number at each indent level, the three in turn from level 0. */
const ORDERED_LIST_STYLES = ["decimal", "lower-alpha", "lower-roman"] as const;

export type OrderedListStyle = (typeof ORDERED_LIST_STYLES)[number];

/** The number style of ordered items at indent `level` (0 when none), as the editor shows them. */
export function orderedListStyle(level: number): OrderedListStyle {
  return ORDERED_LIST_STYLES[level % ORDERED_LIST_STYLES.length]!;
}

/** The editor's number styles as Word names its number formats. */
export const WORD_NUMBER_FORMATS = {
  decimal: "decimal",
  "lower-alpha": "lowerLetter",
  "lower-roman": "lowerRoman",
} as const satisfies Record<OrderedListStyle, string>;

/** An ordered item's place: the list it belongs to (counted from 0 in the order lists begin) and its number there. */
interface ListPlace {
  list: number;
  number: number;
}

/**
 * Follows the editor's list counters: an item of any kind restarts the levels deeper than its own,
 * only an ordered item counts on its own level, a paragraph or heading restarts every level, and a
 * quote or code line between items leaves the numbering as it is.
 */
export class ListNumbering {
  private lists = 0;
  private readonly open: { list: number; reached: number }[] = [];

  /** Takes the next line by its line formats; answers the place of an ordered item, nothing for any other line. */
  next(formats: Readonly<Partial<Record<string, FormatValue>>>): ListPlace | undefined {
    const { list, indent } = formats;
    if (list === undefined) {
      const code = formats["code-block"] !== undefined;
      const quote = formats["header"] === undefined && formats["blockquote"] !== undefined;
      if (!code && !quote) this.open.length = 0;
      return undefined;
    }
    const level = typeof indent === "number" ? indent : 0;
    this.open.length = Math.min(this.open.length, level + 1);
    if (list !== "ordered") return undefined;
    const run = (this.open[level] ??= { list: this.lists++, reached: 0 });
    run.reached += 1;
    return { list: run.list, number: run.reached };
  }
}
