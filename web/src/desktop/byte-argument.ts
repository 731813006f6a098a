// Byte arguments travel to the back end as standard Base64 text: one JSON string instead of one
// JSON number per byte, which the back end would otherwise parse node by node. The text is built
// as ASCII bytes and decoded once; spreading bytes into String.fromCharCode is far slower.

const ALPHABET = new TextEncoder().encode("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
const PAD = 0x3d;
const ascii = new TextDecoder("ascii");

export function base64Bytes(bytes: Uint8Array): string {
  const out = new Uint8Array(Math.ceil(bytes.length / 3) * 4);
  let o = 0;
  let i = 0;
  for (; i + 2 < bytes.length; i += 3) {
    const group = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
    out[o++] = ALPHABET[group >> 18]!;
    out[o++] = ALPHABET[(group >> 12) & 63]!;
    out[o++] = ALPHABET[(group >> 6) & 63]!;
    out[o++] = ALPHABET[group & 63]!;
  }
  const rest = bytes.length - i;
  if (rest > 0) {
    const group = (bytes[i]! << 16) | (rest === 2 ? bytes[i + 1]! << 8 : 0);
    out[o++] = ALPHABET[group >> 18]!;
    out[o++] = ALPHABET[(group >> 12) & 63]!;
    out[o++] = rest === 2 ? ALPHABET[(group >> 6) & 63]! : PAD;
    out[o++] = PAD;
  }
  return ascii.decode(out);
}
