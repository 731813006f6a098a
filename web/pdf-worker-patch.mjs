// pdf.js inflates most streams through the platform's DecompressionStream, which the PDF worker
// counts; the rest (fonts, object streams, LZW and predictor filters) it decodes in its own
// JavaScript into a buffer that doubles as it must. This patch makes each growth of that buffer
// ask the worker's budget first (the global `penwiseDecodeGrowth`), so one import cannot inflate
// past its limit by either way. The line must occur exactly once: an upgrade of pdf.js that
// changes it fails the build instead of dropping the check.
export const PDF_WORKER_MODULE = /pdfjs-dist[\\/]legacy[\\/]build[\\/]pdf\.worker\.mjs$/;

const GROWTH = "    const buffer2 = new Uint8Array(size);\n";

/** The pdf.js worker module's source with the budget asked before each decode buffer growth. */
export function withDecodeBudget(source) {
  const at = source.indexOf(GROWTH);
  if (at < 0 || source.indexOf(GROWTH, at + 1) >= 0) {
    throw new Error("pdf.worker.mjs: the decode buffer's growth is not found exactly once; check the PDF worker's decode budget");
  }
  return `${source.slice(0, at)}    globalThis.penwiseDecodeGrowth?.(size - buffer.byteLength);\n${source.slice(at)}`;
}
