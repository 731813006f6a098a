// Pasted markup is read off the editor's thread, by a fresh module worker for each paste that is
// ended once it answers or its time has passed: the window answers keys however long the parser
// takes, and markup it takes too long over is refused as markup too large to paste.
import type { PastedTree } from "../../model/pasted-tree.ts";

/** How long the reading of pasted markup may take, from the worker's start, before the paste is refused. */
export const PASTE_READ_BOUND_MS = 10_000;
const WORKER_URL = "./penwise-paste-worker.js";
const WORKER_NAME = "Penwise yapıştırma";
const TOO_LARGE: PastedTree = { tooLarge: true };

/** The part of a worker the reader uses; the browser's module worker has it. */
export interface MarkupWorker {
  postMessage(message: unknown): void;
  addEventListener(type: "message" | "error" | "messageerror", listener: (event: Event) => void): void;
  terminate(): void;
}

function moduleWorker(): MarkupWorker {
  return new Worker(WORKER_URL, { type: "module", name: WORKER_NAME });
}

/** The tree of `html` as the worker reads it; too large when the worker fails or takes longer than `PASTE_READ_BOUND_MS`. */
export function readMarkupOffThread(html: string, createWorker: () => MarkupWorker = moduleWorker): Promise<PastedTree> {
  return new Promise((resolve) => {
    let worker: MarkupWorker;
    try {
      worker = createWorker();
    } catch {
      resolve(TOO_LARGE);
      return;
    }
    const finish = (tree: PastedTree) => {
      clearTimeout(bound);
      worker.terminate();
      resolve(tree);
    };
    const bound = setTimeout(() => finish(TOO_LARGE), PASTE_READ_BOUND_MS);
    worker.addEventListener("message", (event) => finish(((event as MessageEvent).data as PastedTree | null) ?? TOO_LARGE));
    worker.addEventListener("error", () => finish(TOO_LARGE));
    worker.addEventListener("messageerror", () => finish(TOO_LARGE));
    worker.postMessage(html);
  });
}
