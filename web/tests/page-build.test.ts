import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

test("the page build yields exactly the asset set the program embeds", () => {
  const out = mkdtempSync(join(tmpdir(), "penwise-page-"));
  try {
    const build = spawnSync(
      process.execPath,
      ["web/build.mjs", "--no-typecheck", "--out", out, "--service-base-address", "https://hizmet.example", "--support-email", "yardim@hizmet.example"],
      { encoding: "utf8" },
    );
    assert.equal(build.status, 0, build.stderr);
    assert.deepEqual(readdirSync(out).sort(), [
      "QUILL-LICENSE.txt",
      "app.css",
      "app.js",
      "asset-digests.json",
      "index.html",
      "penwise-docx-worker.js",
      "penwise-paste-worker.js",
      "penwise-pdf-import-worker.js",
    ]);
    const markup = readFileSync(join(out, "index.html"), "utf8");
    assert.match(markup, /<script src="\.\/app\.js"><\/script>\s*<\/body>/);
    assert.match(markup, /<link rel="stylesheet" href="\.\/app\.css">/);
    assert.match(readFileSync(join(out, "QUILL-LICENSE.txt"), "utf8"), /Copyright/);
    // The gateway the page recognises is the service root it was built with.
    const page = readFileSync(join(out, "app.js"), "utf8");
    assert.ok(page.includes("https://hizmet.example/v1"));
    // So is the support address the help assistant names.
    assert.ok(page.includes("yardim@hizmet.example"));
    // The Word import's XML parser and guard load with the conversion worker, not with the page.
    const worker = readFileSync(join(out, "penwise-docx-worker.js"), "utf8");
    for (const marker of ["disallowed character in closing tag.", "DOCX XML etiketleri dengeli"]) {
      assert.ok(worker.includes(marker) && !page.includes(marker), marker);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});

test("the page is not built without the maker's service root and support address, nor with ones of the wrong form", () => {
  const out = mkdtempSync(join(tmpdir(), "penwise-page-"));
  const address = ["--service-base-address", "https://hizmet.example"];
  const email = ["--support-email", "yardim@hizmet.example"];
  try {
    for (const settings of [
      [...email],
      ["--service-base-address", "http://hizmet.example", ...email],
      ["--service-base-address", "https://hizmet.example/", ...email],
      [...address],
      [...address, "--support-email", "yardim"],
      [...address, "--support-email", "yardim@hizmet"],
      [...address, "--support-email", "<b>yardim</b>@hizmet.example"],
      [...address, "--support-email", "yardim @hizmet.example"],
    ]) {
      const build = spawnSync(process.execPath, ["web/build.mjs", "--no-typecheck", "--out", out, ...settings], { encoding: "utf8" });
      assert.equal(build.status, 2, settings.join(" "));
      assert.deepEqual(readdirSync(out), []);
    }
  } finally {
    rmSync(out, { recursive: true, force: true });
  }
});
