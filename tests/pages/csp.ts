// Runs under the shell's Content-Security-Policy header and records what it let through.
const results = {
  ownScript: true,
  eval: "not tried",
  worker: "pending",
  violations: [] as string[],
};
document.addEventListener("securitypolicyviolation", (event) => results.violations.push(event.effectiveDirective));
try {
  (0, eval)("1 + 1");
  results.eval = "ran";
} catch {
  results.eval = "blocked";
}
const worker = new Worker("csp-worker.js", { type: "module" });
worker.onmessage = (event: MessageEvent<string>) => (results.worker = event.data);
worker.onerror = () => (results.worker = "error");
const frame = document.createElement("iframe");
frame.src = "shell-test.html";
document.body.append(frame);
Object.assign(window, { cspResults: results });
