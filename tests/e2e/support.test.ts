// What the window tests lean on to end: a wait for the program's work that a hung program cannot
// stretch for ever, and a test file that ends everything it started as it exits.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { waitForWork } from "./profile.ts";

test("a wait for the work of a program that hangs without working ends, naming what did not happen", async () => {
  const hanging = spawn("sleep", ["600"], { stdio: "ignore" });
  try {
    for (const condition of [() => false, () => new Promise<boolean>(() => undefined)]) {
      await assert.rejects(waitForWork("the mark", hanging.pid!, condition, 60_000, 300), (error: Error) => {
        assert.match(error.message, /^the mark: not done within 300 ms, in which the program used \d+ ms of processor time: it hangs$/);
        return true;
      });
    }
  } finally {
    hanging.kill("SIGKILL");
  }
});

test("a wait for the work of a program that is slow but working goes on past the time a hung one gets", async () => {
  const working = spawn(process.execPath, ["-e", "for (;;);"], { stdio: "ignore" });
  try {
    const began = Date.now();
    await waitForWork("the slow work", working.pid!, () => Date.now() - began > 1_500, 60_000, 300);
  } finally {
    working.kill("SIGKILL");
  }
});

test("a test file that fails with a child still running ends at once, and ends the child with it", async () => {
  const folder = mkdtempSync(join(tmpdir(), "penwise-left-child-"));
  const record = join(folder, "pid");
  const fixture = join(import.meta.dirname, "left-child.fixture.ts");
  // As ctest runs a window test file (tests/e2e/CMakeLists.txt), not as a part of this test run.
  const { NODE_TEST_CONTEXT: _, ...env } = process.env;
  const run = spawn(process.execPath, ["--import", "tsx", "--test", "--test-force-exit", fixture], {
    env: { ...env, PENWISE_LEFT_CHILD: record },
    stdio: ["ignore", "pipe", "inherit"],
  });
  run.stdout.resume();
  // The output ends once nothing holds it open: the test runner waits until neither the file's
  // process nor what it started holds the file's output.
  const ended = new Promise<number | null>((resolve) => run.on("close", (code) => resolve(code)));
  let limit: NodeJS.Timeout | undefined;
  const hung = new Promise<never>((_, reject) => {
    limit = setTimeout(() => reject(new Error("the test file's output never ended: a process it started holds it")), 60_000);
  });
  try {
    const code = await Promise.race([ended, hung]).catch((error: unknown) => {
      // It still holds the output, and is no longer below this process to be ended as it exits.
      if (existsSync(record)) process.kill(Number(readFileSync(record, "utf8")), "SIGKILL");
      throw error;
    });
    assert.equal(code, 1);
    assert.ok(existsSync(record), "the test file started no child");
  } finally {
    clearTimeout(limit);
    run.kill("SIGKILL");
    rmSync(folder, { recursive: true, force: true });
  }
});
