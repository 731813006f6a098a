// Reading the program's "workspace.json" the way the crash rounds and benchmarks need it: the back
// end's own verdict on a text (the test tool workspace_verdict) and the operations and text of a
// document.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";

export interface StoredOp {
  insert: unknown;
  attributes?: Record<string, unknown>;
}

export interface StoredWorkspace {
  activeId: string;
  documents: Array<{ id: string; title: string; delta: { ops: StoredOp[] } }>;
}

/** "ok" when the back end's workspace check passes `text`, else its sentence. */
export function backendVerdict(text: string): string {
  const tool = process.env["PENWISE_WORKSPACE_VERDICT"];
  assert.ok(tool, "PENWISE_WORKSPACE_VERDICT must be set (ctest sets it)");
  const answer = spawnSync(tool, { input: Buffer.concat([Buffer.from(text, "utf8"), Buffer.from([0])]), encoding: "utf8" });
  assert.equal(answer.status, 0, answer.stderr);
  return answer.stdout.trimEnd();
}

/** The operations of the active document. */
export function activeOps(json: string): StoredOp[] {
  const workspace = JSON.parse(json) as StoredWorkspace;
  const active = workspace.documents.find((document) => document.id === workspace.activeId);
  assert.ok(active, "the workspace has no active document");
  return active.delta.ops;
}

/** The text of `ops`: their inserts joined. */
export function opsText(ops: readonly StoredOp[]): string {
  return ops.map((op) => (typeof op.insert === "string" ? op.insert : "")).join("");
}

/** The text of the active document. */
export function activeText(json: string): string {
  return opsText(activeOps(json));
}
