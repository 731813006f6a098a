// Long work on the page's main thread done in steps: a generator stops (a `yield`) between its
// steps, and a caller either runs it at once or lets the page's other tasks, keys among them, run
// between the steps.

/** Lets the page's other tasks run; resolves when the work may go on. */
export type Pause = () => Promise<void>;

/** Work that stops between its steps and answers a `T` at the end. */
export type Steps<T> = Generator<void, T, void>;

// The longest a step of paced work runs before it lets the page's other tasks run.
const STEP_MS = 8;

/** Resolves in a task of its own, once what the page had waiting (keys among it) has run. */
export function pauseForInput(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(undefined);
  });
}

/** A function to call between steps: it pauses once the work has run for a step's time since the last pause. */
export function pacer(pause: Pause): () => Promise<void> {
  let since = performance.now();
  return async () => {
    if (performance.now() - since < STEP_MS) return;
    await pause();
    since = performance.now();
  };
}

export function atOnce<T>(steps: Steps<T>): T {
  for (;;) {
    const next = steps.next();
    if (next.done === true) return next.value;
  }
}

/**
 * Runs `steps` with pauses between them; answers undefined, without running further, once
 * `stale` says after a pause that the result is no longer wanted.
 */
export async function inSteps<T>(steps: Steps<T>, pause: Pause, stale: () => boolean): Promise<T | undefined> {
  const step = pacer(pause);
  for (let next = steps.next(); ; next = steps.next()) {
    if (next.done === true) return next.value;
    await step();
    if (stale()) return undefined;
  }
}
