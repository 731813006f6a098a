import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import { INVALID_INSTAGRAM_JPEG, instagramImageTitle, instagramJpeg } from "../../src/model/instagram-jpeg.ts";
import { throwsSentence } from "../support/attribution-fixtures.ts";

const u16 = (value: number) => [value >> 8, value & 0xff];

/** A frame segment of `components` components, with its own length field. */
function frame(marker: number, width: number, height: number, { precision = 8, components = 3, length }: { precision?: number; components?: number; length?: number } = {}): number[] {
  const body = [precision, ...u16(height), ...u16(width), components];
  for (let c = 0; c < components; c += 1) body.push(c + 1, 0x11, 0);
  return [0xff, marker, ...u16(length ?? body.length + 2), ...body];
}

const APP0 = [0xff, 0xe0, ...u16(16), 0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0];
const SCAN = [0xff, 0xda, ...u16(12), 3, 1, 0, 2, 0x11, 3, 0x11, 0, 63, 0, 0x12, 0x34];
const jpeg = (...segments: number[][]) => new Uint8Array([0xff, 0xd8, ...segments.flat(), 0xff, 0xd9]);
const CARD = frame(0xc0, 1080, 1350);

test("the card rule accepts 1080 × 1350 baseline, extended and progressive 8-bit frames", () => {
  for (const marker of [0xc0, 0xc1, 0xc2]) {
    const bytes = jpeg(APP0, frame(marker, 1080, 1350), SCAN);
    assert.equal(instagramJpeg(bytes), bytes, marker.toString(16));
  }
  // Fill bytes before a marker and a one-component frame.
  assert.ok(instagramJpeg(jpeg([0xff, 0xff], frame(0xc0, 1080, 1350, { components: 1 }), [0xff, 0xda, ...u16(8), 1, 1, 0, 0, 63, 0, 7])));
});

test("a real progressive JPEG drawn by Pillow passes", () => {
  const drawn = execFileSync("/usr/bin/python3", [
    "-c",
    "import io, sys; from PIL import Image; b = io.BytesIO(); Image.new('RGB', (1080, 1350), '#667f62').save(b, 'JPEG', quality=92, progressive=True); sys.stdout.buffer.write(b.getvalue())",
  ]);
  assert.ok(instagramJpeg(new Uint8Array(drawn)));
});

test("the card rule refuses every other shape", () => {
  const cases: [string, Uint8Array][] = [
    ["too short", new Uint8Array([0xff, 0xd8, 0xff])],
    ["no end marker", jpeg(CARD, SCAN).slice(0, -1)],
    ["the other way round", jpeg(frame(0xc0, 1350, 1080), SCAN)],
    ["12-bit", jpeg(frame(0xc0, 1080, 1350, { precision: 12 }), SCAN)],
    ["five components", jpeg(frame(0xc0, 1080, 1350, { components: 5 }), SCAN)],
    ["frame length not matching its components", jpeg(frame(0xc0, 1080, 1350, { length: 20 }), SCAN)],
    ["a second frame", jpeg(CARD, CARD, SCAN)],
    ["lossless frame", jpeg(frame(0xc3, 1080, 1350), SCAN)],
    ["no frame before the scan", jpeg(APP0, SCAN)],
    ["no scan", jpeg(APP0, CARD)],
    ["scan ending at the end marker", jpeg(CARD, SCAN.slice(0, -2))],
    ["a restart marker among the headers", jpeg([0xff, 0xd0], CARD, SCAN)],
    ["a segment running past the end marker", jpeg(CARD, [0xff, 0xe1, ...u16(400)], SCAN)],
    ["a byte that is not a marker", jpeg([0x00], CARD, SCAN)],
    ["a segment length below two", jpeg([0xff, 0xe1, 0, 1], CARD, SCAN)],
  ];
  for (const [name, bytes] of cases) {
    assert.throws(() => instagramJpeg(bytes), (error: unknown) => error instanceof Error && error.message === INVALID_INSTAGRAM_JPEG, name);
  }
  const padded = jpeg(CARD, SCAN);
  const big = new Uint8Array(8_000_001);
  big.set(padded.subarray(0, padded.length - 2));
  big.set([0xff, 0xd9], big.length - 2);
  throwsSentence(() => instagramJpeg(big), INVALID_INSTAGRAM_JPEG);
});

test("the proposed name of a card", () => {
  const cases: [unknown, string][] = [
    ["  Gezi: notlar/1 \"son\"  ", "Gezi- notlar-1 -son-"],
    ["...", "Gönderi"],
    ["", "Gönderi"],
    ["..gizli", "gizli"],
    ["a\u0085b\u0007c", "a-b-c"],
    ["ş".repeat(60), "ş".repeat(55)],
    [`${"x".repeat(54)} son`, "x".repeat(54)],
    ["😀".repeat(100), "😀".repeat(55)],
  ];
  for (const [title, stem] of cases) assert.equal(instagramImageTitle(title), stem, String(title));
  for (const title of [undefined, 3, "x".repeat(201)]) throwsSentence(() => instagramImageTitle(title), "Instagram görselinin dosya adı geçersiz.");
});
