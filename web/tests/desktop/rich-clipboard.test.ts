import assert from "node:assert/strict";
import { test } from "node:test";

import { RICH_COPY_FAILED, copyRichClipboard, readPrimarySelection } from "../../src/desktop/rich-clipboard.ts";
import type { PrimarySelection } from "../../src/renderer/desktop-api.ts";

test("the desktop writes both types; its failure is the copy's sentence", async () => {
  const written: string[][] = [];
  await copyRichClipboard("<p>Şu</p>", "Şu\n", async (...both) => written.push(both));
  assert.deepEqual(written, [["<p>Şu</p>", "Şu\n"]]);
  const refuse = async () => {
    throw "Arka ucun cümlesi.";
  };
  await assert.rejects(copyRichClipboard("<p>a</p>", "a\n", refuse), (error: unknown) => error instanceof Error && error.message === RICH_COPY_FAILED);
});

test("the primary selection is the markup and text the desktop read, each a string or left out, and why nothing was read; a failed read is nothing", async () => {
  const cases: { name: string; read: () => Promise<unknown>; expected: PrimarySelection }[] = [
    { name: "both", read: async () => ({ html: "<b>Şu</b>", text: "Şu" }), expected: { html: "<b>Şu</b>", text: "Şu" } },
    { name: "text alone", read: async () => ({ html: null, text: "Şu" }), expected: { text: "Şu" } },
    { name: "none", read: async () => ({ html: null, text: null }), expected: {} },
    { name: "not an object", read: async () => "Şu", expected: {} },
    { name: "a value not a string", read: async () => ({ html: 1, text: ["Şu"] }), expected: {} },
    {
      name: "why nothing was read",
      read: async () => ({ html: null, text: null, own: true, tooLarge: true, late: true, unreadable: true }),
      expected: { own: true, tooLarge: true, late: true, unreadable: true },
    },
    { name: "reasons not given", read: async () => ({ html: null, text: "Şu", own: false, tooLarge: "evet", unreadable: 1 }), expected: { text: "Şu" } },
    {
      name: "a failed read",
      read: async () => {
        throw "Arka ucun cümlesi.";
      },
      expected: {},
    },
  ];
  for (const { name, read, expected } of cases) assert.deepEqual(await readPrimarySelection(read), expected, name);
});
