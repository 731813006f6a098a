// What the window benchmarks share: the program's test build started on scratch XDG directories
// under one folder, with its page loaded, the timed open of a file, the median of a run's timings,
// and other work kept running on the machine meanwhile.
import type { WebDriver } from "selenium-webdriver";

import { ipcCommand, openSession, type Session } from "../tests/e2e/driver.ts";

export { OTHER_WORK, withOtherWork } from "../tests/e2e/driver.ts";

export const benchProgram = process.env["PENWISE_E2E_PROGRAM"] ?? "build/tests/e2e/penwise_e2e_program";

/** A session whose XDG directories are config, data, cache and state under `home`. */
export async function openBenchSession(home: string): Promise<Session> {
  const session = await openSession(benchProgram, {
    XDG_CONFIG_HOME: `${home}/config`,
    XDG_DATA_HOME: `${home}/data`,
    XDG_CACHE_HOME: `${home}/cache`,
    XDG_STATE_HOME: `${home}/state`,
  });
  const loaded = async () => (await session.driver.executeScript('return !document.body.classList.contains("is-loading")')) === true;
  await session.driver.wait(loaded, 60_000);
  return session;
}

export function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

/** From the open button to the new document, or the error the page shows instead. */
export async function openThroughButton(driver: WebDriver, location: string): Promise<number | string> {
  await ipcCommand(driver, "e2e_choose", { location });
  return driver.executeAsyncScript<number | string>(
    `const done = arguments[arguments.length - 1];
     const count = () => Number(document.getElementById("document-count").textContent);
     const bar = document.getElementById("message-bar");
     bar.hidden = true;
     const before = count();
     const start = performance.now();
     document.getElementById("open-document").click();
     const watch = setInterval(() => {
       if (count() > before) {
         clearInterval(watch);
         done(performance.now() - start);
       } else if (!bar.hidden && bar.dataset.kind === "error") {
         clearInterval(watch);
         done(document.getElementById("message-text").textContent);
       }
     }, 5);`,
  );
}

/** The timings of `rounds` runs of `measure`, and what the failed ones answered. */
export async function timings(rounds: number, measure: () => Promise<number | string>): Promise<string> {
  const times: number[] = [];
  const failures: string[] = [];
  for (let round = 0; round < rounds; round += 1) {
    const outcome = await measure();
    if (typeof outcome === "number") times.push(outcome);
    else failures.push(outcome);
  }
  const timed = times.length > 0 ? `median ${median(times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms` : "none finished";
  return failures.length > 0 ? `${timed}; ${failures.length} of ${rounds} failed: ${failures[0]}` : timed;
}

/**
 * A fresh DOCX worker in the page, from its request to its reply: the time, or what a refusal said.
 * `request` is a function, as page script, from `argument` to the message and what it transfers.
 */
export async function docxWorkerTime(driver: WebDriver, request: string, argument: string): Promise<number | string> {
  return driver.executeAsyncScript<number | string>(
    `const done = arguments[arguments.length - 1];
     const [message, transfer] = (${request})(arguments[0]);
     const worker = new Worker("./penwise-docx-worker.js", { type: "module" });
     const start = performance.now();
     worker.onmessage = ({ data }) => {
       worker.terminate();
       done(data.ok ? performance.now() - start : data.sentence ?? data.code);
     };
     worker.onerror = () => done("worker error");
     worker.postMessage(message, transfer);`,
    argument,
  );
}
