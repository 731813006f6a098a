// PDF import in the real window: the time from the open button to the new document (the
// `open_document` reply with the file's bytes as JSON numbers, their check in the page, the PDF
// worker's extraction, the plain-text import and the editor showing the new document), for a
// typical 100-page text PDF and for the same text padded to just under the 8,000,000-byte limit;
// and for a decompression bomb (about 6 MB inflating to 6 GiB), the time to the limit sentence and
// the web process's resident size before, at its peak and once the import has ended.
// Runs the program's test build under scripts/test-env.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { ipcCommand, residentBytes, webProcessOf } from "../tests/e2e/driver.ts";
import { makePdf, type PdfPage } from "../web/tests/support/pdf-fixtures.ts";
import { median, openBenchSession, openThroughButton } from "./window-session.ts";

const ROUNDS = Number(process.env["PDF_ROUNDS"] ?? 5);

const home = mkdtempSync(join(tmpdir(), "penwise-pdf-bench-"));
const files = join(home, "files");
mkdirSync(files);
const pages: PdfPage[] = Array.from({ length: 100 }, (_, page) => ({
  lines: Array.from({ length: 45 }, (_, line) => `Sayfa ${page + 1}, satir ${line + 1}: bir rapor metninin olagan uzunlukta satiri.`),
}));
const typical = makePdf(pages);
const largest = makePdf(pages, { padding: 7_999_000 - typical.length });
const cases = [
  { name: "typical.pdf", bytes: typical },
  { name: "largest.pdf", bytes: largest },
];
for (const { name, bytes } of cases) writeFileSync(join(files, name), bytes);
const bomb = makePdf([{ lines: ["Bomba"], inflatedSpaces: 6 * 2 ** 30 }]);
writeFileSync(join(files, "bomb.pdf"), bomb);
const MB = 1_000_000;

const session = await openBenchSession(home);
const driver = session.driver;

try {
  await driver.manage().setTimeouts({ script: 60_000 });
  for (const { name, bytes } of cases) {
    const times: number[] = [];
    const failures: string[] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const elapsed = await openThroughButton(driver, join(files, name));
      if (typeof elapsed === "number") times.push(elapsed);
      else failures.push(elapsed);
    }
    const timing = times.length > 0 ? `median ${median(times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms` : "no import finished";
    const failed = failures.length > 0 ? `; ${failures.length} of ${ROUNDS} failed: ${failures[0]}` : "";
    console.log(`window PDF import, ${name} (${bytes.length} bytes): ${timing}${failed}`);
  }

  const web = webProcessOf(session);
  for (let round = 0; round < ROUNDS; round += 1) {
    await ipcCommand(driver, "e2e_choose", { location: join(files, "bomb.pdf") });
    const before = residentBytes(web);
    let peak = before;
    const watch = setInterval(() => (peak = Math.max(peak, residentBytes(web))), 25);
    const outcome = await driver.executeAsyncScript<[number, string]>(
      `const done = arguments[arguments.length - 1];
       const bar = document.getElementById("message-bar");
       bar.hidden = true;
       const start = performance.now();
       document.getElementById("open-document").click();
       const watch = setInterval(() => {
         if (!bar.hidden) {
           clearInterval(watch);
           done([performance.now() - start, document.getElementById("message-text").textContent]);
         }
       }, 5);`,
    );
    clearInterval(watch);
    await new Promise((resolve) => setTimeout(resolve, 5_000));
    const after = residentBytes(web);
    const [elapsed, sentence] = outcome;
    console.log(
      `window PDF import, bomb.pdf (${bomb.length} bytes, inflating to 6 GiB): ${elapsed.toFixed(0)} ms to "${sentence}"; ` +
        `web process ${(before / MB).toFixed(0)} MB before, ${(peak / MB).toFixed(0)} MB at its peak, ${(after / MB).toFixed(0)} MB 5 s after`,
    );
  }
} finally {
  await session.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
}
