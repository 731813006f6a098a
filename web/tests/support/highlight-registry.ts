// jsdom has no highlight registry: the one the platform provides stands in as a map of names to
// highlights, each with its ranges and its priority.
export interface TestHighlight {
  ranges: Range[];
  priority: number;
}

/** Installs the stand-in registry on the global scope and returns it. */
export function installHighlightRegistry(): Map<string, TestHighlight> {
  const registry = new Map<string, TestHighlight>();
  Object.assign(globalThis, {
    CSS: { highlights: registry },
    Highlight: class {
      ranges: Range[];
      priority = 0;
      constructor(...ranges: Range[]) {
        this.ranges = ranges;
      }
    },
  });
  return registry;
}

/** The text under the highlight `name`, or undefined without one. */
export function highlightedText(registry: Map<string, TestHighlight>, name: string): string[] | undefined {
  return registry.get(name)?.ranges.map((range) => range.toString());
}
