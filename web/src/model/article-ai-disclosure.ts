// The AI-use declaration of the Elsevier-style article draft: where it goes (before the references),
// what the program suggests for its fields, and the copy of the document that carries it. The
// stored document never receives it.
import type { AIOperation } from "./ai-types.ts";
import {
  attributedRanges,
  emptyAttribution,
  isDeclaredCredit,
  reconcileAttribution,
  sourceSummaryForContributions,
} from "./attribution/index.ts";
import { validateDocument, type Document, type DocumentOperation } from "./document-codec.ts";

export type DeclarationLanguage = "tr" | "en";

export interface ArticleAIUse {
  tools: string;
  purpose: string;
  oversight: string;
}

export interface DisclosurePlacement {
  index: number;
  beforeReferences: boolean;
}

export const PRIOR_DECLARATION =
  "Belgede mevcut bir AI beyanı var. İkinci bir beyan eklemek yerine mevcut bölümü düzenle.";
export const INVALID_FIELDS =
  "Araç, amaç ve insan denetimini doldur. Her alanı tek satırda ve belirtilen uzunlukta tut.";
export const NOT_REVIEWED = "Beyanı eklemek için çıktıyı gözden geçirdiğini ve sorumluluğunu üstlendiğini onayla.";

export const DECLARATION_HEADINGS: Readonly<Record<DeclarationLanguage, string>> = Object.freeze({
  tr: "Makale hazırlığında üretken yapay zekâ ve yapay zekâ destekli araçların kullanım beyanı",
  en: "Declaration of generative AI and AI-assisted tools in manuscript preparation",
});

const PRIOR_PATTERN =
  /^(?:declaration of (?:the use of )?(?:generative ai|ai(?:[- ]assisted)?)(?: and ai-assisted (?:tools|technologies))?(?: in (?:manuscript preparation(?: process)?|the manuscript preparation process|the writing process))?|ai (?:use declaration|disclosure)|(?:üretken )?yapay zek[aâ] kullanım beyanı|makale hazırlığında üretken yapay zek[aâ] ve yapay zek[aâ] destekli araçların kullanım beyanı)$/iu;
const REFERENCE_HEADINGS: ReadonlySet<string> = new Set(["kaynakça", "kaynaklar", "references", "bibliography", "works cited"]);
const NUMBERED_PREFIX = /^(?:[IVX]+|\d+)[.)]\s+/;
const TRAILING_COLON = /:\s*$/;
const FORBIDDEN_FIELD = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/;
const FIELD_LIMITS: Readonly<Record<keyof ArticleAIUse, number>> = { tools: 1_000, purpose: 1_000, oversight: 2_000 };
const PROGRAM_TOOL = "Penwise (Morvane)";

const PURPOSES: Readonly<Record<DeclarationLanguage, Partial<Record<AIOperation, string>>>> = Object.freeze({
  tr: {
    proofread: "dil düzenleme",
    rewrite: "ifade ve yapıyı düzenleme",
    summarize: "metin özetleme",
    translate: "çeviri",
    support: "destekleyici metin hazırlama",
  },
  en: {
    proofread: "language editing",
    rewrite: "revising wording and structure",
    summarize: "summarizing text",
    translate: "translation",
    support: "drafting supporting text",
  },
});

function textOf(document: Document): string {
  return document.delta.ops.map((op) => op.insert).join("");
}

function headingCandidate(line: string): string {
  return line.trim().replace(NUMBERED_PREFIX, "").replace(TRAILING_COLON, "");
}

/** Where the declaration goes: the start of the last references heading, else the end of the text. */
export function articleDisclosurePlacement(document: Document): DisclosurePlacement {
  const text = textOf(document);
  let references: number | undefined;
  let start = 0;
  for (const line of text.split("\n")) {
    const candidate = headingCandidate(line);
    if (PRIOR_PATTERN.test(candidate)) throw new Error(PRIOR_DECLARATION);
    const lower = candidate.toLocaleLowerCase("tr");
    if (REFERENCE_HEADINGS.has(lower) || REFERENCE_HEADINGS.has(candidate.toLowerCase())) references = start;
    start += line.length + 1;
  }
  return references === undefined ? { index: text.length, beforeReferences: false } : { index: references, beforeReferences: true };
}

