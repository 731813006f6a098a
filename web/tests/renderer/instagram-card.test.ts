// The Instagram card's excerpt, line wrapping and layout, drawn on a context that measures every
// grapheme as half its font size and records what is drawn (jsdom has no canvas), and the card
// dialog on the real page with that context.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../support/page-window.ts";

const window = installPage();
const { InstagramCardPanel, instagramExcerpt, renderCard, wrapText } = await import("../../src/renderer/instagram-card.ts");
type CardContext = import("../../src/renderer/instagram-card.ts").CardContext;

interface Drawn {
  text: string;
  x: number;
  y: number;
  font: string;
  align: string;
  direction: string;
  fill: string;
}

class RecordingContext {
  fillStyle = "";
  font = "10px sans-serif";
  textBaseline = "";
  textAlign = "";
  direction = "";
  imageSmoothingEnabled = false;
  imageSmoothingQuality = "";
  texts: Drawn[] = [];
  rects: [string, number, number, number, number][] = [];
  images: number[][] = [];
  fillRect(x: number, y: number, w: number, h: number) {
    this.rects.push([this.fillStyle, x, y, w, h]);
  }
  fillText(text: string, x: number, y: number) {
    this.texts.push({ text, x, y, font: this.font, align: this.textAlign, direction: this.direction, fill: this.fillStyle });
  }
  measureText(text: string) {
    const size = Number(/(\d+)px/.exec(this.font)![1]);
    return { width: [...new Intl.Segmenter().segment(text)].length * size * 0.5 };
  }
  drawImage(_image: unknown, ...numbers: number[]) {
    this.images.push(numbers);
  }
  get context(): CardContext {
    return this as unknown as CardContext;
  }
}

const DOES_NOT_FIT = "Metin karta sığmıyor. Başlığı veya görsel metnini kısalt.";
const throwsSentence = (action: () => unknown, sentence: string) =>
  assert.throws(action, (error: unknown) => error instanceof Error && error.message === sentence, sentence);
const lone = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;

test("the excerpt: trimmed, cut before white space, or between whole graphemes", () => {
  const words = "kelime ".repeat(60);
  const family = "👨‍👩‍👧";
  const cases: [string, string, string][] = [
    ["short text is only trimmed", "  Kısa metin.\n ", "Kısa metin."],
    ["long text ends before its last white space within 321 units", words, "kelime ".repeat(45).trimEnd()],
    ["a space at unit 321 still counts", `${"a".repeat(320)} b`, "a".repeat(320)],
    ["without spaces, whole clusters within 320 units", family.repeat(60), family.repeat(Math.floor(320 / family.length))],
    ["a pair astride unit 320 is left out", `${"a".repeat(319)}😀😀`, "a".repeat(319)],
  ];
  for (const [name, text, excerpt] of cases) {
    const made = instagramExcerpt(text);
    assert.equal(made, excerpt, name);
    assert.ok(made.length <= 320 && !lone.test(made), name);
  }
});

test("wrapping: greedy lines, every paragraph ends one, an over-wide word breaks between graphemes", () => {
  const context = new RecordingContext();
  context.font = "20px x";
  // Ten units of 20px at 0.5 each: ten characters per 100 pixels.
  assert.deepEqual(wrapText(context.context, "bir iki üç dört\n\nbeş\taltı", 100), ["bir iki üç", "dört", "", "beş altı"]);
  assert.deepEqual(wrapText(context.context, "abcdefghijklmnopqrstuvwxy z", 100), ["abcdefghij", "klmnopqrst", "uvwxy z"]);
  const broken = wrapText(context.context, "é".repeat(12).normalize("NFD"), 100);
  assert.deepEqual(broken.map((line) => line.normalize("NFC")), ["é".repeat(10), "éé"]);
});

