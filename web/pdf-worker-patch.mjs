// pdf.js inflates most streams through the platform's DecompressionStream, which the PDF worker
// counts; the rest (fonts, object streams, LZW and predictor filters) it decodes in its own
// JavaScript into a buffer that doubles as it must, and images it decodes with its own JPEG and
// JBIG2 decoders, even for text alone when a Type3 glyph draws one. This patch makes each of
// those ask the worker's budget (the global `penwiseDecodeGrowth`) for the bytes they are about
// to hold, so one import cannot decode past its limit by any of these ways. Each line must occur
// exactly once: an upgrade of pdf.js that changes one fails the build instead of dropping its check.
export const PDF_WORKER_MODULE = /pdfjs-dist[\\/]legacy[\\/]build[\\/]pdf\.worker\.mjs$/;

const CHECKS = [
  {
    what: "the decode buffer's growth",
    line: "    const buffer2 = new Uint8Array(size);\n",
    // The bytes the stream asks room for, not the doubled room: a stream of 70 MB grows its buffer
    // to 128 MiB, which would spend more than the whole budget.
    check: "    globalThis.penwiseDecodeGrowth?.(requested - (this.penwiseRequested ?? 0));\n    this.penwiseRequested = requested;\n",
  },
  {
    what: "the image size check",
    line: "    if (maxImageSize !== -1 && w * h > maxImageSize) {\n",
    // Decoded as four bytes a pixel, before any decoding starts.
    check: "    globalThis.penwiseDecodeGrowth?.(w * h * 4);\n",
  },
  {
    what: "the JPEG decoder's coefficient buffer",
    line: "    component.blockData = new Int16Array(blocksBufferSize);\n",
    // Sized by the JPEG's own header, whatever the image's dictionary says.
    check: "    globalThis.penwiseDecodeGrowth?.(blocksBufferSize * 2);\n",
  },
  // The JBIG2 decoder sizes its page and its regions by the JBIG2 data's own headers, a byte a
  // pixel in regions and a bit a pixel in the page.
  {
    what: "the JBIG2 page buffer",
    line: "    const buffer = new Uint8ClampedArray(rowSize * info.height);\n",
    check: "    globalThis.penwiseDecodeGrowth?.(rowSize * info.height);\n",
  },
  {
    what: "the JBIG2 region size",
    line: "function readRegionSegmentInformation(data, start) {\n",
    after: true,
    check: "  globalThis.penwiseDecodeGrowth?.(readUint32(data, start) * readUint32(data, start + 4));\n",
  },
  {
    what: "the JBIG2 generic bitmap",
    line: "function decodeBitmap(mmr, width, height, templateIndex, prediction, skip, at, decodingContext) {\n",
    after: true,
    check: "  globalThis.penwiseDecodeGrowth?.(width * height);\n",
  },
  {
    what: "the JBIG2 refinement bitmap",
    line: "function decodeRefinement(width, height, templateIndex, referenceBitmap, offsetX, offsetY, prediction, at, decodingContext) {\n",
    after: true,
    check: "  globalThis.penwiseDecodeGrowth?.(width * height);\n",
  },
];

/** The pdf.js worker module's source with the budget asked before each decoded allocation. */
export function withDecodeBudget(source) {
  let patched = source;
  for (const { what, line, check, after } of CHECKS) {
    const found = patched.indexOf(line);
    if (found < 0 || patched.indexOf(line, found + 1) >= 0) {
      throw new Error(`pdf.worker.mjs: ${what} is not found exactly once; check the PDF worker's decode budget`);
    }
    // A check goes before its line, or as the first line of the function the line opens.
    const at = after === true ? found + line.length : found;
    patched = `${patched.slice(0, at)}${check}${patched.slice(at)}`;
  }
  return patched;
}
