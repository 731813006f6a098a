// The shape of the attribution record as it is stored in a document, and its limits.
import type { AIMode, GenerationRequest, ProviderId } from "../ai-types.ts";

export type Presentation = "gray" | "color" | "footnote";

export interface Credit {
  model: string;
  alias?: string;
}

/** The request kept in a contribution; documents of older versions also hold the modes "brace" and "lcm". */
export type StoredGenerationRequest = Omit<GenerationRequest, "mode"> & { mode: AIMode | "brace" | "lcm" };

export interface GeneratedContribution {
  id: string;
  model: string;
  provider: ProviderId;
  createdAt: string;
  text: string;
  request: StoredGenerationRequest;
  kind?: "correction";
  modelAlias?: string;
  sourceModels?: Credit[];
  translationModels?: Credit[];
}

export interface DeclaredContribution {
  id: string;
  kind: "declared";
  model: string;
  createdAt: string;
  text: string;
  modelAlias?: string;
}

export type Contribution = GeneratedContribution | DeclaredContribution;

export interface AttributionToken {
  id: string;
  contributionId: string;
  original: string;
  start: number;
  end: number;
}

export interface Attribution {
  version: 1;
  contributions: Contribution[];
  tokens: AttributionToken[];
  presentation: Presentation;
  disclosure: boolean;
  modelColors?: Record<string, string>;
}

export interface TextRange {
  start: number;
  end: number;
}

export interface AttributedRange {
  start: number;
  end: number;
  contributionId: string;
}

export const MAX_CONTRIBUTIONS = 2_000;
export const MAX_TOKENS = 100_000;
export const MAX_ATTRIBUTION_BYTES = 8_000_000;
export const MAX_CONTRIBUTION_TEXT = 64_004;
export const MAX_CREDITS = 128;
export const MAX_MODEL_CHARS = 500;
export const MAX_ALIAS_CHARS = 160;
export const DECLARED_MODEL_PREFIX = "user declared:";
