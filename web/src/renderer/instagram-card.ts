// The Instagram card: a 1080 × 1350 picture drawn on a canvas from a title, a short excerpt, an
// optional photo and the provenance credit, shown in a dialog and saved as a JPEG through the
// bridge. Drawing problems become the dialog's layout hint and never leave it.
import { base64Bytes } from "../desktop/byte-argument.ts";
import { INSTAGRAM_JPEG_MAX_BYTES } from "../model/instagram-jpeg.ts";
import { PHOTO_MAX_BYTES, photoHeader, withinPhotoLimits, type PhotoType } from "../model/photo-header.ts";
import type { SavedFile } from "./desktop-api.ts";
import { create } from "./dom.ts";

export const CARD_WIDTH = 1080;
export const CARD_HEIGHT = 1350;
const INSET = 92;
const LINE_WIDTH = CARD_WIDTH - 2 * INSET;
const PAPER = "#f6f2e8";
const INK = "#1d3028";
const MUTED = "#52685b";
const ACCENT = "#667f62";
const SEPARATOR = "#c8cbbd";
const JPEG_QUALITY = 0.92;
const EXCERPT_UNITS = 320;
const MAX_TITLE_UNITS = 200;
const MAX_TEXT_UNITS = 1_600;
const MAX_CREDIT_UNITS = 240;
const MAX_CREDIT_LINES = 3;
const CREDIT_FONT = "500 27px system-ui, sans-serif";
const CREDIT_LEADING = 37;
const PHOTO_HEIGHT = 492;
const TEXT_TOP = 157;
const TEXT_TOP_UNDER_PHOTO = 555;
const PARAGRAPH_GAP = 37;
/** Title and body sizes in pixels, tried in this order. */
const FONT_STEPS: readonly (readonly [number, number])[] = [
  [74, 43],
  [65, 40],
  [58, 36],
  [51, 33],
];
const ENVIRONMENTS = ["Morvane ile oluşturuldu", "Morvane ile düzenlendi"];
const PHOTO_ONLY_CREDIT = "Morvane ile düzenlendi";
const RIGHT_TO_LEFT = /^[^\p{L}]*[\p{Script=Arabic}\p{Script=Hebrew}]/u;
const NO_CANVAS = "Bu ortamda görsel önizleme açılamadı.";
const NO_TEXT = "Görsel için başlık veya metin yaz.";
const DOES_NOT_FIT = "Metin karta sığmıyor. Başlığı veya görsel metnini kısalt.";
const PHOTO_TOO_BIG = "Fotoğraf 12 MB sınırını aşıyor. Daha küçük bir kopya seç.";
const PHOTO_SIZE_UNSUPPORTED = "Fotoğraf boyutu desteklenmiyor.";
const PHOTO_FAILED = "Fotoğraf açılamadı. Başka bir dosya seç.";
const PHOTO_LOADING = "Fotoğraf açılıyor…";
const SHORTENED_NOTE = "Görsele belgeden kısa bir bölüm alındı.";
const SHORT_CREDIT_NOTE = "Kaynak listesinin tamamı için Instagram açıklaması çıktısını kullan.";
const SAVING = "Kaydediliyor…";
const SAVED = "Instagram görseli kaydedildi.";
const SAVE_FAILED = "Görsel kaydedilemedi. Tekrar dene.";

/** What the drawing uses of a 2-D canvas context. */
export type CardContext = Pick<
  CanvasRenderingContext2D,
  | "fillStyle"
  | "font"
  | "textBaseline"
  | "textAlign"
  | "direction"
  | "imageSmoothingEnabled"
  | "imageSmoothingQuality"
  | "fillRect"
  | "fillText"
  | "measureText"
  | "drawImage"
>;

export interface CardPhoto {
  image: CanvasImageSource;
  width: number;
  height: number;
}

export interface CardContent {
  title: string;
  text: string;
  credit: string;
  photo?: CardPhoto | undefined;
}

export interface CardDrawing {
  /** The credit was too long for the card and the program's credit stands in its place. */
  shortCredit: boolean;
}

const graphemes = new Intl.Segmenter(undefined, { granularity: "grapheme" });

/** The card's text from a document: at most 320 UTF-16 units, cut at white space or between graphemes. */
export function instagramExcerpt(text: string): string {
  const trimmed = text.trim();
  if (trimmed.length <= EXCERPT_UNITS) return trimmed;
  const head = trimmed.slice(0, EXCERPT_UNITS + 1);
  const lastSpace = /\s+\S*$/u.exec(head);
  if (lastSpace !== null && lastSpace.index > 0) return head.slice(0, lastSpace.index).trimEnd();
  let end = 0;
  for (const { segment, index } of graphemes.segment(trimmed)) {
    if (index + segment.length > EXCERPT_UNITS) break;
    end = index + segment.length;
  }
  return trimmed.slice(0, end);
}

