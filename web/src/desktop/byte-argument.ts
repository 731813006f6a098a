// Byte arguments travel to the back end as standard Base64 text: one JSON string instead of one
// JSON number per byte, which the back end would otherwise parse node by node.

const CHUNK = 0x8000;

export function base64Bytes(bytes: Uint8Array): string {
  let binary = "";
  for (let at = 0; at < bytes.length; at += CHUNK) {
    binary += String.fromCharCode(...bytes.subarray(at, at + CHUNK));
  }
  return btoa(binary);
}