test("a photo alone fills the card down to the credit, which says the program edited it", () => {
  const context = new RecordingContext();
  const photo = { image: {} as CanvasImageSource, width: 2000, height: 1000 };
  assert.deepEqual(renderCard(context.context, { title: "", text: "", credit: "Morvane ile oluşturuldu · AI katkısı (gpt)", photo }), { shortCredit: false });
  const creditTop = 1350 - 64 - 37;
  // Covering 1080 × 1249 from a 2:1 photo: its full height, the middle of its width.
  const [sx, sy, sw, sh, dx, dy, dw, dh] = context.images[0]!;
  assert.deepEqual([sy, sh, dx, dy, dw, dh], [0, 1000, 0, 0, 1080, creditTop - 52]);
  assert.ok(Math.abs(sx! + sw! / 2 - 1000) < 1e-9);
  assert.deepEqual(context.texts.map((drawn) => [drawn.text, drawn.y]), [["Morvane ile düzenlendi", creditTop]]);
  assert.ok(!context.rects.some(([fill]) => fill === "#667f62"), "no accent bar");
});

test("a credit too long for the card gives way to the program's credit", () => {
  const context = new RecordingContext();
  const drawing = renderCard(context.context, { title: "Başlık", text: "", credit: `Morvane ile düzenlendi · AI katkısı (${"m".repeat(270)})` });
  assert.equal(drawing.shortCredit, true);
  assert.deepEqual(context.texts.filter((drawn) => drawn.fill === "#52685b").map((drawn) => drawn.text), ["Morvane ile düzenlendi"]);
});

test("the text steps down through the four sizes before it is refused", () => {
  const sizes = (text: string) => {
    const context = new RecordingContext();
    renderCard(context.context, { title: "Başlık", text, credit: "" });
    return [...new Set(context.texts.filter((drawn) => drawn.fill === "#1d3028").map((drawn) => drawn.font))];
  };
  assert.deepEqual(sizes("kısa"), ["bold 74px Georgia, serif", "400 43px system-ui, sans-serif"]);
  // 41 characters per line at 43px, 54 at 33px: nine paragraphs of 60 need 18 lines at every size,
  // which only the smallest leading fits.
  assert.deepEqual(sizes(Array.from({ length: 9 }, () => "x".repeat(60)).join("\n")), ["bold 51px Georgia, serif", "400 33px system-ui, sans-serif"]);
  throwsSentence(() => renderCard(new RecordingContext().context, { title: "Başlık", text: "söz ".repeat(399), credit: "" }), DOES_NOT_FIT);
});

test("refusals: no canvas, nothing to write, a title or text over its limit", () => {
  throwsSentence(() => renderCard(null, { title: "a", text: "", credit: "" }), "Bu ortamda görsel önizleme açılamadı.");
  throwsSentence(() => renderCard(new RecordingContext().context, { title: "", text: "", credit: "x" }), "Görsel için başlık veya metin yaz.");
  throwsSentence(() => renderCard(new RecordingContext().context, { title: "t".repeat(201), text: "", credit: "" }), DOES_NOT_FIT);
  throwsSentence(() => renderCard(new RecordingContext().context, { title: "", text: "t".repeat(1_601), credit: "" }), DOES_NOT_FIT);
  assert.doesNotThrow(() => renderCard(new RecordingContext().context, { title: "t".repeat(200), text: "", credit: "" }));
});

test("lines that begin with an Arabic or Hebrew letter run right to left from the right inset", () => {
  const context = new RecordingContext();
  renderCard(context.context, { title: "« שלום עולם", text: "مرحبا\nHello", credit: "" });
  const lines = context.texts.filter((drawn) => drawn.fill === "#1d3028");
  assert.deepEqual(
    lines.map((drawn) => [drawn.text, drawn.x, drawn.align, drawn.direction]),
    [["« שלום עולם", 988, "right", "rtl"], ["مرحبا", 988, "right", "rtl"], ["Hello", 92, "left", "ltr"]],
  );
});

// The dialog on the page, with the recording context in place of the canvas jsdom lacks.
const contexts: RecordingContext[] = [];
window.HTMLCanvasElement.prototype.getContext = function getContext() {
  const context = new RecordingContext();
  contexts.push(context);
  return context;
} as unknown as HTMLCanvasElement["getContext"];
const u16 = (value: number) => [value >> 8, value & 0xff];
const CARD = new Uint8Array([0xff, 0xd8, 0xff, 0xc0, ...u16(11), 8, ...u16(1350), ...u16(1080), 1, 1, 0x11, 0, 0xff, 0xda, ...u16(8), 1, 1, 0, 0, 63, 0, 0, 0xff, 0xd9]);
window.HTMLCanvasElement.prototype.toBlob = function toBlob(callback: BlobCallback, type?: string) {
  callback(new Blob([CARD], { type: type ?? "image/png" }) as unknown as globalThis.Blob);
};

