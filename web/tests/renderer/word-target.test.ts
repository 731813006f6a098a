import assert from "node:assert/strict";
import { test } from "node:test";

import { MAX_TARGET, MAX_WORDS, selectedWordTarget, wordTargetAt, type TextSelection, type WordTarget } from "../../src/renderer/word-target.ts";

/** The target spanning `word` where it first occurs in `text` (or after `from`). */
function at(text: string, word: string, kind: WordTarget["kind"] = "word", from = 0): WordTarget {
  const start = text.indexOf(word, from);
  assert.ok(start >= 0, `${word} is not in the text`);
  return { start, end: start + word.length, text: word, kind };
}

test("the constants", () => {
  assert.equal(MAX_TARGET, 120);
  assert.equal(MAX_WORDS, 8);
});

test("a position designates the whole word around it, joiners and Turkish letters included", () => {
  const cases: { text: string; index: number; expected: (text: string) => WordTarget | null; name: string }[] = [
    { name: "apostrophe suffix", text: "Dün İstanbul'da yağmur vardı.", index: 6, expected: (t) => at(t, "İstanbul'da") },
    { name: "inside the suffix", text: "Dün İstanbul'da yağmur vardı.", index: 14, expected: (t) => at(t, "İstanbul'da") },
    { name: "right single quotation mark", text: "Ankara’nın sokakları", index: 8, expected: (t) => at(t, "Ankara’nın") },
    { name: "modifier letter apostrophe", text: "Hawaiʼi adası", index: 1, expected: (t) => at(t, "Hawaiʼi") },
    { name: "hyphen", text: "Bu iş göz-kulak ister.", index: 7, expected: (t) => at(t, "göz-kulak") },
    { name: "several joiners", text: "(Çağ-ın-ın'da)", index: 3, expected: (t) => at(t, "Çağ-ın-ın'da") },
    { name: "dotless and dotted i", text: "ılık ışık İğdır", index: 12, expected: (t) => at(t, "İğdır") },
    { name: "digits and underscores", text: "dosya_adı2 açıldı", index: 0, expected: (t) => at(t, "dosya_adı2") },
    { name: "combining mark", text: "bir cafe\u0301 daha", index: 6, expected: (t) => at(t, "cafe\u0301") },
    { name: "a joiner at the end is not part of the word", text: "çocuk- ve genç", index: 2, expected: (t) => at(t, "çocuk") },
    { name: "a joiner at the start is not part of the word", text: "'tırnak' içinde", index: 3, expected: (t) => at(t, "tırnak") },
    { name: "caret right after the last letter", text: "şöyle dedi: çığlık", index: 10, expected: (t) => at(t, "dedi") },
    { name: "caret at the end of the text", text: "son söz", index: 7, expected: (t) => at(t, "söz") },
    { name: "caret before a word designates that word", text: "bir iki", index: 4, expected: (t) => at(t, "iki") },
    { name: "caret after a space designates the word before it", text: "bir iki", index: 3, expected: (t) => at(t, "bir") },
    { name: "no word on either side", text: "a  —  b", index: 3, expected: () => null },
    { name: "empty text", text: "", index: 0, expected: () => null },
    { name: "astral letters", text: "𝒜𝓁𝒾 geldi", index: 1, expected: (t) => at(t, "𝒜𝓁𝒾") },
    { name: "caret after astral letters", text: "yazar 𝒜𝓁𝒾", index: 12, expected: (t) => at(t, "𝒜𝓁𝒾") },
  ];
  for (const { name, text, index, expected } of cases) {
    assert.deepEqual(wordTargetAt(text, index, null), expected(text), name);
  }
});

test("a position outside the text or not a whole number designates nothing", () => {
  for (const index of [-1, 6, 1.5, Number.NaN, Number.MAX_SAFE_INTEGER + 1]) {
    assert.equal(wordTargetAt("kalem", index, undefined), null, String(index));
  }
});

test("words of up to 120 units are found within the window around the position, longer ones never", () => {
  const word120 = "a".repeat(120);
  const before = "giriş ".repeat(40);
  const text = `${before}${word120} son`;
  const start = before.length;
  for (const index of [start, start + 60, start + 119, start + 120]) {
    assert.deepEqual(wordTargetAt(text, index, null), { start, end: start + 120, text: word120, kind: "word" }, String(index));
  }

  const word121 = "b".repeat(121);
  const longer = `${before}${word121} son`;
  for (const index of [start, start + 1, start + 60, start + 120, start + 121]) {
    assert.equal(wordTargetAt(longer, index, null), null, `121 units at ${index}`);
  }

  // A word far longer than the window: whatever part of it the window sees is cut off.
  const huge = `x ${"ç".repeat(400)} y`;
  for (const index of [2, 130, 200, 300, 402]) assert.equal(wordTargetAt(huge, index, null), null, `400 units at ${index}`);

  // Astral letters count two units each: 60 make a word of 120 units, 61 one of 122.
  const sixty = "𝐀".repeat(60);
  assert.deepEqual(wordTargetAt(`${sixty} x`, 120, null), { start: 0, end: 120, text: sixty, kind: "word" });
  assert.equal(wordTargetAt(`${"𝐀".repeat(61)} x`, 122, null), null);
});

