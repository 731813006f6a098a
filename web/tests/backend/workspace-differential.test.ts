// The page's workspace check against the back end's: every workspace the page accepts, stored as
// the page stores it, must be accepted by the back end's check (run through the test tool named by
// PENWISE_WORKSPACE_VERDICT, which ctest sets). Random workspaces cover the text, format, record
// and address rules; fixtures cover the size and value limits at and over their edge.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";

import { validateWorkspace } from "../../src/model/document-codec.ts";
import { random } from "../support/attribution-fixtures.ts";
import { countValues, documentRecord, workspaceOf, workspaceWithValues } from "../support/document-fixtures.ts";
import { randomWorkspace } from "../support/random-records.ts";

const tool = process.env["PENWISE_WORKSPACE_VERDICT"];

function verdicts(texts: string[]): string[] {
  assert.ok(tool, "PENWISE_WORKSPACE_VERDICT must name the back end's test tool (ctest sets it)");
  const input = Buffer.concat(texts.map((text) => Buffer.from(`${text}\0`, "utf8")));
  const run = spawnSync(tool, { input, encoding: "utf8", maxBuffer: 1 << 24 });
  assert.equal(run.status, 0, run.stderr);
  const lines = run.stdout.split("\n");
  assert.equal(lines.pop(), "");
  assert.equal(lines.length, texts.length);
  return lines;
}

/** The text the page stores for `value`, or the page's sentence when it refuses the workspace. */
function stored(value: unknown): string | Error {
  try {
    return JSON.stringify(validateWorkspace(value));
  } catch (error) {
    return error as Error;
  }
}

test("every random workspace the page accepts is accepted by the back end", () => {
  const next = random(20250301);
  const accepted: string[] = [];
  let refused = 0;
  for (let n = 0; n < 3000; n++) {
    const text = stored(randomWorkspace(next));
    if (text instanceof Error) refused += 1;
    else accepted.push(text);
  }
  // The generator must exercise both sides of the page's rules.
  assert.ok(accepted.length > 500 && refused > 500, `${accepted.length} accepted, ${refused} refused`);
  const answers = verdicts(accepted);
  const disagreements = answers.flatMap((answer, index) => (answer === "ok" ? [] : [`${answer} ${accepted[index]!.slice(0, 400)}`]));
  assert.deepEqual(disagreements, []);
});

test("the size and value limits meet the back end's at their edge", () => {
  const atValues = workspaceWithValues(1_000_000);
  const overValues = workspaceWithValues(1_000_001);
  const full = (spare: number) =>
    workspaceOf(
      Array.from({ length: 17 }, (_, n) =>
        documentRecord({ id: `d${n}`, title: "", delta: { ops: [{ insert: "a".repeat(n < 16 ? 1_999_000 : spare) }] } }),
      ),
    );
  const spare = 32_000_000 - Buffer.byteLength(JSON.stringify(full(0)));
  const atBytes = stored(full(spare));
  const heavy = workspaceOf([
    documentRecord({ id: "A".repeat(80), title: "😀".repeat(100), delta: { ops: [{ insert: "😀".repeat(1_000_000) }] } }),
    documentRecord({ id: "b", delta: { ops: Array.from({ length: 50_000 }, () => ({ insert: "ş", attributes: { link: "https://x.example/" + "ğ".repeat(100) } })) } }),
  ]);
  const hundred = workspaceOf(Array.from({ length: 100 }, (_, n) => documentRecord({ id: `d${n}` })));

  const accepted = [stored(atValues), atBytes, stored(heavy), stored(hundred)];
  for (const text of accepted) assert.equal(typeof text, "string");
  assert.equal(Buffer.byteLength(atBytes as string), 32_000_000);
  assert.deepEqual(verdicts(accepted as string[]), ["ok", "ok", "ok", "ok"]);

  // One over each edge: the page refuses with its own sentence, and the back end would too.
  const overBytes = full(spare + 1);
  for (const over of [overValues, overBytes]) {
    assert.equal((stored(over) as Error).message, "Yerel belge alanı doldu. Belgelerini dosyaya kaydet.");
  }
  assert.equal(countValues(overValues), 1_000_001);
  assert.deepEqual(verdicts([JSON.stringify(overValues), JSON.stringify(overBytes)]), [
    "Belge yapısı çok büyük.",
    "Dosya boyutu sınırı aşıldı.",
  ]);
});
