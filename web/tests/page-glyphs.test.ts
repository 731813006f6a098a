// Every character the page can show from its own texts (the markup, the style sheet and the string
// literals of web/src) must have a glyph in some installed font, or the window shows an empty box.
// fontconfig is asked the way WebKit's fallback asks it: which installed fonts hold which characters.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

import ts from "typescript";

const web = fileURLToPath(new URL("..", import.meta.url));

function sourceFiles(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    return statSync(path).isDirectory() ? sourceFiles(path) : path.endsWith(".ts") ? [path] : [];
  });
}

/** The texts of a TypeScript file's string literals and template pieces. */
function literalTexts(path: string): string[] {
  const source = ts.createSourceFile(path, readFileSync(path, "utf8"), ts.ScriptTarget.Latest, false);
  const texts: string[] = [];
  const visit = (node: ts.Node): void => {
    if (ts.isStringLiteral(node) || ts.isNoSubstitutionTemplateLiteral(node) || ts.isTemplateLiteralToken(node)) texts.push(node.text);
    ts.forEachChild(node, visit);
  };
  visit(source);
  return texts;
}

// Characters that are never drawn: controls, format characters, separators and lone surrogates.
const UNDRAWN = /[\p{Cc}\p{Cf}\p{Zl}\p{Zp}\p{Cs}]/u;

/** Each drawn character of the texts, with the first file that uses it. */
function pageCharacters(): Map<number, string> {
  const found = new Map<number, string>();
  const note = (text: string, file: string) => {
    for (const character of text) {
      if (UNDRAWN.test(character)) continue;
      const code = character.codePointAt(0)!;
      if (!found.has(code)) found.set(code, file);
    }
  };
  for (const file of ["index.html", "app.css"]) note(readFileSync(join(web, file), "utf8"), file);
  for (const path of sourceFiles(join(web, "src"))) {
    for (const text of literalTexts(path)) note(text, path.slice(web.length));
  }
  return found;
}

/** The code point ranges of every installed font, as fontconfig lists them. */
function installedCoverage(): [number, number][] {
  const listing = execFileSync("fc-list", ["--format", "%{charset}\\n"], { encoding: "utf8" });
  return listing
    .split(/\s+/)
    .filter((range) => range !== "")
    .map((range) => {
      const [first, last = first] = range.split("-").map((hex) => Number.parseInt(hex, 16));
      return [first!, last!];
    });
}

function uncovered(characters: Iterable<number>, coverage: [number, number][]): number[] {
  return [...characters].filter((code) => !coverage.some(([first, last]) => code >= first && code <= last));
}

const describe = (code: number) => `U+${code.toString(16).toUpperCase().padStart(4, "0")} ${String.fromCodePoint(code)}`;

test("the texts read include the symbols of the info tips and of the add-connection button", () => {
  const characters = pageCharacters();
  for (const symbol of ["ⓘ", "＋", "☑", "☐", "İ", "ş", "’"]) {
    assert.ok(characters.has(symbol.codePointAt(0)!), describe(symbol.codePointAt(0)!));
  }
});

test("an installed font has a glyph for every character of the page's own texts", () => {
  const coverage = installedCoverage();
  // A private-use character has no glyph anywhere: the check would report a new symbol like it.
  assert.deepEqual(uncovered([0xe000], coverage), [0xe000]);
  const characters = pageCharacters();
  const missing = uncovered(characters.keys(), coverage).map((code) => `${describe(code)} (${characters.get(code)})`);
  assert.deepEqual(missing, []);
});
