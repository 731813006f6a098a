import assert from "node:assert/strict";
import { test } from "node:test";

import { RICH_COPY_FAILED, copyRichClipboard } from "../../src/desktop/rich-clipboard.ts";

test("the desktop writes both types; its failure is the copy's sentence", async () => {
  const written: string[][] = [];
  await copyRichClipboard("<p>Şu</p>", "Şu\n", async (...both) => written.push(both));
  assert.deepEqual(written, [["<p>Şu</p>", "Şu\n"]]);
  const refuse = async () => {
    throw "Arka ucun cümlesi.";
  };
  await assert.rejects(copyRichClipboard("<p>a</p>", "a\n", refuse), (error: unknown) => error instanceof Error && error.message === RICH_COPY_FAILED);
});
