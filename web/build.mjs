// Builds the page's asset set into one folder: type-checks, bundles the entry module, the
// stylesheet and the three module workers, and copies the markup and Quill's licence text.
// Also writes "asset-digests.json" (SHA-256 of every asset, hex) so that the native build's
// embedding can be checked against what was built here.
// `--service-base-address` is the maker's service root the back end is built with (CMake passes
// the same setting to both); the page compares the gateway connection's address with it.
// `--support-email` is the maker's support address that the help assistant names.
import { build } from "esbuild";
import { createHash } from "node:crypto";
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { PDF_WORKER_MODULE, withDecodeBudget } from "./pdf-worker-patch.mjs";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const outIndex = args.indexOf("--out");
const out = resolve(outIndex >= 0 && args[outIndex + 1] ? args[outIndex + 1] : join(root, "build", "web-dist"));
const typecheck = !args.includes("--no-typecheck");
const setting = (name) => {
  const index = args.indexOf(name);
  return index >= 0 ? args[index + 1] : undefined;
};
const serviceBaseAddress = setting("--service-base-address");
if (serviceBaseAddress === undefined || !/^https:\/\/[^/?#\s]+$/.test(serviceBaseAddress)) {
  console.error("web/build.mjs: --service-base-address needs the maker's service root, an https origin without a trailing \"/\"");
  process.exit(2);
}
const supportEmail = setting("--support-email");
if (supportEmail === undefined || !/^[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+$/.test(supportEmail)) {
  console.error("web/build.mjs: --support-email needs the maker's support e-mail address, such as destek@morvane.example");
  process.exit(2);
}

const ASSETS = [
  "index.html",
  "app.js",
  "app.css",
  "penwise-docx-worker.js",
  "penwise-pdf-import-worker.js",
  "penwise-paste-worker.js",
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
  define: {
    PENWISE_SERVICE_BASE_ADDRESS: JSON.stringify(serviceBaseAddress),
    PENWISE_SUPPORT_EMAIL: JSON.stringify(supportEmail),
  },
};

const pdfDecodeBudget = {
  name: "pdf-decode-budget",
  setup(build) {
    build.onLoad({ filter: PDF_WORKER_MODULE }, (args) => ({ contents: withDecodeBudget(readFileSync(args.path, "utf8")), loader: "js" }));
  },
};

await Promise.all([
  build({ ...common, entryPoints: ["web/src/desktop/main.ts"], outfile: join(out, "app.js"), format: "iife" }),
  build({ ...common, entryPoints: ["web/app.css"], outfile: join(out, "app.css") }),
  build({ ...common, entryPoints: ["web/src/workers/docx-worker.ts"], outfile: join(out, "penwise-docx-worker.js"), format: "esm" }),
  build({ ...common, entryPoints: ["web/src/workers/pdf-import-worker.ts"], outfile: join(out, "penwise-pdf-import-worker.js"), format: "esm", plugins: [pdfDecodeBudget] }),
  build({ ...common, entryPoints: ["web/src/workers/paste-worker.ts"], outfile: join(out, "penwise-paste-worker.js"), format: "esm" }),
]);
copyFileSync(join(root, "web/index.html"), join(out, "index.html"));
copyFileSync(join(root, "node_modules/quill/LICENSE"), join(out, "QUILL-LICENSE.txt"));

const digests = {};
for (const name of ASSETS) {
  digests[name] = createHash("sha256").update(readFileSync(join(out, name))).digest("hex");
}
writeFileSync(join(out, "asset-digests.json"), JSON.stringify(digests, null, 2) + "\n");
