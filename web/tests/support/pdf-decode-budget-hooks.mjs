// Module hooks that load pdf.js's worker module with the decode budget patched in, as the page
// build bundles it, so the extraction tests run what the PDF worker runs.
import { PDF_WORKER_MODULE, withDecodeBudget } from "../../pdf-worker-patch.mjs";

export async function load(url, context, nextLoad) {
  const loaded = await nextLoad(url, context);
  if (!PDF_WORKER_MODULE.test(url)) return loaded;
  const source = typeof loaded.source === "string" ? loaded.source : new TextDecoder().decode(loaded.source);
  return { ...loaded, source: withDecodeBudget(source) };
}