/** Greedy lines of at most `width` pixels; every paragraph ends a line, an over-wide word breaks between graphemes. */
export function wrapText(context: Pick<CardContext, "measureText">, text: string, width: number): string[] {
  const fits = (candidate: string) => context.measureText(candidate).width <= width;
  const lines: string[] = [];
  for (const paragraph of text.split("\n")) {
    let line = "";
    for (const word of paragraph.split(/[ \t]+/).filter((part) => part !== "")) {
      const candidate = line === "" ? word : `${line} ${word}`;
      if (fits(candidate)) {
        line = candidate;
        continue;
      }
      if (line !== "") lines.push(line);
      line = "";
      for (const { segment } of graphemes.segment(word)) {
        if (line !== "" && !fits(line + segment)) {
          lines.push(line);
          line = "";
        }
        line += segment;
      }
    }
    lines.push(line);
  }
  return lines;
}

function drawLines(context: CardContext, lines: readonly string[], top: number, leading: number): void {
  lines.forEach((line, i) => {
    const rightToLeft = RIGHT_TO_LEFT.test(line);
    context.direction = rightToLeft ? "rtl" : "ltr";
    context.textAlign = rightToLeft ? "right" : "left";
    context.fillText(line, rightToLeft ? CARD_WIDTH - INSET : INSET, top + i * leading);
  });
  context.direction = "ltr";
  context.textAlign = "left";
}

function drawPhoto(context: CardContext, photo: CardPhoto, height: number): void {
  // Scaled to cover the band, centred and cropped.
  const scale = Math.max(CARD_WIDTH / photo.width, height / photo.height);
  const sourceWidth = CARD_WIDTH / scale;
  const sourceHeight = height / scale;
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = "high";
  context.drawImage(photo.image, (photo.width - sourceWidth) / 2, (photo.height - sourceHeight) / 2, sourceWidth, sourceHeight, 0, 0, CARD_WIDTH, height);
}

/** Draws the card; throws the sentence of what keeps it from being drawn. */
export function renderCard(context: CardContext | null, content: CardContent): CardDrawing {
  if (context === null) throw new Error(NO_CANVAS);
  const { title, text, credit, photo } = content;
  context.fillStyle = PAPER;
  context.fillRect(0, 0, CARD_WIDTH, CARD_HEIGHT);
  context.textBaseline = "top";

  const photoOnly = photo !== undefined && title === "" && text === "";
  const environment = ENVIRONMENTS.find((name) => credit.startsWith(name)) ?? "Morvane";
  const creditText = photoOnly ? PHOTO_ONLY_CREDIT : title !== "" || text !== "" ? credit || environment : environment;
  context.font = CREDIT_FONT;
  let creditLines = creditText.length <= MAX_CREDIT_UNITS ? wrapText(context, creditText, LINE_WIDTH) : [];
  const shortCredit = creditLines.length === 0 || creditLines.length > MAX_CREDIT_LINES;
  if (shortCredit) creditLines = wrapText(context, environment, LINE_WIDTH);
  const creditTop = CARD_HEIGHT - 64 - CREDIT_LEADING * creditLines.length;

  let textTop = TEXT_TOP;
  if (photo !== undefined) {
    drawPhoto(context, photo, photoOnly ? creditTop - 52 : PHOTO_HEIGHT);
    textTop = TEXT_TOP_UNDER_PHOTO;
  }
  if (!photoOnly) {
    context.fillStyle = ACCENT;
    context.fillRect(INSET, textTop - 40, 98, 7);
  }
  context.fillStyle = SEPARATOR;
  context.fillRect(INSET, creditTop - 31, LINE_WIDTH, 2);
  context.fillStyle = MUTED;
  drawLines(context, creditLines, creditTop, CREDIT_LEADING);

  if (photoOnly) return { shortCredit };
  if (title === "" && text === "") throw new Error(NO_TEXT);
  if (title.length > MAX_TITLE_UNITS || text.length > MAX_TEXT_UNITS) throw new Error(DOES_NOT_FIT);
  for (const [titleSize, bodySize] of FONT_STEPS) {
    const titleFont = `bold ${titleSize}px Georgia, serif`;
    const bodyFont = `400 ${bodySize}px system-ui, sans-serif`;
    context.font = titleFont;
    const titleLines = title === "" ? [] : wrapText(context, title, LINE_WIDTH);
    context.font = bodyFont;
    const bodyLines = text === "" ? [] : wrapText(context, text, LINE_WIDTH);
    const titleLeading = Math.ceil(1.13 * titleSize);
    const bodyLeading = Math.ceil(1.42 * bodySize);
    const gap = titleLines.length > 0 && bodyLines.length > 0 ? PARAGRAPH_GAP : 0;
    const bodyTop = textTop + titleLines.length * titleLeading + gap;
    if (bodyTop + bodyLines.length * bodyLeading > creditTop - 72) continue;
    context.fillStyle = INK;
    context.font = titleFont;
    drawLines(context, titleLines, textTop, titleLeading);
    context.font = bodyFont;
    drawLines(context, bodyLines, bodyTop, bodyLeading);
    return { shortCredit };
  }
  throw new Error(DOES_NOT_FIT);
}

