// The system clipboard as another program fills it: xclip owns it and serves a text until it is
// stopped.
import assert from "node:assert/strict";
import { execFileSync, spawn, type ChildProcess } from "node:child_process";

/**
 * Serves `text` on the clipboard, as the one `target` named (such as "text/html") or else as the
 * text targets xclip offers, once a reader gets all of it; stop the owner when done.
 */
export async function serveClipboard(text: string, target?: string): Promise<ChildProcess> {
  const as = target === undefined ? [] : ["-t", target];
  const owner = spawn("xclip", ["-quiet", "-selection", "clipboard", ...as, "-i"], { stdio: ["pipe", "ignore", "ignore"] });
  owner.stdin.end(text);
  const served = () => {
    try {
      return execFileSync("xclip", ["-o", "-selection", "clipboard", ...as], { maxBuffer: 64 << 20, stdio: ["ignore", "pipe", "ignore"] }).length === Buffer.byteLength(text);
    } catch {
      return false;
    }
  };
  for (let tries = 0; !served(); tries += 1) {
    assert.ok(tries < 200, "xclip never served the text");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return owner;
}
