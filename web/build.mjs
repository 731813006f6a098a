// Builds the page's asset set into one folder: type-checks, bundles the entry module, the
// stylesheet and the two module workers, and copies the markup and Quill's licence text.
// Also writes "asset-digests.json" (SHA-256 of every asset, hex) so that the native build's
// embedding can be checked against what was built here.
// `--service-base-address` is the maker's service root the back end is built with (CMake passes
// the same setting to both); the page compares the gateway connection's address with it.
import { build } from "esbuild";
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const outIndex = args.indexOf("--out");
const out = resolve(outIndex >= 0 && args[outIndex + 1] ? args[outIndex + 1] : join(root, "build", "web-dist"));
const typecheck = !args.includes("--no-typecheck");
const addressIndex = args.indexOf("--service-base-address");
const serviceBaseAddress = addressIndex >= 0 ? args[addressIndex + 1] : undefined;
if (serviceBaseAddress === undefined || !/^https:\/\/[^/?#\s]+$/.test(serviceBaseAddress)) {
  console.error("web/build.mjs: --service-base-address needs the maker's service root, an https origin without a trailing \"/\"");
  process.exit(2);
}

const ASSETS = [
  "index.html",
  "app.js",
  "app.css",
  "penwise-docx-worker.js",
  "penwise-pdf-import-worker.js",
  "QUILL-LICENSE.txt",
];

if (typecheck) {
  const tsc = spawnSync(process.execPath, [join(root, "node_modules/typescript/bin/tsc"), "--noEmit", "-p", join(root, "tsconfig.json")], { stdio: "inherit" });
  if (tsc.status !== 0) process.exit(tsc.status ?? 1);
}

mkdirSync(out, { recursive: true });

const common = {
  bundle: true,
  minify: true,
  legalComments: "none",
  target: "safari16",
  logLevel: "warning",
  absWorkingDir: root,
  define: { PENWISE_SERVICE_BASE_ADDRESS: JSON.stringify(serviceBaseAddress) },
};

await Promise.all([
  build({ ...common, entryPoints: ["web/src/desktop/main.ts"], outfile: join(out, "app.js"), format: "iife" }),
  build({ ...common, entryPoints: ["web/app.css"], outfile: join(out, "app.css") }),
  build({ ...common, entryPoints: ["web/src/workers/docx-worker.ts"], outfile: join(out, "penwise-docx-worker.js"), format: "esm" }),
  build({ ...common, entryPoints: ["web/src/workers/pdf-import-worker.ts"], outfile: join(out, "penwise-pdf-import-worker.js"), format: "esm" }),
]);
copyFileSync(join(root, "web/index.html"), join(out, "index.html"));
copyFileSync(join(root, "node_modules/quill/LICENSE"), join(out, "QUILL-LICENSE.txt"));

const digests = {};
for (const name of ASSETS) {
  digests[name] = createHash("sha256").update(readFileSync(join(out, name))).digest("hex");
}
writeFileSync(join(out, "asset-digests.json"), JSON.stringify(digests, null, 2) + "\n");
