// Every control character (C0, DEL, C1) and the non-characters U+FFFE and U+FFFF, with what a
// document holds in its place after an import, a paste or an AI insertion: TAB stays, CR and LF
// become LF, every other one becomes U+FFFD.
export interface ControlCase {
  name: string;
  char: string;
  stored: string;
}

const CODES = [
  ...Array.from({ length: 0x20 }, (_, code) => code),
  ...Array.from({ length: 0x21 }, (_, offset) => 0x7f + offset),
  0xfffe,
  0xffff,
];

export const CONTROL_CASES: readonly ControlCase[] = CODES.map((code) => {
  const char = String.fromCharCode(code);
  const stored = code === 0x09 ? "\t" : code === 0x0a || code === 0x0d ? "\n" : "\uFFFD";
  return { name: `U+${code.toString(16).padStart(4, "0").toUpperCase()}`, char, stored };
});
