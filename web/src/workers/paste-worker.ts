// The pasted markup's reader, off the editor's thread: a fresh worker for each paste reads the
// markup it is sent into the tree it answers with, and the least the editor makes of it. The page
// ends it once its time has passed, so that markup the parser takes long over never holds the window.
import { sizedTree } from "../model/pasted-size.ts";
import { readPastedMarkup } from "../model/pasted-tree.ts";

self.addEventListener("message", ({ data }: MessageEvent) => {
  if (typeof data === "string") self.postMessage(sizedTree(readPastedMarkup(data)));
});