/** The tools and purposes the program knows of, from the contributions that still have text. */
export function suggestedArticleAIUse(document: Document, language: DeclarationLanguage): ArticleAIUse {
  const record = document.attribution ?? emptyAttribution();
  const active = new Set(attributedRanges(record, textOf(document)).map((range) => range.contributionId));
  const contributions = record.contributions.filter((contribution) => active.has(contribution.id));
  const summary = sourceSummaryForContributions(record, active);
  const tools = new Set<string>();
  if (contributions.some((contribution) => contribution.kind !== "declared")) tools.add(PROGRAM_TOOL);
  for (const credit of [...summary.models, ...summary.translators]) {
    const name = credit.alias ?? (isDeclaredCredit(credit) ? "" : credit.model);
    if (name.trim() !== "" && name.toLowerCase() !== "router") tools.add(name);
  }
  const purposes = new Set<string>();
  for (const contribution of contributions) {
    if (contribution.kind === "declared") continue;
    const label = PURPOSES[language][contribution.request.operation];
    if (label !== undefined) purposes.add(label);
  }
  if (summary.translators.length > 0) purposes.add(PURPOSES[language].translate!);
  return { tools: [...tools].join(", "), purpose: [...purposes].join(", "), oversight: "" };
}

function checkedFields(fields: ArticleAIUse): ArticleAIUse {
  const checked = {} as ArticleAIUse;
  for (const key of ["tools", "purpose", "oversight"] as const) {
    const value = typeof fields[key] === "string" ? fields[key].trim() : "";
    if (value === "" || value.length > FIELD_LIMITS[key] || FORBIDDEN_FIELD.test(value)) throw new Error(INVALID_FIELDS);
    checked[key] = value;
  }
  return checked;
}

function sentence(text: string): string {
  return /[.!?]$/.test(text) ? text : `${text}.`;
}

export function declarationParagraph(fields: ArticleAIUse, language: DeclarationLanguage): string {
  const { tools, purpose, oversight } = checkedFields(fields);
  if (language === "en") {
    return `${sentence(`The authors used ${tools} to assist with ${purpose}`)} ${sentence(oversight)} The authors reviewed the AI-assisted material, edited it where necessary, and assume full responsibility for the article.`;
  }
  return `Makale hazırlanırken ${tools} kullanıldı. ${sentence(`Kullanım amacı ${purpose}`)} ${sentence(oversight)} Yazarlar AI destekli içeriği gözden geçirmiş, gerektiği yerlerde düzenlemiş ve makalenin tüm sorumluluğunu üstlenmiştir.`;
}

/** The operations with the one that contains `index` split there, both halves keeping its attributes. */
function splitAt(ops: readonly DocumentOperation[], index: number): [DocumentOperation[], DocumentOperation[]] {
  const before: DocumentOperation[] = [];
  const after: DocumentOperation[] = [];
  let at = 0;
  for (const op of ops) {
    const end = at + op.insert.length;
    if (end <= index) before.push(op);
    else if (at >= index) after.push(op);
    else {
      const cut = index - at;
      before.push({ ...op, insert: op.insert.slice(0, cut) });
      after.push({ ...op, insert: op.insert.slice(cut) });
    }
    at = end;
  }
  return [before, after];
}

/**
 * A copy of the document with the declaration section at its place. The insertion goes through
 * the attribution engine like any edit, so a token that straddles the place is mapped across it.
 */
export function documentWithArticleDisclosure(
  document: Document,
  fields: ArticleAIUse,
  language: DeclarationLanguage,
  reviewed: unknown,
): Document {
  if (reviewed !== true) throw new Error(NOT_REVIEWED);
  const paragraph = declarationParagraph(fields, language);
  const { index } = articleDisclosurePlacement(document);
  const oldText = textOf(document);
  const lead = index > 0 && oldText[index - 1] !== "\n" ? "\n" : "";
  const heading = lead + DECLARATION_HEADINGS[language];
  const inserted: DocumentOperation[] = [
    { insert: heading },
    { insert: "\n", attributes: { header: 1 } },
    { insert: `${paragraph}\n` },
  ];
  const [before, after] = splitAt(document.delta.ops, index);
  const ops = [...before, ...inserted, ...after];
  const copy: Document = { ...document, delta: { ops } };
  if (document.attribution !== undefined) {
    const insertedText = inserted.map((op) => op.insert).join("");
    const newText = oldText.slice(0, index) + insertedText + oldText.slice(index);
    copy.attribution = reconcileAttribution(document.attribution, oldText, newText, {
      ops: [{ retain: index }, { insert: insertedText }],
    });
  }
  return validateDocument(copy);
}
