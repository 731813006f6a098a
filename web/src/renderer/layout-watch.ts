// The page's floating tools stand over boxes that move under them: a bar opening above the page,
// a panel opening beside it, typing, scrolling or a new window size moves the text or a button.
// One watch tells a tool whenever that may have happened, so that it hides or places itself anew.
import type Quill from "quill";

/**
 * Calls `moved` when one of `boxes` changes its size or scrolls, when the window is resized, and,
 * with `editor`, when its text changes; until `signal` aborts.
 */
export function watchLayout(boxes: readonly Element[], moved: () => void, signal: AbortSignal, editor?: Quill): void {
  // The observer reports every box once as it starts watching it: only a change of size counts.
  const sizes = new Map<Element, string>();
  const observer = new ResizeObserver((entries) => {
    let changed = false;
    for (const entry of entries) {
      const size = `${entry.contentRect.width}×${entry.contentRect.height}`;
      const before = sizes.get(entry.target);
      sizes.set(entry.target, size);
      if (before !== undefined && before !== size) changed = true;
    }
    if (changed) moved();
  });
  for (const box of boxes) {
    observer.observe(box);
    box.addEventListener("scroll", moved, { signal, passive: true });
  }
  window.addEventListener("resize", moved, { signal });
  editor?.on("text-change", moved);
  signal.addEventListener("abort", () => {
    observer.disconnect();
    editor?.off("text-change", moved);
  });
}
