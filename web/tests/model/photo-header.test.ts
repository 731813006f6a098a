import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { test } from "node:test";

import { PHOTO_OVER_PIXELS, PHOTO_UNREADABLE, photoHeader } from "../../src/model/photo-header.ts";

const be32 = (value: number) => [value >>> 24, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
const le = (value: number, count: number) => Array.from({ length: count }, (_, i) => Math.floor(value / 256 ** i) & 0xff);
const text = (value: string) => [...value].map((c) => c.charCodeAt(0));

function png(width: number, height: number, { length = 13, type = "IHDR" } = {}): Uint8Array {
  return new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, ...be32(length), ...text(type), ...be32(width), ...be32(height), 8, 2, 0, 0, 0, 0, 0, 0, 0]);
}

function riff(chunk: string, data: number[], { declared, extra = 0 }: { declared?: number; extra?: number } = {}): Uint8Array {
  const body = [...text("WEBP"), ...text(chunk), ...le(declared ?? data.length, 4), ...data, ...new Array<number>(extra).fill(0)];
  return new Uint8Array([...text("RIFF"), ...le(body.length, 4), ...body]);
}

const vp8x = (width: number, height: number) => riff("VP8X", [0, 0, 0, 0, ...le(width - 1, 3), ...le(height - 1, 3)]);
const vp8 = (width: number, height: number, start = [0x9d, 0x01, 0x2a]) => riff("VP8 ", [0, 0, 0, ...start, ...le(width, 2), ...le(height, 2)]);
const vp8l = (width: number, height: number, signature = 0x2f) =>
  riff("VP8L", [signature, ...le((width - 1) + (height - 1) * 0x4000, 4)]);

function jpeg(...segments: number[][]): Uint8Array {
  return new Uint8Array([0xff, 0xd8, ...segments.flat(), 0xff, 0xd9]);
}
const sof = (marker: number, width: number, height: number, length = 11) => [0xff, marker, 0, length, 8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0].slice(0, length + 2);
const APP1 = [0xff, 0xe1, 0, 4, 0xaa, 0xbb];
const DHT = [0xff, 0xc4, 0, 3, 0];

test("the type and size named by each kind of header", () => {
  const cases: [string, Uint8Array, [string, number, number]][] = [
    ["PNG", png(640, 480), ["image/png", 640, 480]],
    ["WebP extended", vp8x(12_000, 2_000), ["image/webp", 12_000, 2_000]],
    ["WebP lossless", vp8l(4_000, 6_000), ["image/webp", 4_000, 6_000]],
    ["JPEG baseline after an APP1 and a DHT", jpeg(APP1, DHT, sof(0xc0, 800, 600)), ["image/jpeg", 800, 600]],
    ["JPEG progressive after fill bytes", jpeg([0xff, 0xff], sof(0xc2, 6_000, 4_000)), ["image/jpeg", 6_000, 4_000]],
    ["JPEG lossless", jpeg(sof(0xc3, 10, 20)), ["image/jpeg", 10, 20]],
  ];
  for (const [name, bytes, [type, width, height]] of cases) assert.deepEqual(photoHeader(bytes), { type, width, height }, name);
  // The lossy header carries 14 bits of each size; the top two bits are the scale.
  assert.deepEqual(photoHeader(vp8(0xc000 | 1000, 0x4000 | 500)), { type: "image/webp", width: 1000, height: 500 });
});

test("real files written by Pillow are read", () => {
  for (const format of ["PNG", "WEBP", "JPEG"]) {
    const bytes = execFileSync("/usr/bin/python3", [
      "-c",
      `import io, sys; from PIL import Image; b = io.BytesIO(); Image.new('RGB', (321, 123), 'red').save(b, '${format}'); sys.stdout.buffer.write(b.getvalue())`,
    ]);
    const header = photoHeader(new Uint8Array(bytes));
    assert.deepEqual([header.width, header.height], [321, 123], format);
  }
});

test("headers that cannot be read, truncated or too large", () => {
  const refused = (bytes: Uint8Array, sentence: string, name: string) =>
    assert.throws(() => photoHeader(bytes), (error: unknown) => error instanceof Error && error.message === sentence, name);
  const unreadable: [string, Uint8Array][] = [
    ["empty", new Uint8Array()],
    ["GIF", new Uint8Array(text("GIF89a\u0001\u0000\u0001\u0000\u0000\u0000\u0000"))],
    ["PNG cut inside its IHDR", png(10, 10).slice(0, 25)],
    ["PNG whose first chunk is not a 13-byte IHDR", png(10, 10, { length: 12 })],
    ["PNG whose first chunk is another", png(10, 10, { type: "IDAT" })],
    ["RIFF size not the file length", riff("VP8X", [0, 0, 0, 0, 1, 0, 0, 1, 0, 0]).slice(0, -1)],
    ["VP8X of another length", riff("VP8X", [0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0])],
    ["chunk running past the file", riff("VP8X", [0, 0, 0, 0, 1, 0, 0, 1, 0, 0], { declared: 30 })],
    ["VP8 without the key-frame code", vp8(10, 10, [0x9d, 0x01, 0x2b])],
    ["VP8L without its signature", vp8l(10, 10, 0x2e)],
    ["unknown WebP chunk", riff("ALPH", [0, 0, 0, 0, 0, 0, 0, 0, 0, 0])],
    ["JPEG scan before a frame", jpeg(APP1, [0xff, 0xda, 0, 8, 1, 1, 0, 0, 63, 0], sof(0xc0, 10, 10))],
    ["JPEG end before a frame", new Uint8Array([0xff, 0xd8, ...APP1, 0xff, 0xd9, ...sof(0xc0, 10, 10)])],
    ["JPEG zero marker", jpeg([0xff, 0x00], sof(0xc0, 10, 10))],
    ["JPEG frame header shorter than 8", jpeg(sof(0xc0, 10, 10, 7))],
    ["JPEG segment past the file", new Uint8Array([0xff, 0xd8, 0xff, 0xe1, 0x10, 0x00, 0])],
    ["JPEG cut before the frame", jpeg(APP1).slice(0, -2)],
    ["JPEG stray byte", jpeg([0x12], sof(0xc0, 10, 10))],
  ];
  for (const [name, bytes] of unreadable) refused(bytes, PHOTO_UNREADABLE, name);
  const oversized: [string, Uint8Array][] = [
    ["6000 × 5000", jpeg(sof(0xc0, 6_000, 5_000))],
    ["one side over 12,000", png(12_001, 10)],
    ["PNG width beyond 31 bits", png(0xffffffff, 1)],
    ["VP8X at its largest", vp8x(2 ** 24, 2 ** 24)],
    ["lossless 16384 × 2000", vp8l(16_384, 2_000)],
  ];
  for (const [name, bytes] of oversized) refused(bytes, PHOTO_OVER_PIXELS, name);
});
