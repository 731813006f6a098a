import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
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

const script = "scripts/install-deps";
// A user who is not root, with stand-ins for the package tools that write down who called them.
const NOBODY = "65534";

function standIn(folder: string, name: string, body: string): void {
  writeFileSync(join(folder, name), `#!/bin/sh\n${body}\n`);
  chmodSync(join(folder, name), 0o755);
}

test("a user with sudo rights installs the missing packages through sudo, never with a bare apt-get", () => {
  const root = mkdtempSync(join(tmpdir(), "penwise-install-deps-"));
  try {
    chmodSync(root, 0o755);
    mkdirSync(join(root, "scripts"));
    copyFileSync(script, join(root, "scripts/install-deps"));
    chmodSync(join(root, "scripts/install-deps"), 0o755);
    const tools = join(root, "tools");
    mkdirSync(tools);
    const log = join(root, "calls");
    writeFileSync(log, "");
    chmodSync(log, 0o666);
    // Every package missing; sudo writes down its call instead of running it.
    standIn(tools, "dpkg-query", "exit 1");
    standIn(tools, "sudo", `echo "sudo $*" >> ${log}`);
    standIn(tools, "apt-get", `echo "apt-get as $(id -u)" >> ${log}; exit 100`);
    standIn(tools, "npm", "exit 0");

    const run = spawnSync(
      "setpriv",
      [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, "--clear-groups", join(root, "scripts/install-deps")],
      { encoding: "utf8", env: { PATH: `${tools}:${dirname(process.execPath)}:/usr/bin:/bin`, HOME: root } },
    );
    assert.equal(run.status, 0, run.stderr);
    const calls = readFileSync(log, "utf8").trim().split("\n");
    assert.equal(calls.length, 2, calls.join("\n"));
    assert.match(calls[0]!, /^sudo .*apt-get .* update/);
    assert.match(calls[1]!, /^sudo .*apt-get .* install .* xclip /);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
