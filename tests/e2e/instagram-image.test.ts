// The Instagram card's save command through the real program's dispatch, with the user's hand in
// the save panel scripted by the test build: a card drawn by Pillow (Debian's python3-pil) is
// written where the user chose, under a JPEG ending, with no ".previous" copy, and read back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { openSession, type Session } from "./driver.ts";
import { Profile } from "./profile.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const profile = new Profile("instagram-image");
const files = mkdtempSync(join(tmpdir(), "penwise-instagram-files-"));

let session: Session | undefined;
let driver: WebDriver;

type Reply = { kind: "value"; value: unknown } | { kind: "error"; error: string };

function pillowJpeg(width: number, height: number): Buffer {
  const path = join(files, `drawn-${width}x${height}.jpg`);
  execFileSync("/usr/bin/python3", [
    "-c",
    "import sys; from PIL import Image; Image.new('RGB', (int(sys.argv[1]), int(sys.argv[2])), '#f6f2e8').save(sys.argv[3], 'JPEG', quality=92)",
    String(width),
    String(height),
    path,
  ]);
  return readFileSync(path);
}

function pillowReads(path: string): string {
  return execFileSync("/usr/bin/python3", ["-c", "import sys; from PIL import Image; i = Image.open(sys.argv[1]); print(i.format, i.size[0], i.size[1])", path], {
    encoding: "utf8",
  }).trim();
}

before(async () => {
  mkdirSync(profile.directory, { recursive: true, mode: 0o700 });
  session = await openSession(program!, profile.env);
  driver = session.driver;
  await driver.wait(async () => (await driver.executeScript('return !document.body.classList.contains("is-loading")')) === true, 60_000);
});

after(async () => {
  await session?.close();
  rmSync(profile.root, { recursive: true, force: true, maxRetries: 5 });
  rmSync(files, { recursive: true, force: true, maxRetries: 5 });
});

async function command(name: string, args: Record<string, unknown> = {}): Promise<Reply> {
  const reply = await driver.executeAsyncScript(
    `const done = arguments[arguments.length - 1];
     window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] })).then(done, done);`,
    name,
    args,
  );
  return JSON.parse(String(reply)) as Reply;
}

/** Saves through the panel, whose answer is scripted only when the request is to reach it. */
async function save(bytes: Buffer, suggestedName: string, location?: string): Promise<Reply> {
  if (location !== undefined) await command("e2e_choose", { location });
  return command("save_instagram_image", { bytes: bytes.toString("base64"), suggestedName });
}

test("a card is written where the user chose, read back as a 1080 × 1350 JPEG, with no previous copy", async () => {
  const card = pillowJpeg(1080, 1350);
  const first = await save(card, " ..Gezi notları ", join(files, "Kart"));
  assert.deepEqual(first, { kind: "value", value: { canceled: false, path: join(files, "Kart.jpg") } });
  assert.deepEqual(readFileSync(join(files, "Kart.jpg")), card);
  assert.equal(pillowReads(join(files, "Kart.jpg")), "JPEG 1080 1350");

  writeFileSync(join(files, "Eski.jpeg"), "eski");
  const again = await save(card, "Kart", join(files, "Eski.jpeg"));
  assert.deepEqual(again, { kind: "value", value: { canceled: false, path: join(files, "Eski.jpeg") } });
  assert.equal(pillowReads(join(files, "Eski.jpeg")), "JPEG 1080 1350");
  assert.equal(existsSync(join(files, "Eski.jpeg.previous")), false);
});

test("a card of another size, a PNG target and an overlong name are refused and nothing is written", async () => {
  const card = pillowJpeg(1080, 1350);
  const cases: [Buffer, string, string | undefined, string][] = [
    [pillowJpeg(1350, 1080), "Kart", undefined, "Instagram görseli 1080 × 1350 boyutunda ve en fazla 8 MB JPEG olmalı."],
    [card, "ş".repeat(201), undefined, "Instagram görselinin dosya adı geçersiz."],
    [card, "Kart", join(files, "Kart.png"), "Instagram görseli için JPEG uzantısı seç."],
  ];
  for (const [bytes, name, target, sentence] of cases) {
    const reply = await save(bytes, name, target);
    assert.ok(reply.kind === "error" && reply.error === sentence, `${sentence}: ${JSON.stringify(reply)}`);
  }
  assert.equal(existsSync(join(files, "Kart.png")), false);
});
