// pdf.js ships no types for its worker-side module; the PDF worker uses only its handler.
declare module "pdfjs-dist/legacy/build/pdf.worker.mjs" {
  export const WorkerMessageHandler: { setup(handler: unknown, port: unknown): unknown };
}
