// A test file whose test fails while a process it started still runs, holding the file's output, as
// a test that failed before its cleanup leaves it: support.test.ts runs it as ctest runs a window
// test file. The child's pid goes to the file PENWISE_LEFT_CHILD names.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import { test } from "node:test";

import "./driver.ts";

test("a test that fails with a child left running", () => {
  const child = spawn("sleep", ["600"], { stdio: "inherit" });
  writeFileSync(process.env["PENWISE_LEFT_CHILD"]!, String(child.pid));
  throw new Error("the test failed before its cleanup");
});
