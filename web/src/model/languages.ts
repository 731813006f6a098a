// The text languages a document can be written in, with the Turkish labels the page shows and
// the English names the AI prompts use.

export interface Language {
  readonly code: string;
  readonly label: string;
  readonly name: string;
}

export const LANGUAGES: readonly Language[] = Object.freeze([
  { code: "tr", label: "Türkçe", name: "Turkish" },
  { code: "en", label: "İngilizce", name: "English" },
  { code: "nl", label: "Hollandaca", name: "Dutch" },
  { code: "de", label: "Almanca", name: "German" },
  { code: "fr", label: "Fransızca", name: "French" },
  { code: "es", label: "İspanyolca", name: "Spanish" },
  { code: "it", label: "İtalyanca", name: "Italian" },
  { code: "pt", label: "Portekizce", name: "Portuguese" },
  { code: "ar", label: "Arapça", name: "Arabic" },
  { code: "ru", label: "Rusça", name: "Russian" },
  { code: "ja", label: "Japonca", name: "Japanese" },
  { code: "ko", label: "Korece", name: "Korean" },
  { code: "zh", label: "Çince", name: "Chinese" },
].map((language) => Object.freeze(language)));

export const INTERFACE_LANGUAGE = "tr";

const LABELS = new Map(LANGUAGES.map((language) => [language.code, language.label]));

export function isLanguageCode(value: unknown): value is string {
  return typeof value === "string" && LABELS.has(value);
}

/** A document's text language: "auto" (the model keeps the source's language) or a language code. */
export function isTextLanguage(value: unknown): value is string {
  return value === "auto" || isLanguageCode(value);
}

export function languageLabel(language: string): string {
  return language === "auto" ? "Otomatik" : (LABELS.get(language) ?? language);
}
