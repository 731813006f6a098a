// The message bar while a print or PDF export runs: at once the first step, then each step the
// back end reaches, with the seconds it has been working, and the end leaves nothing behind but
// what the command itself shows. While the system's print or save dialog is open the bar shows
// nothing of this, and the clock starts again when the work goes on after it.
import type { PrintStage } from "./desktop-api.ts";
import type { StatusLine } from "./status.ts";

export type OutputKind = "print" | "pdf";

const NAMES: Readonly<Record<OutputKind, string>> = { print: "Yazdırma", pdf: "PDF" };

/** The steps of each kind, in order; the back end's stages move a run from one to the next. */
export const OUTPUT_STEPS: Readonly<Record<OutputKind, readonly string[]>> = Object.freeze({
  print: ["belge sayfalara yerleştiriliyor", "sayfalar çiziliyor"],
  pdf: ["belge sayfalara yerleştiriliyor", "sayfalar çiziliyor", "PDF denetleniyor"],
});

const STAGE_STEPS: Readonly<Partial<Record<PrintStage, number>>> = { pages: 2, check: 3 };

const WHILE_WORKING = "Yazmayı sürdürebilirsin; öteki belge komutları iş bitene dek çalışmaz.";

const TICK_MS = 1_000;
// A page that is not on the screen gets no frame: the work does not wait for one longer than this.
const PAINT_WAIT_MS = 100;

/** Resolves once the page has painted what it shows, or after `PAINT_WAIT_MS`. */
function painted(): Promise<void> {
  return new Promise((resolve) => {
    const fallback = setTimeout(resolve, PAINT_WAIT_MS);
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(fallback);
        resolve();
      }),
    );
  });
}

/** The message of step `step` (from 1) of `kind`, `seconds` whole seconds into the work. */
export function outputProgressMessage(kind: OutputKind, step: number, seconds: number): string {
  const steps = OUTPUT_STEPS[kind];
  return `${NAMES[kind]} hazırlanıyor (adım ${step}/${steps.length}: ${steps[step - 1]}, ${seconds} sn). ${WHILE_WORKING}`;
}

interface Run {
  kind: OutputKind;
  step: number;
  started: number;
  /** The text last shown; none while a dialog is open. */
  shown: string | undefined;
  timer: ReturnType<typeof setInterval>;
}

export class OutputProgress {
  private run: Run | undefined;

  constructor(
    private readonly status: Pick<StatusLine, "showMessage" | "hideMessage" | "isShowing">,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /**
   * Runs `work` with the steps of `kind` in the message bar: the first is on the screen before
   * `work` begins, which may hold the page's thread for a while; the bar is left to what `work`
   * shows at its end. One run at a time.
   */
  async around<T>(kind: OutputKind, work: () => Promise<T>): Promise<T> {
    this.end();
    const run: Run = { kind, step: 1, started: this.now(), shown: undefined, timer: setInterval(() => this.tick(run), TICK_MS) };
    this.run = run;
    this.show(run);
    try {
      await painted();
      return await work();
    } finally {
      if (this.run === run) this.end();
    }
  }

  /** A stage the back end reached for the run under way. */
  stage(stage: PrintStage): void {
    const run = this.run;
    if (run === undefined) return;
    const step = STAGE_STEPS[stage];
    if (step === undefined) {
      this.hide(run);
      return;
    }
    if (step > OUTPUT_STEPS[run.kind].length) return;
    if (run.shown === undefined) run.started = this.now();
    run.step = step;
    this.show(run);
  }

  dispose(): void {
    this.end();
  }

  private end(): void {
    const run = this.run;
    if (run === undefined) return;
    clearInterval(run.timer);
    this.hide(run);
    this.run = undefined;
  }

  private show(run: Run): void {
    run.shown = outputProgressMessage(run.kind, run.step, Math.floor((this.now() - run.started) / TICK_MS));
    this.status.showMessage(run.shown);
  }

  private hide(run: Run): void {
    if (run.shown !== undefined) this.status.hideMessage(run.shown);
    run.shown = undefined;
  }

  // The seconds go on only while the bar still shows the run: a writer who closed it, or a
  // message that took its place, is left alone.
  private tick(run: Run): void {
    if (run.shown !== undefined && this.status.isShowing(run.shown)) this.show(run);
  }
}
