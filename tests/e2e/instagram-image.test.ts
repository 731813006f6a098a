// The Instagram card's save command through the real program's dispatch, with the user's hand in
// the save panel scripted by the test build: a card drawn by Pillow (Debian's python3-pil) is
// written where the user chose, under a JPEG ending, with no ".previous" copy, and read back.
// Then what a writer does: the caption exported through the export choice stays within
// Instagram's limit, and the card drawn in the window with a photo is saved and read back.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { openSession, type Session } from "./driver.ts";
import { Profile } from "./profile.ts";
import { windowCalls } from "./window-calls.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
const out = process.env["PENWISE_E2E_OUT"];
assert.ok(program && out, "PENWISE_E2E_PROGRAM and PENWISE_E2E_OUT must be set (ctest sets them)");
mkdirSync(out, { recursive: true });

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

const { script, chooseExport } = windowCalls(() => driver);

const message = () => script<string>('return document.getElementById("message-text").textContent');
const cardStatus = () => script<string>('return document.querySelector(".instagram-card-status").textContent');

/** Chooses an export; with a location, the save panel's answer is scripted to it. */
async function choose(format: string, location?: string): Promise<void> {
  if (location !== undefined) await command("e2e_choose", { location });
  await chooseExport(format);
}

function pillow(code: string, ...args: string[]): string {
  return execFileSync("/usr/bin/python3", ["-c", `import sys; from PIL import Image\n${code}`, ...args], { encoding: "utf8" }).trim();
}

test("a long note opened from a text file: its caption stays within 2,200 code points, and its card is saved with a photo", async () => {
  const words = Array.from({ length: 450 }, (_, i) => `sözcük${i}`).join(" ");
  const note = join(files, "Uzun not 😀.txt");
  writeFileSync(note, `${words}\n`);
  const count = () => script<string>('return document.getElementById("document-count").textContent');
  const before = Number(await count());
  await command("e2e_choose", { location: note });
  await script('document.getElementById("open-document").click()');
  await driver.wait(async () => Number(await count()) === before + 1, 10_000);

  const caption = join(files, "Uzun not - Instagram.txt");
  await choose("instagram", caption);
  await driver.wait(async () => (await message()) === "Uzun not - Instagram.txt dosyası kaydedildi.", 10_000);
  const text = readFileSync(caption, "utf8");
  assert.ok([...text].length <= 2_200, `${[...text].length} code points`);
  assert.ok(text.startsWith(`Uzun not 😀\n\nsözcük0 sözcük1 `), text.slice(0, 80));
  assert.match(text, /sözcük\d+\n\nMorvane ile düzenlendi$/);

  await choose("instagram-image");
  await driver.wait(async () => (await script<boolean>('return document.querySelector(".instagram-card-dialog").open')) === true, 10_000);
  assert.equal(await script<string>('return document.getElementById("instagram-card-title").value'), "Uzun not 😀");
  assert.equal(await script<string>('return document.querySelector(".instagram-card-hint").textContent'), "Görsele belgeden kısa bir bölüm alındı.");

  const choosePhoto = (width: number, height: number) =>
    script(
      `const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], "foto.png", { type: "image/png" }));
      const input = document.getElementById("instagram-card-photo");
      input.files = transfer.files;
      input.dispatchEvent(new Event("change"));`,
      pillow(
        "import io, base64; b = io.BytesIO(); Image.new('RGB', (int(sys.argv[1]), int(sys.argv[2])), '#c03020').save(b, 'PNG'); print(base64.b64encode(b.getvalue()).decode())",
        String(width),
        String(height),
      ),
    );
  await choosePhoto(6000, 5000);
  await driver.wait(async () => (await cardStatus()) === "Fotoğraf en fazla 24 megapiksel olabilir. Daha küçük bir kopya seç.", 10_000);
  await choosePhoto(1600, 900);
  const save = () => script<boolean>('return document.querySelector(".instagram-card-dialog .primary-button").disabled');
  await driver.wait(async () => (await cardStatus()) === "" && !(await save()), 10_000);
  writeFileSync(join(out!, "instagram-card.png"), Buffer.from(await driver.takeScreenshot(), "base64"));

  const target = join(files, "Kart seçimi");
  await command("e2e_choose", { location: target });
  await script('document.querySelector(".instagram-card-dialog .primary-button").click()');
  await driver.wait(async () => (await cardStatus()) === "Instagram görseli kaydedildi.", 15_000);
  const written = `${target}.jpg`;
  assert.equal(pillowReads(written), "JPEG 1080 1350");
  // The photo covers the top of the card; the paper shows under the credit.
  const [top, bottom] = pillow("i = Image.open(sys.argv[1]).convert('RGB'); print(i.getpixel((540, 100)), i.getpixel((540, 1340)), sep='|')", written).split("|");
  const rgb = (value: string) => value.replace(/[() ]/g, "").split(",").map(Number);
  const near = (value: number[], expected: number[]) => value.every((channel, i) => Math.abs(channel - expected[i]!) <= 8);
  assert.ok(near(rgb(top!), [0xc0, 0x30, 0x20]), top);
  assert.ok(near(rgb(bottom!), [0xf6, 0xf2, 0xe8]), bottom);
  await script('document.querySelector(".instagram-card-dialog button[aria-label]").click()');
  assert.equal(await script<boolean>('return document.querySelector(".instagram-card-dialog").open'), false);
});
