import assert from "node:assert/strict";
import { test } from "node:test";

import { base64Bytes } from "../../src/desktop/byte-argument.ts";
import { random } from "../support/attribution-fixtures.ts";

test("Base64 of every length and byte value matches the standard encoding", () => {
  const next = random(7);
  for (let length = 0; length < 300; length += 1) {
    const bytes = Uint8Array.from({ length }, () => Math.floor(next() * 256));
    assert.equal(base64Bytes(bytes), Buffer.from(bytes).toString("base64"), String(length));
  }
  const all = Uint8Array.from({ length: 256 }, (_, i) => i);
  assert.equal(base64Bytes(all), Buffer.from(all).toString("base64"));
});
