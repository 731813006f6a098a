// PDF export of a whole document through the real program: the page's print projection, the
// command call, the off-screen print job writing the PDF, its read-back and check, the scripted
// save panel and the validated write. Two documents: a typical one of about 10 A4 pages and the
// largest the page accepts (2,000,000 characters). Times are the page's, from the call to the
// answer; pages are counted by pdfinfo. Runs per document: argument 1 (default 3).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";

import { openSession } from "../tests/e2e/driver.ts";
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

const cases = [
  { name: "typical (about 10 pages)", document: documentOf("typical", 28_000) },
  { name: "largest (2,000,000 characters)", document: documentOf("largest", 2_000_000) },
];

const profile = new Profile("pdf-bench");
const files = join(profile.root, "files");
mkdirSync(files);
const session = await openSession(PROGRAM, profile.env);
try {
  const { driver } = session;
  await driver.manage().setTimeouts({ script: 900_000 });
  await driver.wait(async () => (await driver.executeScript('return !document.body.classList.contains("is-loading")')) === true, 20_000);
  for (const { name, document } of cases) {
    const times: number[] = [];
    let pages = "";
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
      rmSync(target);
    }
    if (times.length === 0) continue;
    times.sort((a, b) => a - b);
    console.log(`${name}: ${pages} pages; median ${times[Math.floor(times.length / 2)]!.toFixed(0)} ms, ` +
      `min ${times[0]!.toFixed(0)} ms, max ${times.at(-1)!.toFixed(0)} ms over ${runs} runs`);
  }
} finally {
  await session.close();
  profile.remove();
}
