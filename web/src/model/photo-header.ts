// The header of a photo chosen for the Instagram card: its type and size read from the first
// bytes, so that a file that is not a PNG, WebP or JPEG, or one too large to decode safely, is
// refused before the image decoder sees it.
import { bigEndian16, jpegMarker } from "./instagram-jpeg.ts";

export type PhotoType = "image/png" | "image/webp" | "image/jpeg";

export interface PhotoHeader {
  type: PhotoType;
  width: number;
  height: number;
}

export const PHOTO_MAX_BYTES = 12_000_000;
export const PHOTO_MAX_SIDE = 12_000;
export const PHOTO_MAX_PIXELS = 24_000_000;
export const PHOTO_UNREADABLE = "Fotoğrafı okuyamadım. JPEG, PNG veya WebP biçiminde bir dosya seç.";
export const PHOTO_OVER_PIXELS = "Fotoğraf en fazla 24 megapiksel olabilir. Daha küçük bir kopya seç.";

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function ascii(bytes: Uint8Array, at: number, text: string): boolean {
  for (let i = 0; i < text.length; i += 1) if (bytes[at + i] !== text.charCodeAt(i)) return false;
  return true;
}

function bigEndian32(bytes: Uint8Array, at: number): number {
  return ((bytes[at]! << 24) | (bytes[at + 1]! << 16) | (bytes[at + 2]! << 8) | bytes[at + 3]!) >>> 0;
}

function littleEndian(bytes: Uint8Array, at: number, count: number): number {
  let value = 0;
  for (let i = count - 1; i >= 0; i -= 1) value = value * 256 + bytes[at + i]!;
  return value;
}

function png(bytes: Uint8Array): PhotoHeader | undefined {
  if (bytes.length < 29 || !PNG_SIGNATURE.every((byte, i) => bytes[i] === byte)) return undefined;
  if (bigEndian32(bytes, 8) !== 13 || !ascii(bytes, 12, "IHDR")) return undefined;
  return { type: "image/png", width: bigEndian32(bytes, 16), height: bigEndian32(bytes, 20) };
}

function webp(bytes: Uint8Array): PhotoHeader | undefined {
  if (bytes.length < 20 || !ascii(bytes, 0, "RIFF") || !ascii(bytes, 8, "WEBP")) return undefined;
  if (littleEndian(bytes, 4, 4) + 8 !== bytes.length) return undefined;
  const size = littleEndian(bytes, 16, 4);
  const data = 20;
  if (data + size > bytes.length) return undefined;
  const header = (width: number, height: number): PhotoHeader => ({ type: "image/webp", width, height });
  if (ascii(bytes, 12, "VP8X")) {
    return size === 10 ? header(littleEndian(bytes, data + 4, 3) + 1, littleEndian(bytes, data + 7, 3) + 1) : undefined;
  }
  if (ascii(bytes, 12, "VP8 ")) {
    if (size < 10 || bytes[data + 3] !== 0x9d || bytes[data + 4] !== 0x01 || bytes[data + 5] !== 0x2a) return undefined;
    return header(littleEndian(bytes, data + 6, 2) & 0x3fff, littleEndian(bytes, data + 8, 2) & 0x3fff);
  }
  if (ascii(bytes, 12, "VP8L")) {
    if (size < 5 || bytes[data] !== 0x2f) return undefined;
    const bits = littleEndian(bytes, data + 1, 4);
    return header((bits & 0x3fff) + 1, (Math.floor(bits / 0x4000) & 0x3fff) + 1);
  }
  return undefined;
}

// The first frame header after the start of image; a scan, an end or a zero marker before it means
// the file cannot be read.
function jpeg(bytes: Uint8Array): PhotoHeader | undefined {
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return undefined;
  let offset = 2;
  for (;;) {
    const found = jpegMarker(bytes, offset, bytes.length);
    if (found === undefined) return undefined;
    const { marker, at } = found;
    if (marker === 0x00 || marker === 0xda || marker === 0xd9 || at + 2 > bytes.length) return undefined;
    const length = bigEndian16(bytes, at);
    if (length < 2 || at + length > bytes.length) return undefined;
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      if (length < 8) return undefined;
      return { type: "image/jpeg", width: bigEndian16(bytes, at + 5), height: bigEndian16(bytes, at + 3) };
    }
    offset = at + length;
  }
}

export function withinPhotoLimits(width: number, height: number): boolean {
  return width <= PHOTO_MAX_SIDE && height <= PHOTO_MAX_SIDE && width * height <= PHOTO_MAX_PIXELS;
}

/** The type and size the header names; throws when it names none or a size beyond the limits. */
export function photoHeader(bytes: Uint8Array): PhotoHeader {
  const header = png(bytes) ?? webp(bytes) ?? jpeg(bytes);
  if (header === undefined) throw new Error(PHOTO_UNREADABLE);
  if (!withinPhotoLimits(header.width, header.height)) throw new Error(PHOTO_OVER_PIXELS);
  return header;
}
