// Module worker for PDF text import; answers every message with a refusal until the importer lands.
self.addEventListener("message", () => {
  self.postMessage({ ok: false });
});
