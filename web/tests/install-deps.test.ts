import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

// Runs the set-up script with a `node` that reports `version` first on the PATH. Everything else
// the script checks is already installed when the tests run, so it touches no package.
function installDepsWithNode(version: string) {
  const bin = mkdtempSync(join(tmpdir(), "penwise-node-"));
  try {
    writeFileSync(join(bin, "node"), `#!/bin/sh\necho ${version}\n`);
    chmodSync(join(bin, "node"), 0o755);
    return spawnSync("bash", ["scripts/install-deps"], {
      encoding: "utf8",
      env: { ...process.env, PATH: `${bin}:${process.env.PATH}` },
    });
  } finally {
    rmSync(bin, { recursive: true, force: true });
  }
}

test("set-up stops at once, saying what is needed, on a Node.js older than the page's tools take", () => {
  for (const version of ["v18.20.4", "v20.18.3"]) {
    const run = installDepsWithNode(version);
    assert.equal(run.status, 1, version);
    assert.match(run.stderr, new RegExp(`Node\\.js 20\\.19\\.0 or newer is needed; this machine has ${version.slice(1).replaceAll(".", "\\.")}\\.`));
    assert.match(run.stderr, /Debian 12's own nodejs package is 18/);
  }
  for (const version of ["v20.19.0"]) {
    const run = installDepsWithNode(version);
    assert.equal(run.status, 0, `${version}: ${run.stderr}`);
  }
});
