// Autosave round trip at scale: one keystroke in the editor until the status reads "Bu bilgisayara
// kaydedildi", on a workspace of 100 documents just under 32,000,000 bytes, and where that time
// goes. The program runs as build/bench/round_trip_program (the program's own setup and dispatch,
// its window under WebKitWebDriver, timing around the workspace store). Stamps, all on the wall
// clock in milliseconds:
//   page: the keystroke (a capturing keydown listener), the store's call leaving and its reply
//     arriving (a wrapper around the message handler's postMessage), the status text changing;
//   back end: the call reaching the dispatch, the first and the last file-system call of the store
//     step with the time spent in fsync, read and write, the reply handed back;
//   and, timed on their own after the round on the bytes stored, one back-end validation and one
//   SHA-256 of them (a store hashes and validates the new text beside its file work; the current
//   and ".previous" files hash to texts it validated before).
// The fixture keeps block formats on line ends only, so that the editor opens it for editing.
// Runs: argument 1 (default 7); compare the store step with the floor of workspace_store_bench.
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { By, Key } from "selenium-webdriver";

import { validateWorkspace } from "../web/src/model/document-codec.ts";
import { alive, openSession } from "../tests/e2e/driver.ts";
import { ended, killProgram, Profile } from "../tests/e2e/profile.ts";
import { backendVerdict } from "../tests/e2e/workspace-file.ts";

const root = resolve(import.meta.dirname, "..");
const PROGRAM = join(root, "build/bench/round_trip_program");
process.env["PENWISE_WORKSPACE_VERDICT"] ??= join(root, "build/native/tests/workspace_verdict");
const runs = Number(process.argv[2] ?? 7);
const SAVED = "Bu bilgisayara kaydedildi";

/** The application identifier the build was configured with, from its CMake cache. */
function identifier(): string {
  const cache = readFileSync(join(root, "build/CMakeCache.txt"), "utf8");
  const value = (name: string) => new RegExp(`^${name}:[A-Z]+=(.*)$`, "m").exec(cache)?.[1] ?? "";
  return value("PENWISE_APP_IDENTIFIER_PREFIX") + value("PENWISE_EDITION");
}

const PIECES = [
  "Çalışma günü şöyle başladı: ılık bir rüzgâr, ağır bulutlar ve İstanbul'un uğultusu. ",
  'Öğretmen "değerlendirme" notlarını düzeltti; öğrenciler güldü. ',
  "東京の天気は晴れです。今日は図書館で資料を読みました。",
  "中文文本测试：我们在这里写一些句子，看看效果如何。",
  "한국어 문장도 조금 섞어 봅시다. ",
  "Harika bir haber 🎉👍🏽 ve biraz daha 😀🚀 emoji. ",
  "Yol: C:\\Belgeler\\taslak — «alıntı» ve ‘tırnak’. ",
];
const INLINE = [
  { bold: true },
  { italic: true, color: "#aa3300" },
  { underline: true, background: "#ffee00", size: "large" },
  { link: "https://ornek.example/yazi?id=42" },
  { font: "serif", script: "super" },
];
const BLOCK = [{ header: 2 }, { list: "bullet" }, { align: "justify" }, { indent: 1 }, { blockquote: true }];

/** 100 documents of formatted prose, together just under 32,000,000 bytes of JSON. */
function fixture(): string {
  let seed = 7;
  const pick = (count: number) => {
    seed = (seed * 1_103_515_245 + 12_345) % 2 ** 31;
    return seed % count;
  };
  const text = (bytes: number) => {
    let out = "";
    while (Buffer.byteLength(out) < bytes) out += PIECES[pick(PIECES.length)];
    return out;
  };
  const documents = [];
  const budget = 31_990_000 / 100 - 1_000;
  for (let d = 0; d < 100; d++) {
    const ops: Array<{ insert: string; attributes?: Record<string, unknown> }> = [
      { insert: `Belge ${d} — 東京 😀` },
      { insert: "\n", attributes: { header: 1 } },
    ];
    let size = 400;
    const add = (op: { insert: string; attributes?: Record<string, unknown> }) => {
      ops.push(op);
      size += Buffer.byteLength(JSON.stringify(op)) + 1;
    };
    while (size < budget) {
      add(pick(3) === 0 ? { insert: text(150 + pick(300)), attributes: INLINE[pick(INLINE.length)]! } : { insert: text(150 + pick(300)) });
      if (pick(4) === 0) add({ insert: "\n", attributes: BLOCK[pick(BLOCK.length)]! });
    }
    ops.push({ insert: "\n" });
    documents.push({
      id: `doc-${d}`,
      title: `Belge ${d}`,
      delta: { ops },
      createdAt: "2024-03-01T09:00:00.000Z",
      updatedAt: "2024-03-02T17:30:00.000Z",
      origin: "created",
      language: "tr",
      attribution: { version: 1, contributions: [], tokens: [], presentation: "color", disclosure: true },
    });
  }
  const workspace = JSON.stringify({ version: 1, activeId: "doc-0", documents });
  // The page keeps and stores what its own check rebuilds: store that form from the start.
  return JSON.stringify(validateWorkspace(JSON.parse(workspace)));
}

