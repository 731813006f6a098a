import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  ABORTED,
  BUSY,
  CLOSED,
  EXPORT_FAILED,
  IMPORT_FAILED,
  TIMEOUT,
  createDocxExporter,
  type ConversionWorker,
} from "../../src/desktop/docx-export.ts";
import { emptyAttribution } from "../../src/model/attribution/index.ts";
import { attributionRecord, validDocument } from "../support/document-fixtures.ts";

type Listener = (event: Event) => void;

/** A worker that records what it is sent and answers only when the test says so. */
class FakeWorker implements ConversionWorker {
  posted: Record<string, unknown>[] = [];
  terminated = false;
  private readonly listeners = new Map<string, Set<Listener>>();

  postMessage(message: unknown): void {
    this.posted.push(message as Record<string, unknown>);
  }
  addEventListener(type: string, listener: Listener): void {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)!.add(listener);
  }
  removeEventListener(type: string, listener: Listener): void {
    this.listeners.get(type)?.delete(listener);
  }
  terminate(): void {
    this.terminated = true;
  }
  reply(data: unknown): void {
    for (const listener of [...(this.listeners.get("message") ?? [])]) listener({ data } as MessageEvent);
  }
  fail(): void {
    for (const listener of [...(this.listeners.get("error") ?? [])]) listener({} as Event);
  }
  get ticket(): number {
    return this.posted[0]!["ticket"] as number;
  }
}

const DOCX = new Uint8Array([0x50, 0x4b, 3, 4, ...new Array(30).fill(0)]);

function client(timeoutMs = 15_000) {
  const workers: FakeWorker[] = [];
  const exporter = createDocxExporter({
    timeoutMs,
    createWorker: (kind) => {
      assert.equal(kind, "docx");
      const worker = new FakeWorker();
      workers.push(worker);
      return worker;
    },
  });
  return { exporter, workers };
}

const rejectsWith = (promise: Promise<unknown>, sentence: string, name = "Error") =>
  assert.rejects(promise, (error: unknown) => error instanceof Error && error.message === sentence && error.name === name);

describe("the conversion client", () => {
  test("one job at a time, a fresh worker per job, answered by its own ticket only", async () => {
    const { exporter, workers } = client();
    const document = validDocument();
    const first = exporter.exportDocx(document, { preset: "apa7" });
    await rejectsWith(exporter.exportDocx(document), BUSY);
    assert.equal(workers.length, 1);
    assert.deepEqual(workers[0]!.posted, [{ ticket: 1, operation: "export", document, preset: "apa7" }]);
    workers[0]!.reply({ ticket: 99, ok: true, result: { bytes: DOCX, warnings: [] } });
    workers[0]!.reply("noise");
    const bytes = DOCX.slice();
    workers[0]!.reply({ ticket: 1, ok: true, result: { bytes, warnings: ["Uyarı"] } });
    const result = await first;
    assert.deepEqual(result, { bytes: DOCX, warnings: ["Uyarı"] });
    assert.notEqual(result.bytes, bytes);
    assert.ok(workers[0]!.terminated);

    const second = exporter.exportDocx(document);
    assert.equal(workers.length, 2);
    assert.equal(workers[1]!.ticket, 2);
    workers[1]!.reply({ ticket: 2, ok: true, result: { bytes: DOCX, warnings: [] } });
    await second;
  });

  test("refused replies, worker errors and bad requests fail with the export sentence", async () => {
    const replies: unknown[] = [
      { ok: false, code: "conversion_failed" },
      { ok: true, result: { bytes: new Uint8Array(21).fill(0x50), warnings: [] } },
      { ok: true, result: { bytes: Array.from(DOCX), warnings: [] } },
      { ok: true, result: { bytes: DOCX, warnings: ["a\u0007"] } },
      { ok: true, result: { bytes: DOCX, warnings: new Array(33).fill("a") } },
      { ok: true },
    ];
    const { exporter, workers } = client();
    for (const reply of replies) {
      const job = exporter.exportDocx(validDocument());
      const worker = workers.at(-1)!;
      worker.reply({ ticket: worker.ticket, ...(reply as object) });
      await rejectsWith(job, EXPORT_FAILED);
      assert.ok(worker.terminated);
    }
    const failing = exporter.exportDocx(validDocument());
    workers.at(-1)!.fail();
    await rejectsWith(failing, EXPORT_FAILED);
    const count = workers.length;
    await rejectsWith(exporter.exportDocx(validDocument(), { preset: "instagram" }), EXPORT_FAILED);
    await rejectsWith(exporter.exportDocx({ ...validDocument(), id: "" }), EXPORT_FAILED);
    assert.equal(workers.length, count);
    assert.throws(() => createDocxExporter({ timeoutMs: 15_001 }), { message: EXPORT_FAILED });
  });

  test("a worker that never answers ends at the client's deadline and is terminated", async () => {
    const { exporter, workers } = client(5);
    await rejectsWith(exporter.exportDocx(validDocument()), TIMEOUT);
    assert.ok(workers[0]!.terminated);
  });

  test("cancel, an aborted signal and dispose end the job as aborted; a late reply is dropped", async () => {
    const { exporter, workers } = client();
    const job = exporter.exportDocx(validDocument());
    exporter.cancel();
    await rejectsWith(job, ABORTED, "AbortError");
    workers[0]!.reply({ ticket: 1, ok: true, result: { bytes: DOCX, warnings: [] } });

    const controller = new AbortController();
    const signalled = exporter.exportDocx(validDocument(), { signal: controller.signal });
    controller.abort();
    await rejectsWith(signalled, ABORTED, "AbortError");
    await rejectsWith(exporter.exportDocx(validDocument(), { signal: controller.signal }), ABORTED, "AbortError");

    const running = exporter.exportDocx(validDocument());
    exporter.dispose();
    await rejectsWith(running, ABORTED, "AbortError");
    await rejectsWith(exporter.exportDocx(validDocument()), CLOSED);
    assert.ok(workers.every((worker) => worker.terminated));
  });
});

