// Text of the editor marked through the platform's custom highlights. A page has one selection,
// and it goes wherever the focus goes: a place the writer must still see while the focus is on a
// field or a button outside the text is drawn as a highlight of its own instead.
import type Quill from "quill";

import { domRanges } from "./text-ranges.ts";

interface HighlightRegistry {
  set(name: string, highlight: unknown): void;
  delete(name: string): boolean;
}

type PlatformHighlight = { priority: number };

/** The platform's highlight registry and constructor, where it has them. */
export function highlightPlatform(): { registry: HighlightRegistry; Highlight: new (...ranges: Range[]) => PlatformHighlight } | undefined {
  const css = (globalThis as { CSS?: { highlights?: HighlightRegistry } }).CSS;
  const Highlight = (globalThis as { Highlight?: new (...ranges: Range[]) => PlatformHighlight }).Highlight;
  if (css?.highlights === undefined || typeof Highlight !== "function") return undefined;
  return { registry: css.highlights, Highlight };
}

/** A named mark with its place among the highlights: a higher priority is drawn over a lower one. */
export interface RangeMark {
  name: string;
  priority: number;
}

/** The current match of the find bar, drawn over the provenance colours and the declaration mark. */
export const FIND_MATCH_MARK: RangeMark = { name: "penwise-find-match", priority: 2 };
/** The text the declaration button would declare, drawn over the provenance colours. */
export const DECLARATION_MARK: RangeMark = { name: "penwise-declaration-range", priority: 1 };

/** Marks `length` units of the editor's text from `index` with `mark`, in place of what it marked before. */
export function markText(editor: Quill, mark: RangeMark, index: number, length: number): void {
  const platform = highlightPlatform();
  if (platform === undefined) return;
  const [range] = domRanges(editor, [{ start: index, end: index + length }]);
  if (range === undefined) {
    platform.registry.delete(mark.name);
    return;
  }
  const highlight = new platform.Highlight(range);
  highlight.priority = mark.priority;
  platform.registry.set(mark.name, highlight);
}

export function clearMark(mark: RangeMark): void {
  highlightPlatform()?.registry.delete(mark.name);
}