async function decode(bytes: Uint8Array, type: PhotoType): Promise<CardPhoto> {
  if (typeof createImageBitmap === "function") {
    const bitmap = await createImageBitmap(new Blob([bytes as BlobPart], { type }));
    return { image: bitmap, width: bitmap.width, height: bitmap.height };
  }
  const image = new Image();
  image.src = `data:${type};base64,${base64Bytes(bytes)}`;
  await image.decode();
  return { image, width: image.naturalWidth, height: image.naturalHeight };
}

/** The chosen photo, refused by size before it is read and by its header before it is decoded. */
export async function loadPhoto(file: Blob): Promise<CardPhoto> {
  if (file.size > PHOTO_MAX_BYTES) throw new Error(PHOTO_TOO_BIG);
  const bytes = new Uint8Array(await file.arrayBuffer());
  const header = photoHeader(bytes);
  const photo = await decode(bytes, header.type);
  if (photo.width < 1 || photo.height < 1 || !withinPhotoLimits(photo.width, photo.height)) {
    releasePhoto(photo);
    throw new Error(PHOTO_SIZE_UNSUPPORTED);
  }
  return photo;
}

/** A decoded bitmap holds its pixels until it is closed. */
function releasePhoto(photo: CardPhoto | undefined): void {
  if (typeof ImageBitmap !== "undefined" && photo?.image instanceof ImageBitmap) photo.image.close();
}

/** The canvas as JPEG bytes of at most 8 MB. */
async function canvasJpeg(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, "image/jpeg", JPEG_QUALITY));
  if (blob === null || blob.type !== "image/jpeg" || blob.size > INSTAGRAM_JPEG_MAX_BYTES) throw new Error(SAVE_FAILED);
  return new Uint8Array(await blob.arrayBuffer());
}

export interface CardOpening {
  title: string;
  text: string;
  shortened: boolean;
  credit: string;
}

export type SaveCard = (bytes: Uint8Array, title: string) => Promise<SavedFile>;

export class InstagramCardPanel {
  readonly dialog: HTMLDialogElement;
  readonly canvas: HTMLCanvasElement;
  saving = false;
  private photo: CardPhoto | undefined;
  private credit = "";
  private shortened = false;
  private drawError: string | undefined;
  private loadingPhoto = false;
  private photoSequence = 0;
  private readonly title: HTMLInputElement;
  private readonly text: HTMLTextAreaElement;
  private readonly photoInput: HTMLInputElement;
  private readonly removePhoto: HTMLButtonElement;
  private readonly hint: HTMLElement;
  private readonly status: HTMLElement;
  private readonly saveButton: HTMLButtonElement;
  private readonly closeButton: HTMLButtonElement;
  private readonly listening = new AbortController();

  constructor(private readonly save: SaveCard) {
    const signal = this.listening.signal;
    this.closeButton = create("button", { type: "button", class: "icon-button", "aria-label": "Görsel penceresini kapat" }, "×");
    this.canvas = create("canvas", { width: String(CARD_WIDTH), height: String(CARD_HEIGHT), class: "instagram-canvas", "aria-label": "Instagram görsel önizlemesi" });
    this.title = create("input", { id: "instagram-card-title", type: "text", autocomplete: "off" });
    this.text = create("textarea", { id: "instagram-card-text", rows: "6" });
    this.photoInput = create("input", { id: "instagram-card-photo", type: "file", accept: "image/jpeg,image/png,image/webp" });
    this.removePhoto = create("button", { type: "button", class: "small-button" }, "Fotoğrafı kaldır");
    this.hint = create("p", { class: "field-help instagram-card-hint" });
    this.status = create("p", { class: "instagram-card-status", role: "status" });
    this.saveButton = create("button", { type: "button", class: "primary-button" }, "JPG kaydet");
    this.dialog = create(
      "dialog",
      { class: "app-dialog instagram-card-dialog", "aria-labelledby": "instagram-card-heading" },
      create("header", { class: "dialog-header" }, create("h2", { id: "instagram-card-heading", class: "section-heading" }, "Instagram görseli"), this.closeButton),
      create(
        "div",
        { class: "instagram-card-body" },
        create("figure", { class: "instagram-card-preview" }, this.canvas, create("figcaption", {}, "1080 × 1350 px · JPG")),
        create(
          "div",
          { class: "instagram-card-fields" },
          create("label", { class: "field-label", for: "instagram-card-title" }, "Başlık"),
          this.title,
          create("label", { class: "field-label", for: "instagram-card-text" }, "Görsel metni"),
          this.text,
          create("label", { class: "field-label", for: "instagram-card-photo" }, "Fotoğraf (isteğe bağlı)"),
          this.photoInput,
          this.removePhoto,
          this.hint,
          this.status,
          create("div", { class: "dialog-actions" }, this.saveButton),
        ),
      ),
    );
    document.body.append(this.dialog);
    this.title.addEventListener("input", () => this.draw(), { signal });
    this.text.addEventListener(
      "input",
      () => {
        this.shortened = false;
        this.draw();
      },
      { signal },
    );
    this.photoInput.addEventListener("change", () => void this.choosePhoto(), { signal });
    this.removePhoto.addEventListener(
      "click",
      () => {
        if (this.saving) return;
        this.photoSequence += 1;
        this.loadingPhoto = false;
        releasePhoto(this.photo);
        this.photo = undefined;
        this.photoInput.value = "";
        this.status.textContent = "";
        this.draw();
      },
      { signal },
    );
    this.saveButton.addEventListener("click", () => void this.saveCard(), { signal });
    this.closeButton.addEventListener("click", () => this.close(), { signal });
    this.dialog.addEventListener(
      "cancel",
      (event) => {
        if (this.saving) event.preventDefault();
      },
      { signal },
    );
    this.dialog.addEventListener("close", () => this.closed(), { signal });
  }

