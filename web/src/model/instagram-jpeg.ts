// The Instagram card as the back end accepts it: a 1080 × 1350 baseline, extended or progressive
// 8-bit JPEG of at most 8 MB, checked here by the same byte walk before it is sent; and the stem
// of the file name the save panel proposes for it.

export const INSTAGRAM_JPEG_MAX_BYTES = 8_000_000;
export const INVALID_INSTAGRAM_JPEG = "Instagram görseli 1080 × 1350 boyutunda ve en fazla 8 MB JPEG olmalı.";
const INVALID_NAME = "Instagram görselinin dosya adı geçersiz.";
const CARD_WIDTH = 1080;
const CARD_HEIGHT = 1350;
const MAX_TITLE_UNITS = 200;
const NAME_CODE_POINTS = 55;
const DEFAULT_NAME = "Gönderi";
const NAME_UNSAFE = /[\\/:*?"<>|\p{Cc}]/gu;

/** The marker byte at `offset`, after its fill bytes, and where its length field begins. */
export function jpegMarker(bytes: Uint8Array, offset: number, limit: number): { marker: number; at: number } | undefined {
  if (offset >= limit || bytes[offset] !== 0xff) return undefined;
  let i = offset + 1;
  while (i < limit && bytes[i] === 0xff) i += 1;
  if (i >= limit) return undefined;
  return { marker: bytes[i]!, at: i + 1 };
}

export function bigEndian16(bytes: Uint8Array, at: number): number {
  return (bytes[at]! << 8) | bytes[at + 1]!;
}

function isCardJpeg(bytes: Uint8Array): boolean {
  const size = bytes.length;
  if (size < 4 || size > INSTAGRAM_JPEG_MAX_BYTES) return false;
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[size - 2] !== 0xff || bytes[size - 1] !== 0xd9) return false;
  // Every segment must end before the end marker.
  const end = size - 2;
  let frame = false;
  let offset = 2;
  for (;;) {
    const found = jpegMarker(bytes, offset, end);
    if (found === undefined) return false;
    const { marker, at } = found;
    if (at + 2 > end) return false;
    if (marker < 0xc0 || (marker >= 0xd0 && marker <= 0xd9)) return false;
    const length = bigEndian16(bytes, at);
    if (length < 2 || at + length > end) return false;
    if (marker <= 0xc2) {
      if (frame || length < 11) return false;
      const components = bytes[at + 7]!;
      if (bytes[at + 2] !== 8 || bigEndian16(bytes, at + 3) !== CARD_HEIGHT || bigEndian16(bytes, at + 5) !== CARD_WIDTH) return false;
      if (components < 1 || components > 4 || length !== 8 + 3 * components) return false;
      frame = true;
    } else if (marker === 0xda) {
      return frame && length >= 8 && at + length < end;
    }
    offset = at + length;
  }
}

/** The bytes when they are a card the back end accepts; otherwise throws its sentence. */
export function instagramJpeg(bytes: Uint8Array): Uint8Array {
  if (!isCardJpeg(bytes)) throw new Error(INVALID_INSTAGRAM_JPEG);
  return bytes;
}

/** The file name stem proposed for a card: the cleaned title, at most 55 code points, or "Gönderi". */
export function instagramImageTitle(title: unknown): string {
  if (typeof title !== "string" || title.length > MAX_TITLE_UNITS) throw new Error(INVALID_NAME);
  const cleaned = title.trim().replace(NAME_UNSAFE, "-").replace(/^\.+/, "");
  const stem = Array.from(cleaned).slice(0, NAME_CODE_POINTS).join("").trimEnd();
  return stem === "" ? DEFAULT_NAME : stem;
}
