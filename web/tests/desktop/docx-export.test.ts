import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  ABORTED,
  BUSY,
  CLOSED,
  EXPORT_FAILED,
  PDF_IMPORT_FAILED,
  IMPORT_FAILED,
  MAX_TIMEOUT_MS,
  TIMEOUT,
  createDocxExporter,
  type ConversionWorker,
} from "../../src/desktop/docx-export.ts";
import { DOCX_EXPORT_REFUSALS, DOCX_IMPORT_REFUSALS } from "../../src/model/docx-archive.ts";
import { PDF_IMPORT_SENTENCES, PdfImportError } from "../../src/model/pdf-import.ts";
import { emptyAttribution } from "../../src/model/attribution/index.ts";
import { attributionRecord, validDocument } from "../support/document-fixtures.ts";

type Listener = (event: Event) => void;

/** A worker that records what it is sent and answers only when the test says so. */
class FakeWorker implements ConversionWorker {
  posted: Record<string, unknown>[] = [];
  transferred: Transferable[][] = [];
  terminated = false;
  private readonly listeners = new Map<string, Set<Listener>>();

  postMessage(message: unknown, transfer: Transferable[]): void {
    this.posted.push(message as Record<string, unknown>);
    this.transferred.push(transfer);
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

function client(timeoutMs = MAX_TIMEOUT_MS) {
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
    for (const sentence of ["DOCX oluşturulamadı: iç ayrıntı", 7]) {
      const job = exporter.exportDocx(validDocument());
      workers.at(-1)!.reply({ ticket: workers.at(-1)!.ticket, ok: false, code: "conversion_failed", sentence });
      await rejectsWith(job, EXPORT_FAILED);
    }
    const count = workers.length;
    await rejectsWith(exporter.exportDocx(validDocument(), { preset: "instagram" }), EXPORT_FAILED);
    await rejectsWith(exporter.exportDocx({ ...validDocument(), id: "" }), EXPORT_FAILED);
    assert.equal(workers.length, count);
    assert.throws(() => createDocxExporter({ timeoutMs: MAX_TIMEOUT_MS + 1 }), { message: EXPORT_FAILED });
  });

