// Builds the test pages of the shell's GUI and end-to-end tests into one folder (never part of
// the shipped page).
import { build } from "esbuild";
import { copyFileSync, mkdirSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const outIndex = args.indexOf("--out");
if (outIndex < 0 || !args[outIndex + 1]) {
  console.error("usage: node tests/pages/build.mjs --out DIR");
  process.exit(2);
}
const out = resolve(args[outIndex + 1]);
mkdirSync(out, { recursive: true });

const common = { bundle: true, target: "safari16", logLevel: "warning", absWorkingDir: here };
await Promise.all([
  build({ ...common, entryPoints: ["shell-test.ts"], outfile: join(out, "shell-test.js"), format: "iife" }),
  build({ ...common, entryPoints: ["csp.ts"], outfile: join(out, "csp.js"), format: "iife" }),
  build({ ...common, entryPoints: ["csp-worker.ts"], outfile: join(out, "csp-worker.js"), format: "esm" }),
  build({ ...common, entryPoints: ["close-listener.ts"], outfile: join(out, "close-listener.js"), format: "iife" }),
]);
for (const page of ["shell-test.html", "csp.html", "index.html", "close-listener.html"]) copyFileSync(join(here, page), join(out, page));
