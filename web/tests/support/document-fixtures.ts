// Records for the document, workspace and bridge tests: a valid document to vary field by field,
// contributions of both kinds, news sources and workspaces.
import type { Document, Workspace } from "../../src/model/document-codec.ts";

type Loose = Record<string, unknown>;

export function documentRecord(extra: Loose = {}): Loose {
  return {
    id: "doc-1",
    title: "Deneme",
    delta: { ops: [{ insert: "Merhaba dünya\n" }] },
    createdAt: "2025-03-01T10:00:00.000Z",
    updatedAt: "2025-03-02T10:00:00.000Z",
    ...extra,
  };
}

export function generatedContribution(extra: Loose = {}): Loose {
  return {
    id: "c1",
    model: "gpt-test",
    provider: "openai",
    createdAt: "2025-03-01T10:00:00Z",
    text: "Merhaba",
    request: {
      requestId: "r1",
      connectionId: "k1",
      mode: "direct",
      modelId: "gpt-test",
      operation: "rewrite",
      instruction: "",
      text: "kaynak",
    },
    ...extra,
  };
}

export function declaredContribution(extra: Loose = {}): Loose {
  return {
    id: "d1",
    kind: "declared",
    model: "user declared:Claude",
    createdAt: "2025-03-01T10:00:00Z",
    text: "dünya",
    modelAlias: "Claude",
    ...extra,
  };
}

export function attributionRecord(extra: Loose = {}): Loose {
  return {
    version: 1,
    contributions: [generatedContribution()],
    tokens: [{ id: "t1", contributionId: "c1", original: "Merhaba", start: 0, end: 7 }],
    presentation: "color",
    disclosure: true,
    ...extra,
  };
}

export function newsSource(extra: Loose = {}): Loose {
  return {
    id: "n-1",
    title: "Yağmur uyarısı",
    sourceName: "Heraldo",
    sourceUrl: "https://haber.example/yagmur",
    publishedAt: "2025-03-01T08:30:00+03:00",
    ...extra,
  };
}

export function workspaceOf(documents: Loose[], activeId = String(documents[0]?.["id"] ?? "")): Loose {
  return { version: 1, activeId, documents };
}

export function validDocument(extra: Loose = {}): Document {
  return documentRecord(extra) as unknown as Document;
}

export function validWorkspace(documents: Loose[] = [documentRecord()]): Workspace {
  return workspaceOf(documents) as unknown as Workspace;
}

/** Counts JSON values as the back end does: the root, every array element and member value. */
export function countValues(value: unknown): number {
  let count = 1;
  const pending: unknown[] = [value];
  while (pending.length > 0) {
    const next = pending.pop();
    if (typeof next !== "object" || next === null) continue;
    for (const child of Array.isArray(next) ? next : Object.values(next)) {
      count += 1;
      pending.push(child);
    }
  }
  return count;
}

/**
 * A workspace of exactly `values` JSON values (at least 23): documents of one-letter inserts, each
 * carrying a "bold" attribute, and one document that takes up the remainder.
 */
export function workspaceWithValues(values: number): Loose {
  const perOp = 4; // the operation, its insert, its attributes and one attribute
  const perDocument = 7; // the document, five fields, and "ops"
  const documents: Loose[] = [];
  let remaining = values - 4; // the root and its three members
  let index = 0;
  while (remaining > 0) {
    const id = `doc-${index}`;
    remaining -= perDocument;
    const ops: Loose[] = [];
    while (remaining >= perOp && ops.length < 50_000) {
      ops.push({ insert: "a", attributes: { bold: true } });
      remaining -= perOp;
    }
    // 1 to 3 values left over: as many extra attributes on the last operation.
    if (remaining > 0 && remaining < perOp && ops.length > 0) {
      const attributes = ops[ops.length - 1]!["attributes"] as Loose;
      for (const name of ["italic", "underline", "strike"].slice(0, remaining)) attributes[name] = true;
      remaining = 0;
    }
    documents.push(documentRecord({ id, delta: { ops } }));
    index += 1;
  }
  return workspaceOf(documents);
}