  test("an export refusal that tells the user what to change comes through word for word", async () => {
    const { exporter, workers } = client();
    for (const sentence of DOCX_EXPORT_REFUSALS) {
      const job = exporter.exportDocx(validDocument());
      workers.at(-1)!.reply({ ticket: workers.at(-1)!.ticket, ok: false, code: "conversion_failed", sentence });
      await rejectsWith(job, sentence);
    }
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

describe("the conversion client's PDF import", () => {
  const PDF = new TextEncoder().encode("%PDF-1.7\n");
  const TEXT = { text: "Bir\n\nİki", pageCount: 2, emptyPageCount: 0, warnings: ["Yalnız metin."] };

  function pdfClient() {
    const workers: FakeWorker[] = [];
    const kinds: string[] = [];
    const exporter = createDocxExporter({
      createWorker: (kind) => {
        kinds.push(kind);
        const worker = new FakeWorker();
        workers.push(worker);
        return worker;
      },
    });
    return { exporter, workers, kinds };
  }

  test("the PDF worker gets a copy of the bytes with its buffer transferred, and its text comes back", async () => {
    const { exporter, workers, kinds } = pdfClient();
    const job = exporter.importPdf(PDF);
    const worker = workers[0]!;
    assert.deepEqual(kinds, ["pdf"]);
    const request = worker.posted[0]!;
    assert.deepEqual(Object.keys(request), ["ticket", "operation", "bytes"]);
    assert.equal(request["operation"], "pdf-import");
    assert.deepEqual(request["bytes"], PDF);
    assert.notEqual(request["bytes"], PDF);
    assert.deepEqual(worker.transferred, [[(request["bytes"] as Uint8Array).buffer]]);
    worker.reply({ ticket: worker.ticket, ok: true, result: { ...TEXT, extra: 1 } });
    assert.deepEqual(await job, TEXT);
    assert.ok(worker.terminated);
  });

  test("a refusal with one of the import's codes is that PdfImportError; anything else the PDF sentence", async () => {
    const { exporter, workers } = pdfClient();
    for (const code of Object.keys(PDF_IMPORT_SENTENCES) as (keyof typeof PDF_IMPORT_SENTENCES)[]) {
      const job = exporter.importPdf(PDF);
      const worker = workers.at(-1)!;
      worker.reply({ ticket: worker.ticket, ok: false, code });
      await assert.rejects(job, (error: unknown) =>
        error instanceof PdfImportError && error.code === code && error.message === PDF_IMPORT_SENTENCES[code] && error.name === "PdfImportError");
    }
    const results: unknown[] = [
      { ok: false, code: "conversion_failed" },
      { ok: false, code: "toString" },
      { ok: true },
      { ok: true, result: { ...TEXT, text: " \n\t " } },
      { ok: true, result: { ...TEXT, text: "a".repeat(2_000_001) } },
      { ok: true, result: { ...TEXT, text: "yarım \uD83D" } },
      { ok: true, result: { ...TEXT, pageCount: 0 } },
      { ok: true, result: { ...TEXT, pageCount: 101 } },
      { ok: true, result: { ...TEXT, pageCount: 1.5 } },
      { ok: true, result: { ...TEXT, emptyPageCount: 2 } },
      { ok: true, result: { ...TEXT, emptyPageCount: -1 } },
      { ok: true, result: { ...TEXT, warnings: ["a\u0000"] } },
    ];
    for (const reply of results) {
      const job = exporter.importPdf(PDF);
      const worker = workers.at(-1)!;
      worker.reply({ ticket: worker.ticket, ...(reply as object) });
      await rejectsWith(job, PDF_IMPORT_FAILED);
    }
    const failing = exporter.importPdf(PDF);
    workers.at(-1)!.fail();
    await rejectsWith(failing, PDF_IMPORT_FAILED);
  });

  test("bytes the worker is never given: none, or over 8,000,000", async () => {
    const { exporter, workers } = pdfClient();
    await assert.rejects(exporter.importPdf(new Uint8Array(0)), (error: unknown) => error instanceof PdfImportError && error.code === "invalid_pdf");
    await assert.rejects(exporter.importPdf([1] as never), (error: unknown) => error instanceof PdfImportError && error.code === "invalid_pdf");
    await assert.rejects(exporter.importPdf(new Uint8Array(8_000_001)), (error: unknown) => error instanceof PdfImportError && error.code === "limit_exceeded");
    assert.equal(workers.length, 0);
  });

  test("a refusal that arrives after a cancel is dropped: the job ends as aborted", async () => {
    const { exporter, workers } = pdfClient();
    const job = exporter.importPdf(PDF);
    exporter.cancel();
    workers[0]!.reply({ ticket: 1, ok: false, code: "password_required" });
    await rejectsWith(job, ABORTED, "AbortError");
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

  test("an import refused for one of its limits fails with that limit's sentence; another job's refusal is the import sentence", async () => {
    const { exporter, workers } = client();
    const cases: [string, string][] = [
      ...[...DOCX_IMPORT_REFUSALS].map((sentence): [string, string] => [sentence, sentence]),
      ...[...DOCX_EXPORT_REFUSALS].filter((sentence) => !DOCX_IMPORT_REFUSALS.has(sentence)).map((sentence): [string, string] => [sentence, IMPORT_FAILED]),
    ];
    for (const [sentence, expected] of cases) {
      const job = exporter.importDocx(DOCX, "a.docx");
      workers.at(-1)!.reply({ ticket: workers.at(-1)!.ticket, ok: false, code: "conversion_failed", sentence });
      await rejectsWith(job, expected);
    }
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
