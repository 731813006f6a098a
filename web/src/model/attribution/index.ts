// The AI provenance record of a document and the engine that keeps it in step with the text.
// Callers import from here; the modules build on each other in this order:
//   types.ts        the record's shape and limits
//   units.ts        the units text is cut into: word runs, white-space runs, single other characters
//   token-store.ts  the blocks that hold the tokens of a record made by reconciling
//   visible.ts      which parts of the text each contribution still owns
//   credits.ts      the models behind each contribution, by role, and their summaries
//   record.ts       an empty record, a new contribution, the user's declarations
//   reconcile.ts    moving every token across one edit of the text
// Positions are UTF-16 offsets into the document's plain text. A function that refuses throws the
// sentence shown to the user.
//
// The rule the page's model is built on: a record is never changed in place, only replaced. Every
// function here takes a record and gives a new one, sharing the token and contribution objects
// that did not change and never modifying them; the editor treats a document's delta the same
// way. Caches that know a record or a delta by its identity rely on it:
// - token-store.ts keeps the blocks of a reconciled record in a WeakMap keyed by the record, and
//   `movedFrom` answers the plain record those blocks were moved from;
// - `checkedRecords` (document-codec.ts), which the desktop bridge keeps for its stores, takes a
//   delta or record it accepted before as it is, and a record moved from one it accepted by its
//   places and size only;
// - `attachAttributionHistory` keeps the records before and after each undo item, not copies;
// - `workspaceSnapshot`, the editor's copy of the workspace for a store, copies the document list
//   and each document, not their deltas and records.
// A writer that changed a record in place would leave each of them with a stale answer.
//
// visible.ts and reconcile.ts bind what their per-token loops call to module constants: the engine
// inlines those, while through imported bindings, as the tests and benchmarks run these modules
// unbundled, the loops take about half as long again.
export {
  DECLARED_MODEL_PREFIX,
  MAX_ALIAS_CHARS,
  MAX_ATTRIBUTION_BYTES,
  MAX_CONTRIBUTIONS,
  MAX_CONTRIBUTION_TEXT,
  MAX_CREDITS,
  MAX_MODEL_CHARS,
  MAX_TOKENS,
  type AttributedRange,
  type Attribution,
  type AttributionToken,
  type Contribution,
  type Credit,
  type DeclaredContribution,
  type GeneratedContribution,
  type Presentation,
  type StoredGenerationRequest,
  type TextRange,
} from "./types.ts";
export type { ReadableText } from "./units.ts";
export { blockTokens, movedFrom, placeDigits, placesWithin, tokenBlockTexts, tokenCount } from "./token-store.ts";
export { attributedRanges, attributedRangeSteps, contributionRanges, hasEditedContribution } from "./visible.ts";
export {
  contributionLabel,
  creditLabel,
  declaredCredit,
  isDeclaredCredit,
  sourceNoteNumbers,
  sourceSummary,
  sourceSummaryForContributions,
  validateContributionCredits,
  visitContributionCredits,
  type ContributionCredits,
  type CreditRole,
  type CreditSummary,
  type NoteNumbers,
} from "./credits.ts";
export { declareContribution, emptyAttribution, recordContribution, reviseDeclaration, withModelColor } from "./record.ts";
export { reconcileAttribution, type ChangeDelta, type DeltaOperation } from "./reconcile.ts";