test("a window edge inside a surrogate pair is widened to the whole character", () => {
  // Two astral letters and a space, five units a group. At 203 and 205 the window's left edge
  // (index − 122) falls on a low surrogate, at 204 its right edge (index + 122) does.
  const text = "𝐀𝐁 ".repeat(80);
  const group = (start: number): WordTarget => ({ start, end: start + 4, text: "𝐀𝐁", kind: "word" });
  assert.deepEqual(wordTargetAt(text, 203, null), group(200));
  assert.deepEqual(wordTargetAt(text, 204, null), group(200));
  assert.deepEqual(wordTargetAt(text, 205, null), group(205));
});

test("a selected word or concept holds for every position within it, both ends included", () => {
  const text = "Bugün yapay zekâ ve etik konuşuldu.";
  const selection: TextSelection = { index: 6, length: 10 };
  const concept = at(text, "yapay zekâ", "concept");
  for (const index of [6, 9, 11, 16]) assert.deepEqual(wordTargetAt(text, index, selection), concept, String(index));
  assert.deepEqual(wordTargetAt(text, 18, selection), at(text, "ve"));
  assert.deepEqual(wordTargetAt(text, 2, selection), at(text, "Bugün"));
  // A selection that designates nothing leaves the position to find its own word.
  assert.deepEqual(wordTargetAt(text, 8, { index: 5, length: 1 }), at(text, "yapay"));
});

test("a selection designates its trimmed text when it is a word or a short concept", () => {
  const eight = "bir iki üç dört beş altı yedi sekiz";
  const cases: { name: string; text: string; selection: TextSelection | null; expected: WordTarget | null }[] = [
    { name: "one word", text: "  İstanbul'da  ", selection: { index: 0, length: 15 }, expected: { start: 2, end: 13, text: "İstanbul'da", kind: "word" } },
    { name: "two words", text: "x  yapay zekâ\u00a0 y", selection: { index: 1, length: 14 }, expected: { start: 3, end: 13, text: "yapay zekâ", kind: "concept" } },
    { name: "eight words", text: eight, selection: { index: 0, length: eight.length }, expected: { start: 0, end: eight.length, text: eight, kind: "concept" } },
    { name: "nine words", text: `${eight} dokuz`, selection: { index: 0, length: eight.length + 6 }, expected: null },
    { name: "punctuation inside a concept", text: "Ankara, Türkiye", selection: { index: 0, length: 15 }, expected: { start: 0, end: 15, text: "Ankara, Türkiye", kind: "concept" } },
    { name: "astral letters", text: "𝒜𝓁𝒾 ve", selection: { index: 0, length: 9 }, expected: { start: 0, end: 9, text: "𝒜𝓁𝒾 ve", kind: "concept" } },
    { name: "line feed", text: "bir\niki", selection: { index: 0, length: 7 }, expected: null },
    { name: "carriage return", text: "bir\riki", selection: { index: 0, length: 7 }, expected: null },
    { name: "tab inside", text: "bir\tiki", selection: { index: 0, length: 7 }, expected: null },
    { name: "DEL", text: "bir\u007fiki", selection: { index: 0, length: 7 }, expected: null },
    { name: "a line break at the edge is trimmed", text: "kelime\n", selection: { index: 0, length: 7 }, expected: { start: 0, end: 6, text: "kelime", kind: "word" } },
    { name: "only white space", text: "a    b", selection: { index: 1, length: 4 }, expected: null },
    { name: "only punctuation", text: "— ?!", selection: { index: 0, length: 4 }, expected: null },
    { name: "no selection", text: "kelime", selection: null, expected: null },
    { name: "empty selection", text: "kelime", selection: { index: 2, length: 0 }, expected: null },
    { name: "negative index", text: "kelime", selection: { index: -1, length: 3 }, expected: null },
    { name: "past the end", text: "kelime", selection: { index: 2, length: 5 }, expected: null },
    { name: "fractional length", text: "kelime", selection: { index: 0, length: 2.5 }, expected: null },
  ];
  for (const { name, text, selection, expected } of cases) assert.deepEqual(selectedWordTarget(text, selection), expected, name);
});

test("a selection is at most 136 units and its trimmed text at most 120", () => {
  const padded = `${" ".repeat(130)}kelime${" ".repeat(10)}`;
  assert.deepEqual(selectedWordTarget(padded, { index: 0, length: 136 }), { start: 130, end: 136, text: "kelime", kind: "word" });
  assert.equal(selectedWordTarget(padded, { index: 0, length: 137 }), null);

  const text = "a".repeat(121);
  assert.deepEqual(selectedWordTarget(text, { index: 0, length: 120 }), { start: 0, end: 120, text: "a".repeat(120), kind: "word" });
  assert.equal(selectedWordTarget(text, { index: 0, length: 121 }), null);
});
