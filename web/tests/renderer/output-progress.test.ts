// The message bar while a print or PDF export runs, on a message bar and a clock of the test's:
// the first step at once, the back end's stages, the seconds, the dialogs, the end.
import assert from "node:assert/strict";
import { afterEach, beforeEach, mock, test } from "node:test";

import { OutputProgress, outputProgressMessage, type OutputKind } from "../../src/renderer/output-progress.ts";
import { deferred } from "../support/deferred.ts";

// A page that gets no frame: the work starts after the wait's own limit.
globalThis.requestAnimationFrame = () => 0;

class Bar {
  text = "";
  open = false;
  showMessage(message: string): void {
    this.text = message;
    this.open = true;
  }
  hideMessage(message: string): void {
    if (this.isShowing(message)) this.open = false;
  }
  isShowing(message: string): boolean {
    return this.open && this.text === message;
  }
  /** What a writer sees: the text, or nothing. */
  get shown(): string | null {
    return this.open ? this.text : null;
  }
}

let bar: Bar;
let clock: number;
let progress: OutputProgress;

beforeEach(() => {
  mock.timers.enable({ apis: ["setInterval", "setTimeout"] });
  bar = new Bar();
  clock = 0;
  progress = new OutputProgress(bar, () => clock);
});

afterEach(() => {
  progress.dispose();
  mock.timers.reset();
});

/** `seconds` pass on the clock and the timers. */
function pass(seconds: number): void {
  for (let n = 0; n < seconds; n++) {
    clock += 1_000;
    mock.timers.tick(1_000);
  }
}

/** A run of `kind` whose work the test ends; its message at once, and the work's start. */
function start(kind: OutputKind) {
  const work = deferred<string>();
  let started = false;
  const running = progress.around(kind, () => {
    started = true;
    return work.promise;
  });
  return { work, running, started: () => started };
}

const message = outputProgressMessage;

test("a PDF export shows its first step at once, then each stage with the seconds since it began", async () => {
  const run = start("pdf");
  assert.equal(bar.shown, message("pdf", 1, 0));
  assert.equal(run.started(), false, "the message is painted before the work holds the page");
  mock.timers.tick(100);
  await Promise.resolve();
  assert.equal(run.started(), true);
  pass(2);
  assert.equal(bar.shown, message("pdf", 1, 2));
  progress.stage("pages");
  assert.equal(bar.shown, message("pdf", 2, 2));
  pass(1);
  progress.stage("check");
  assert.equal(bar.shown, message("pdf", 3, 3));
  progress.stage("choose");
  assert.equal(bar.shown, null, "the save dialog is in front");
  pass(2);
  assert.equal(bar.shown, null);
  bar.showMessage("Rapor.pdf dosyası kaydedildi.");
  run.work.resolve("saved");
  assert.equal(await run.running, "saved");
  assert.equal(bar.shown, "Rapor.pdf dosyası kaydedildi.");
});

test("a print hides its steps while the print dialog is open and counts again from its close; a failure leaves the bar to the error", async () => {
  const run = start("print");
  pass(3);
  progress.stage("dialog");
  assert.equal(bar.shown, null);
  pass(20);
  assert.equal(bar.shown, null);
  progress.stage("pages");
  assert.equal(bar.shown, message("print", 2, 0));
  progress.stage("check");
  assert.equal(bar.shown, message("print", 2, 0), "a print has no third step");
  pass(4);
  assert.equal(bar.shown, message("print", 2, 4));
  run.work.reject(new Error("Yazdırma tamamlanamadı."));
  await assert.rejects(run.running, /Yazdırma tamamlanamadı\./);
  assert.equal(bar.shown, null);
  progress.stage("pages");
  assert.equal(bar.shown, null, "a stage after the end shows nothing");
});

test("a bar the writer closed, or another message, is not taken back by the seconds", () => {
  start("pdf");
  bar.open = false;
  pass(3);
  assert.equal(bar.shown, null);
  progress.stage("pages");
  assert.equal(bar.shown, message("pdf", 2, 3), "a new stage is news");
  bar.showMessage("Biçimli metin panoya kopyalandı.");
  pass(2);
  assert.equal(bar.shown, "Biçimli metin panoya kopyalandı.");
});