describe("the import path of the conversion client", () => {
  test("sends a copy of the bytes and the name, and checks the document it gets back", async () => {
    const { exporter, workers } = client();
    const bytes = DOCX.slice();
    const job = exporter.importDocx(bytes, "Rapor.DOCX");
    const posted = workers[0]!.posted[0]!;
    assert.deepEqual(posted, { ticket: 1, operation: "import", bytes: DOCX, name: "Rapor.DOCX" });
    assert.notEqual(posted["bytes"], bytes);
    const document = validDocument({ origin: "imported", attribution: emptyAttribution() });
    workers[0]!.reply({ ticket: 1, ok: true, result: { document, warnings: ["Uyarı."] } });
    assert.deepEqual(await job, { document, warnings: ["Uyarı."] });
    assert.ok(workers[0]!.terminated);
  });

  test("refuses bad requests before any worker and bad results with the import sentence", async () => {
    const { exporter, workers } = client();
    const names = ["a.doc", "a/b.docx", "a\\b.docx", "a\u007f.docx", `${"a".repeat(251)}.docx`, ""];
    for (const name of names) await rejectsWith(exporter.importDocx(DOCX, name), IMPORT_FAILED);
    for (const bytes of [DOCX.subarray(0, 21), new Uint8Array(40)]) await rejectsWith(exporter.importDocx(bytes, "a.docx"), IMPORT_FAILED);
    assert.equal(workers.length, 0);
    const results: unknown[] = [
      { document: validDocument({ attribution: attributionRecord() }), warnings: [] },
      { document: validDocument(), warnings: [] },
      { document: { ...validDocument({ attribution: emptyAttribution() }), title: "x".repeat(201) }, warnings: [] },
      { document: validDocument({ attribution: emptyAttribution() }), warnings: [7] },
      { document: validDocument({ attribution: emptyAttribution() }) },
    ];
    for (const result of results) {
      const job = exporter.importDocx(DOCX, "a.docx");
      const worker = workers.at(-1)!;
      worker.reply({ ticket: worker.ticket, ok: true, result });
      await rejectsWith(job, IMPORT_FAILED);
    }
    const refused = exporter.importDocx(DOCX, "a.docx");
    workers.at(-1)!.reply({ ticket: workers.at(-1)!.ticket, ok: false, code: "conversion_failed" });
    await rejectsWith(refused, IMPORT_FAILED);
  });

  test("cancelling during an import rejects as aborted and drops the late reply", async () => {
    const { exporter, workers } = client();
    const job = exporter.importDocx(DOCX, "a.docx");
    exporter.cancel();
    await rejectsWith(job, ABORTED, "AbortError");
    workers[0]!.reply({ ticket: 1, ok: true, result: { document: validDocument({ attribution: emptyAttribution() }), warnings: [] } });
    assert.ok(workers[0]!.terminated);
  });
});
