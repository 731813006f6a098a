// The export presets the export choice offers beside the plain formats, and the page layouts of
// the four scientific-article drafts.

import type { PageLayout } from "./document-codec.ts";

export type ArticlePresetId = "imrad" | "apa7" | "ieee" | "elsevier-ai";
export type ExportPresetId = ArticlePresetId | "instagram";

export interface ExportPreset {
  id: ExportPresetId;
  format: "docx" | "txt";
  label: string;
  suffix: string;
}

export const EXPORT_PRESETS: readonly ExportPreset[] = Object.freeze([
  { id: "imrad", format: "docx", label: "IMRaD araştırma taslağı (.docx)", suffix: "IMRaD" },
  { id: "apa7", format: "docx", label: "APA 7 makale taslağı (.docx)", suffix: "APA7" },
  { id: "ieee", format: "docx", label: "IEEE çift sütunlu taslak (.docx)", suffix: "IEEE" },
  { id: "elsevier-ai", format: "docx", label: "Elsevier AI beyanlı taslak (.docx)", suffix: "AI-Beyan" },
  { id: "instagram", format: "txt", label: "Instagram gönderi açıklaması (.txt)", suffix: "Instagram" },
].map((preset) => Object.freeze(preset as ExportPreset)));

export const INVALID_PRESET = "Bu dosya biçimi için geçerli bir dışa aktarma şablonu seç.";

export function getExportPreset(id: unknown): ExportPreset | undefined {
  return EXPORT_PRESETS.find((preset) => preset.id === id);
}

/** Nothing for no id; the preset when it exists and writes `format`; otherwise throws. */
export function validateExportPreset(id: unknown, format: string): ExportPreset | undefined {
  if (id === undefined || id === null) return undefined;
  const preset = getExportPreset(id);
  if (preset === undefined || preset.format !== format) throw new Error(INVALID_PRESET);
  return preset;
}

/** A page in twentieths of a point, with the font size in half-points and line spacing in 240ths. */
export interface ArticleLayout extends PageLayout {
  size: number;
  line: number;
}

const A4 = { width: 11906, height: 16838, top: 1417, right: 1417, bottom: 1417, left: 1417, size: 24, line: 360 };

export const ARTICLE_LAYOUTS: Readonly<Record<ArticlePresetId, ArticleLayout>> = Object.freeze({
  imrad: A4,
  "elsevier-ai": A4,
  apa7: { width: 12240, height: 15840, top: 1440, right: 1440, bottom: 1440, left: 1440, size: 24, line: 480 },
  ieee: { width: 12240, height: 15840, top: 1080, right: 900, bottom: 1440, left: 900, size: 20, line: 240 },
});

export function isArticlePreset(id: unknown): id is ArticlePresetId {
  return typeof id === "string" && Object.prototype.hasOwnProperty.call(ARTICLE_LAYOUTS, id);
}
