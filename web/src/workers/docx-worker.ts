// Module worker for DOCX conversion; answers every message with a refusal until the converter lands.
self.addEventListener("message", () => {
  self.postMessage({ ok: false });
});
