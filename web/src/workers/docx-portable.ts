// The DOCX worker's export and import entries and the bounded inflater its archive reads go through.
import { Inflate as StreamInflate } from "fflate";
import { utf8ByteLength, validateDocument } from "../model/document-codec.ts";
import {
  DOCX_BUDGET_MS,
  DOCX_EXPORT_REFUSALS,
  DOCX_IMPORT_REFUSALS,
  DOCX_INPUT_TOO_LARGE,
  DOCX_MAX_FILE_BYTES,
  DOCX_OUTPUT_TOO_LARGE,
  checkDeadline,
  readDocxArchiveWithInflater,
} from "../model/docx-archive.ts";
import { projectDocx, type ProjectedDocx } from "../model/docx-import-model.ts";
import { buildDocxModel } from "../model/docx-model.ts";

export const IMPORTED_TOO_LARGE = "DOCX metni sekiz MB sınırını aşıyor.";
export const INFLATED_TOO_LARGE = "DOCX gerçek açılmış boyut sınırını aşıyor.";

const SLICE = 1_024;

/** Raw-deflate data inflated in 1 KiB slices, refused as soon as the output passes `maxBytes`. */
export function inflateBounded(compressed: Uint8Array, maxBytes: number, deadline: number): Uint8Array {
  const chunks: Uint8Array[] = [];
  let size = 0;
  const inflater = new StreamInflate((chunk) => {
    checkDeadline(deadline);
    size += chunk.length;
    if (size > maxBytes) throw new Error(INFLATED_TOO_LARGE);
    chunks.push(chunk);
  });
  if (compressed.length === 0) inflater.push(compressed, true);
  for (let at = 0; at < compressed.length; at += SLICE) {
    inflater.push(compressed.subarray(at, at + SLICE), at + SLICE >= compressed.length);
  }
  const out = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    out.set(chunk, at);
    at += chunk.length;
  }
  return out;
}

export interface ExportResult {
  bytes: Uint8Array;
  warnings: string[];
}

/** The DOCX of a document, read back by the strict archive reader before it is answered. */
export async function exportDocxPortable(value: unknown, preset?: string, now: () => number = Date.now, budgetMs = DOCX_BUDGET_MS): Promise<ExportResult> {
  const deadline = now() + budgetMs;
  const document = validateDocument(value);
  if (utf8ByteLength(JSON.stringify(document)) > DOCX_MAX_FILE_BYTES) throw new Error(DOCX_INPUT_TOO_LARGE);
  const { pack, warnings } = buildDocxModel(document, deadline, preset);
  checkDeadline(deadline);
  const bytes = await pack();
  if (bytes.length > DOCX_MAX_FILE_BYTES) throw new Error(DOCX_OUTPUT_TOO_LARGE);
  checkDeadline(deadline);
  readDocxArchiveWithInflater(bytes, inflateBounded, deadline);
  return { bytes, warnings };
}

/** A new document from a Word file's bytes, with a fresh id and the current time. */
export function importDocxPortable(bytes: Uint8Array, name: string, now: () => number = Date.now, budgetMs = DOCX_BUDGET_MS): ProjectedDocx {
  const deadline = now() + budgetMs;
  const archive = readDocxArchiveWithInflater(bytes, inflateBounded, deadline);
  const environment = { newId: () => crypto.randomUUID(), now: () => new Date(now()).toISOString() };
  const result = projectDocx(archive, name, environment, deadline);
  if (utf8ByteLength(JSON.stringify(result.document)) > DOCX_MAX_FILE_BYTES) throw new Error(IMPORTED_TOO_LARGE);
  checkDeadline(deadline);
  return result;
}

/** A failed job's reply fields: the failure code, with the sentence of a refusal that tells the user what to change. */
export function conversionRefusal(operation: unknown, error: unknown): { code: "conversion_failed"; sentence?: string } {
  const message = error instanceof Error ? error.message : "";
  const passed = operation === "export" ? DOCX_EXPORT_REFUSALS : operation === "import" ? DOCX_IMPORT_REFUSALS : undefined;
  return passed?.has(message) === true ? { code: "conversion_failed", sentence: message } : { code: "conversion_failed" };
}
