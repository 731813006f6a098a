// Every C0 control character with what a document holds in its place after an import or an AI
// insertion: TAB stays, CR and LF become LF, every other one becomes U+FFFD.
export interface ControlCase {
  name: string;
  char: string;
  stored: string;
}

export const C0_CASES: readonly ControlCase[] = Array.from({ length: 0x20 }, (_, code) => {
  const char = String.fromCharCode(code);
  const stored = code === 0x09 ? "\t" : code === 0x0a || code === 0x0d ? "\n" : "\uFFFD";
  return { name: `U+${code.toString(16).padStart(4, "0").toUpperCase()}`, char, stored };
});
