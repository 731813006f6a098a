// PDF export of a whole document through the real program: the page's print projection, the
// command call, the off-screen print job writing the PDF, its read-back, font cutting and check,
// the scripted save panel and the validated write. Three documents: three lines with a source
// note, a typical one of about 10 A4 pages and the largest the page accepts (2,000,000
// characters). Times are the page's, from the call to the answer; pages are counted by pdfinfo.
// Sizes are set beside their goals: the three lines under 60 KB, the typical document at most 1.5
// times LibreOffice's PDF of our own DOCX of it; the whole export's time beside the print job's
// alone (print_job_bench). Runs per document: argument 1 (default 3).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";

import { exportDocxPortable } from "../web/src/workers/docx-portable.ts";
import { attributionRecord, documentRecord, newsSource } from "../web/tests/support/document-fixtures.ts";
import { openSession } from "../tests/e2e/driver.ts";
import { LibreOffice } from "../tests/e2e/libreoffice.ts";
import { Profile } from "../tests/e2e/profile.ts";

const root = resolve(import.meta.dirname, "..");
const PROGRAM = join(root, "build/tests/e2e/penwise_e2e_program");
const runs = Number(process.argv[2] ?? 3);

const SENTENCE = "Şu ılık güz akşamında öğrenciler çalışma notlarını gözden geçirip yarınki sınava hazırlanıyor. ";

/** A document of `length` characters in paragraphs of five sentences, a heading every twenty. */
function documentOf(id: string, length: number) {
  const ops: { insert: string; attributes?: Record<string, unknown> }[] = [];
  let written = 0;
  for (let paragraph = 0; written < length; paragraph++) {
    if (paragraph % 20 === 0) {
      const heading = `Bölüm ${paragraph / 20 + 1}`;
      ops.push({ insert: heading }, { insert: "\n", attributes: { header: 2 } });
      written += heading.length + 1;
    }
    const text = SENTENCE.repeat(5).slice(0, Math.max(1, length - written - 1));
    ops.push({ insert: `${text}\n` });
    written += text.length + 1;
  }
  return { id, title: `Ölçüm ${id}`, language: "tr", delta: { ops }, createdAt: "2025-03-01T10:00:00.000Z", updatedAt: "2025-03-01T10:00:00.000Z" };
}

// A paragraph, a heading and a list line, "Merhaba" from a model (a numbered note) and a news link.
const threeLines = documentRecord({
  id: "three-lines",
  title: "Hafta raporu",
  language: "tr",
  delta: {
    ops: [
      { insert: "Merhaba dünya, şu ılık güzün notları.\nÇalışma başlığı" },
      { insert: "\n", attributes: { header: 2 } },
      { insert: "Haberde " },
      { insert: "yağmur uyarısı", attributes: { link: "https://haber.example/yagmur" } },
      { insert: " var." },
      { insert: "\n", attributes: { list: "bullet" } },
    ],
  },
  attribution: attributionRecord({ presentation: "footnote" }),
  newsSources: [newsSource()],
});

const KB = 1024;
const cases = [
  { name: "three lines with a source note", document: threeLines, sizeGoal: 60 * KB },
  { name: "typical (about 10 pages)", document: documentOf("typical", 28_000), againstLibreOffice: true },
  { name: "largest (2,000,000 characters)", document: documentOf("largest", 2_000_000) },
];
const kilobytes = (bytes: number) => `${(bytes / KB).toFixed(1)} KB`;
const wholeMedians = new Map<string, number>();

const profile = new Profile("pdf-bench");
const files = join(profile.root, "files");
mkdirSync(files);
const session = await openSession(PROGRAM, profile.env);
try {
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 900_000 });
  await driver.wait(async () => (await driver.executeScript('return !document.body.classList.contains("is-loading")')) === true, 20_000);
  for (const { name, document, sizeGoal, againstLibreOffice } of cases) {
    const times: number[] = [];
    let pages = "";
    let size = 0;
    for (let run = 0; run < runs; run++) {
      const target = join(files, `${document.id}-${run}.pdf`);
      await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: "e2e_choose", args: { location: arguments[0] } })).then(done, done);`,
        target,
      );
      const answer = (await driver.executeAsyncScript(
        `const done = arguments[arguments.length - 1];
         const started = performance.now();
         window.penwise.saveDocument(arguments[0], "pdf").then(
           (saved) => done({ saved, ms: performance.now() - started }),
           (error) => done({ error: String(error), ms: performance.now() - started }));`,
        document,
      )) as { saved?: { path?: string }; ms?: number; error?: string };
      if (answer.error !== undefined) {
        // The largest document may not reach its print operation within the print job's
        // preparation limit on a slow machine: that is a result too.
        console.log(`${name}: run ${run + 1} failed after ${answer.ms?.toFixed(0) ?? "?"} ms: ${answer.error}`);
        continue;
      }
      assert.equal(answer.saved?.path, target);
      times.push(answer.ms!);
      pages = /Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [target], { encoding: "utf8" }))?.[1] ?? "?";
      size = statSync(target).size;
      rmSync(target);
    }
    if (times.length === 0) continue;
    times.sort((a, b) => a - b);
    wholeMedians.set(name, times[Math.floor(times.length / 2)]!);
    console.log(`${name}: ${pages} pages, ${kilobytes(size)}; median ${times[Math.floor(times.length / 2)]!.toFixed(0)} ms, ` +
      `min ${times[0]!.toFixed(0)} ms, max ${times.at(-1)!.toFixed(0)} ms over ${runs} runs`);
    if (sizeGoal !== undefined) {
      console.log(`  size ${kilobytes(size)} (goal under ${kilobytes(sizeGoal)}): ${size < sizeGoal ? "met" : "NOT met"}`);
    }
    if (againstLibreOffice === true) {
      const docx = join(files, `${document.id}.docx`);
      writeFileSync(docx, (await exportDocxPortable(document)).bytes);
      const office = new LibreOffice();
      try {
        const [theirs] = office.convert([docx], "pdf", files);
        const ratio = size / statSync(theirs!).size;
        console.log(`  LibreOffice's PDF of our DOCX ${kilobytes(statSync(theirs!).size)}; ours ${ratio.toFixed(2)}× ` +
          `(goal at most 1.5×): ${ratio <= 1.5 ? "met" : "NOT met"}`);
      } finally {
        office.dispose();
      }
    }
  }
} finally {
  await session.close();
  profile.remove();
}

// The print job alone on the same text without the page's projection, check and save around it:
// the whole export should take at most twice as long, so that the print operation's 30-second
// preparation limit keeps a wide margin.
const printJob = execFileSync(join(root, "build/bench/print_job_bench"), [String(runs)], { encoding: "utf8" });
console.log(`print job alone (build/bench/print_job_bench):\n${printJob.trimEnd()}`);
for (const [name, whole] of wholeMedians) {
  const seconds = new RegExp(`^${name.replace(/[()]/g, "\\$&")}: median ([\\d.]+) s`, "m").exec(printJob)?.[1];
  if (seconds === undefined) continue;
  const ratio = whole / (Number(seconds) * 1000);
  console.log(`${name}: whole export ${(whole / 1000).toFixed(1)} s, print job alone ${seconds} s; ` +
    `${ratio.toFixed(2)}× (goal at most 2×): ${ratio <= 2 ? "met" : "NOT met"}`);
}
