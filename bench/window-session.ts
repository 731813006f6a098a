// What the window benchmarks share: the program's test build started on scratch XDG directories
// under one folder, with its page loaded, and the median of a run's timings.
import { openSession, type Session } from "../tests/e2e/driver.ts";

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
