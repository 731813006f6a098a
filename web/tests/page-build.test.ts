import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

test("the page build yields exactly the asset set the program embeds", () => {
  const out = mkdtempSync(join(tmpdir(), "penwise-page-"));
  try {
    const build = spawnSync(process.execPath, ["web/build.mjs", "--no-typecheck", "--out", out], { encoding: "utf8" });
    assert.equal(build.status, 0, build.stderr);
    assert.deepEqual(readdirSync(out).sort(), [
      "QUILL-LICENSE.txt",
      "app.css",
      "app.js",
      "asset-digests.json",
      "index.html",
      "penwise-docx-worker.js",
      "penwise-pdf-import-worker.js",
    ]);
    const markup = readFileSync(join(out, "index.html"), "utf8");
    assert.match(markup, /<script src="\.\/app\.js"><\/script>\s*<\/body>/);
    assert.match(markup, /<link rel="stylesheet" href="\.\/app\.css">/);
    assert.match(readFileSync(join(out, "QUILL-LICENSE.txt"), "utf8"), /Copyright/);
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