const settle = async () => {
  for (let i = 0; i < 10; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

test("the dialog: opening, the hint, saving, a failed save and a photo refused before it is read", async () => {
  const saves: [Uint8Array, string][] = [];
  let answer: () => Promise<{ canceled: boolean; path?: string }> = async () => ({ canceled: false, path: "/tmp/x.jpg" });
  const panel = new InstagramCardPanel(async (bytes, title) => {
    saves.push([bytes, title]);
    return answer();
  });
  const find = <T extends Element>(selector: string) => panel.dialog.querySelector<T>(selector)!;
  const hint = find<HTMLElement>(".instagram-card-hint");
  const status = find<HTMLElement>(".instagram-card-status");
  const save = [...panel.dialog.querySelectorAll("button")].find((button) => button.textContent === "JPG kaydet")!;

  panel.open({ title: "  Gezi  ", text: "kelime ".repeat(80), shortened: false, credit: " Morvane ile oluşturuldu " });
  assert.ok(panel.dialog.open);
  assert.equal(find<HTMLInputElement>("#instagram-card-title").value, "Gezi");
  assert.equal(hint.textContent, "Görsele belgeden kısa bir bölüm alındı.");
  assert.equal(save.disabled, false);
  const text = find<HTMLTextAreaElement>("#instagram-card-text");
  text.value = "Yeni metin";
  text.dispatchEvent(new window.Event("input"));
  assert.equal(hint.textContent, "");
  const last = contexts.at(-1)!;
  assert.ok(last.texts.some((drawn) => drawn.text === "Yeni metin"));
  assert.ok(last.texts.some((drawn) => drawn.text === "Morvane ile oluşturuldu"));

  save.click();
  await settle();
  assert.deepEqual(saves.map(([bytes, title]) => [bytes.length, title]), [[CARD.length, "Gezi"]]);
  assert.equal(status.textContent, "Instagram görseli kaydedildi.");

  let release: () => void = () => undefined;
  answer = () => new Promise((_, reject) => (release = () => reject(new Error("x"))));
  save.click();
  await settle();
  assert.equal(status.textContent, "Kaydediliyor…");
  assert.equal(save.disabled, true);
  panel.close();
  assert.ok(panel.dialog.open, "closing is refused while saving");
  release();
  await settle();
  assert.equal(status.textContent, "Görsel kaydedilemedi. Tekrar dene.");
  assert.ok(panel.dialog.open);

  const photo = find<HTMLInputElement>("#instagram-card-photo");
  const choose = async (blob: Blob) => {
    Object.defineProperty(photo, "files", { configurable: true, value: [blob] });
    photo.dispatchEvent(new window.Event("change"));
    await settle();
  };
  await choose(new Blob([new Uint8Array(12_000_001)]));
  assert.equal(status.textContent, "Fotoğraf 12 MB sınırını aşıyor. Daha küçük bir kopya seç.");
  await choose(new Blob([new Uint8Array([0x47, 0x49, 0x46, 0x38, 0x39, 0x61])]));
  assert.equal(status.textContent, "Fotoğrafı okuyamadım. JPEG, PNG veya WebP biçiminde bir dosya seç.");
  await choose(new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0xc0, ...u16(11), 8, ...u16(5000), ...u16(6000), 1, 1, 0x11, 0])]));
  assert.equal(status.textContent, "Fotoğraf en fazla 24 megapiksel olabilir. Daha küçük bir kopya seç.");
  assert.equal(save.disabled, false);

  const title = find<HTMLInputElement>("#instagram-card-title");
  title.value = "";
  title.dispatchEvent(new window.Event("input"));
  text.value = " ";
  text.dispatchEvent(new window.Event("input"));
  assert.equal(hint.textContent, "Görsel için başlık veya metin yaz.");
  assert.equal(save.disabled, true);
  panel.close();
  assert.equal(panel.dialog.open, false);
  panel.dispose();
});