interface PageStamps {
  /** The longest task of the page's main thread between the keystroke and "saved". */
  longest: number;
  /** The longest delay of the same timer in the idle second after "saved". */
  idle: number;
  keydown: number;
  sent: number;
  answered: number;
  saved: number;
}

interface BackendStamps {
  arrived: number;
  replied: number;
  first_call: number;
  last_call: number;
  fsync_ms: number;
  fsyncs: number;
  read_ms: number;
  write_ms: number;
  other_ms: number;
  bytes: number;
  validation_ms: number;
  sha256_ms: number;
  valid: boolean;
}

const workspace = fixture();
const bytes = Buffer.byteLength(workspace);
assert.ok(bytes <= 32_000_000, `the fixture has ${bytes} bytes`);
assert.equal(backendVerdict(workspace), "ok");

const profile = new Profile("round-trip");
process.env["PENWISE_APP_IDENTIFIER"] = identifier();
mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
writeFileSync(profile.path("workspace.json"), workspace, { mode: 0o600 });

const session = await openSession(PROGRAM, profile.env);
const samples: Array<{ page: PageStamps; backend: BackendStamps }> = [];
let programPid: number | undefined;
try {
  const driver = session.driver;
  await driver.wait(
    async () =>
      (await driver.executeScript(`
        return !document.body.classList.contains("is-loading") && document.querySelector("#editor .ql-editor") !== null &&
          document.getElementById("save-status-text").textContent === ${JSON.stringify(SAVED)};`)) === true,
    120_000,
  );
  programPid = session.browserPid();
  await driver.executeScript(`
    const now = () => performance.timeOrigin + performance.now();
    const stamps = { keydown: 0, sent: 0, answered: 0, saved: 0 };
    window.__roundTrip = stamps;
    document.addEventListener("keydown", () => { stamps.keydown = now(); stamps.sent = stamps.answered = stamps.saved = stamps.longest = stamps.idle = 0; }, true);
    const handler = window.webkit.messageHandlers.penwiseIpc;
    const post = handler.postMessage.bind(handler);
    window.__roundTripPost = post;
    handler.postMessage = (message) => {
      const store = (typeof message === "string" ? message : message[0]).startsWith('{"cmd":"store_workspace"');
      if (store) stamps.sent = now();
      const reply = post(message);
      if (store) reply.then(() => { stamps.answered = now(); });
      return reply;
    };
    const status = document.getElementById("save-status-text");
    new MutationObserver(() => {
      if (status.textContent === ${JSON.stringify(SAVED)} && stamps.keydown && !stamps.saved) stamps.saved = now();
    }).observe(status, { childList: true, characterData: true, subtree: true });
    // A timer due every 5 ms runs late by as long as a task held the main thread: the longest
    // delay from the keystroke until "saved" is the longest task of the store. The longest delay
    // in the second after "saved", with nothing to do, is what a busy machine alone adds.
    stamps.longest = 0;
    let due = performance.now() + 5;
    const tick = () => {
      const at = performance.now();
      if (stamps.keydown && !stamps.saved) stamps.longest = Math.max(stamps.longest, at - due);
      else if (stamps.saved) stamps.idle = Math.max(stamps.idle, at - due);
      due = at + 5;
      setTimeout(tick, 5);
    };
    setTimeout(tick, 5);`);
  const editor = await driver.findElement(By.css("#editor .ql-editor"));
  await editor.click();
  await driver.actions().keyDown(Key.CONTROL).sendKeys(Key.END).keyUp(Key.CONTROL).perform();

  for (let run = 0; run < runs + 1; run++) {
    await driver.actions().sendKeys("a").perform();
    let page: PageStamps | undefined;
    await driver.wait(async () => {
      page = (await driver.executeScript("return window.__roundTrip")) as PageStamps;
      return page.saved > 0 && page.answered > 0;
    }, 60_000);
    const backend = (await driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__roundTripPost(JSON.stringify({ cmd: "bench_store_timings", args: {} })).then((reply) => done(JSON.parse(reply).value));`)) as BackendStamps;
    assert.ok(backend.valid, "the stored workspace does not pass the back end's check");
    // The first store after the start also validates the files read at the start: not counted.
    await sleep(1_000);
    if (run > 0) samples.push({ page: { ...page!, idle: (await driver.executeScript("return window.__roundTrip.idle")) as number }, backend });
  }
} finally {
  const helpers = programPid !== undefined && alive(programPid) ? killProgram(programPid) : [];
  await session.close();
  await ended(helpers);
  profile.remove();
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}
const of = (pick: (sample: { page: PageStamps; backend: BackendStamps }) => number) => median(samples.map(pick));

const total = of((s) => s.page.saved - s.page.keydown);
const parts: Array<[string, number]> = [
  ["page until the call leaves (250 ms delay, copy, page check, JSON, texts staged)", of((s) => s.page.sent - s.page.keydown)],
  ["IPC to the back end (message to text, parse, dispatch)", of((s) => s.backend.arrived - s.page.sent)],
  ["back end before the first file call (pool)", of((s) => s.backend.first_call - s.backend.arrived)],
  ["file work (three reads, two atomic writes), the validation beside it", of((s) => s.backend.last_call - s.backend.first_call)],
  ["back end after the last file call", of((s) => s.backend.replied - s.backend.last_call)],
  ["IPC back to the page", of((s) => s.page.answered - s.backend.replied)],
  ["page after the reply until the status", of((s) => s.page.saved - s.page.answered)],
];
console.log(`autosave round trip, ${(bytes / 1e6).toFixed(2)} MB in 100 documents, median of ${runs} keystrokes`);
console.log(`keystroke to "${SAVED}": ${total.toFixed(0)} ms (${(total - 250).toFixed(0)} ms beyond the autosave delay)`);
// Page and back-end stamps come from two processes: a step of no length can come out a little below 0.
for (const [label, value] of parts) console.log(`  ${label.padEnd(68)} ${String(Math.max(0, Math.round(value))).padStart(5)} ms`);
console.log(
  `longest task of the page's main thread from the keystroke to "saved": median ${of((s) => s.page.longest).toFixed(0)} ms, ` +
    `max ${Math.max(...samples.map((s) => s.page.longest)).toFixed(0)} ms (goal: at most 50); ` +
    `in the idle second after it: median ${of((s) => s.page.idle).toFixed(0)} ms, max ${Math.max(...samples.map((s) => s.page.idle)).toFixed(0)} ms`,
);
const fsync = of((s) => s.backend.fsync_ms);
const validation = of((s) => s.backend.validation_ms);
const hash = of((s) => s.backend.sha256_ms);
const ipc = parts[1]![1] + parts[5]![1];
const beyond = total - 250;
console.log(`  of the file work: fsync ${fsync.toFixed(0)} ms in ${of((s) => s.backend.fsyncs)} calls, read ${of((s) => s.backend.read_ms).toFixed(0)} ms, write ${of((s) => s.backend.write_ms).toFixed(0)} ms`);
console.log(`  one back-end validation of the text ${validation.toFixed(0)} ms, one SHA-256 ${hash.toFixed(0)} ms (timed apart)`);
console.log(
  `shares of the time beyond the delay: IPC ${((100 * ipc) / beyond).toFixed(0)} %, back-end validation ${((100 * validation) / beyond).toFixed(0)} %, ` +
    `fsync ${((100 * fsync) / beyond).toFixed(0)} %`,
);
console.log(`back-end store step ${(parts[2]![1] + parts[3]![1]).toFixed(0)} ms: compare with fixture A of workspace_store_bench (store and floor)`);
