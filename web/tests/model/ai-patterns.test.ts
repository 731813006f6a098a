import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { hasSupportSourceExcerpt, isBlank, isRuntimeVersion, trimWhiteSpace } from "../../src/model/ai-types.ts";

// The same table the back end's tests read: both sides must give every answer in it.
const cases = JSON.parse(readFileSync(new URL("../../../tests/shared/ai-pattern-cases.json", import.meta.url), "utf8")) as {
  sourceExcerpt: { source: string; passes: boolean }[];
  runtimeVersion: { version: string; valid: boolean }[];
  whiteSpace: { text: string; trimmed: string; blank: boolean }[];
};

test("a support source needs 40 letters or digits outside addresses and domain names", () => {
  for (const { source, passes } of cases.sourceExcerpt) assert.equal(hasSupportSourceExcerpt(source), passes, source);
});

test("a local runtime's version is three numbers of ASCII digits", () => {
  for (const { version, valid } of cases.runtimeVersion) assert.equal(isRuntimeVersion(version), valid, version);
});

test("white space is Unicode White_Space at both ends", () => {
  for (const { text, trimmed, blank } of cases.whiteSpace) {
    assert.equal(trimWhiteSpace(text), trimmed, JSON.stringify(text));
    assert.equal(isBlank(text), blank, JSON.stringify(text));
  }
});