  open(opening: CardOpening): void {
    if (this.dialog.open || this.saving) return;
    this.photoSequence += 1;
    releasePhoto(this.photo);
    this.photo = undefined;
    this.loadingPhoto = false;
    this.photoInput.value = "";
    this.status.textContent = "";
    this.title.value = opening.title.trim();
    this.text.value = instagramExcerpt(opening.text);
    this.credit = opening.credit.trim();
    this.shortened = opening.shortened || this.text.value !== opening.text.trim();
    this.draw();
    this.dialog.showModal();
  }

  close(): void {
    if (this.saving) return;
    this.dialog.close();
  }

  dispose(): void {
    this.listening.abort();
    this.dialog.remove();
  }

  /** Redraws the card and says in the hint what it could not draw or what it left out. */
  draw(): void {
    try {
      const drawing = renderCard(this.canvas.getContext("2d", { alpha: false }), {
        title: this.title.value.trim(),
        text: this.text.value.trim(),
        credit: this.credit,
        photo: this.photo,
      });
      this.drawError = undefined;
      const notes = [this.shortened ? SHORTENED_NOTE : "", drawing.shortCredit ? SHORT_CREDIT_NOTE : ""];
      this.hint.textContent = notes.filter((note) => note !== "").join(" ");
    } catch (error) {
      this.drawError = error instanceof Error ? error.message : NO_CANVAS;
      this.hint.textContent = this.drawError;
    }
    this.updateControls();
  }

  private updateControls(): void {
    this.saveButton.disabled = this.drawError !== undefined || this.loadingPhoto || this.saving;
    this.removePhoto.disabled = this.photo === undefined || this.saving;
    this.closeButton.disabled = this.saving;
  }

  private async choosePhoto(): Promise<void> {
    const file = this.photoInput.files?.[0];
    if (this.saving || file === undefined) return;
    const sequence = ++this.photoSequence;
    this.loadingPhoto = true;
    this.status.textContent = PHOTO_LOADING;
    this.updateControls();
    try {
      const photo = await loadPhoto(file);
      if (sequence !== this.photoSequence) {
        releasePhoto(photo);
        return;
      }
      releasePhoto(this.photo);
      this.photo = photo;
      this.status.textContent = "";
    } catch (error) {
      if (sequence !== this.photoSequence) return;
      const coded = typeof error === "object" && error !== null && "code" in error;
      this.status.textContent = !coded && error instanceof Error ? error.message : PHOTO_FAILED;
    }
    this.loadingPhoto = false;
    this.draw();
  }

  private async saveCard(): Promise<void> {
    if (this.saving || this.loadingPhoto || this.drawError !== undefined) return;
    this.saving = true;
    this.status.textContent = SAVING;
    this.updateControls();
    try {
      const saved = await this.save(await canvasJpeg(this.canvas), this.title.value.trim());
      this.status.textContent = saved.canceled ? "" : SAVED;
    } catch {
      this.status.textContent = SAVE_FAILED;
    } finally {
      this.saving = false;
      this.updateControls();
    }
  }

  // A closed dialog keeps no photo, and a photo still loading for it is dropped.
  private closed(): void {
    this.photoSequence += 1;
    this.loadingPhoto = false;
    releasePhoto(this.photo);
    this.photo = undefined;
    this.photoInput.value = "";
  }
}
