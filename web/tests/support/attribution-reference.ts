// The straightforward reading of reconciling one edit, for comparison with the engine: every
// token is mapped on its own and gets a new object, the edit holding a position is found by a
// plain scan, and every contribution is checked for repair. Slow on purpose and plain on purpose.
import type { Attribution, AttributionToken, ChangeDelta, DeltaOperation } from "../../src/model/attribution/index.ts";

interface Edit {
  oldStart: number;
  oldEnd: number;
  newStart: number;
  newEnd: number;
  text: string;
}

const UNIT = /[\p{L}\p{M}\p{N}_]+|\s+|[^\p{L}\p{M}\p{N}_\s]/gu;

function category(cp: number | undefined): string | undefined {
  if (cp === undefined) return undefined;
  const char = String.fromCodePoint(cp);
  if (/[\p{L}\p{M}\p{N}_]/u.test(char)) return "word";
  return /\s/u.test(char) ? "space" : "punctuation";
}

function sameCategory(a: number | undefined, b: number | undefined): boolean {
  return a !== undefined && b !== undefined && category(a) === category(b);
}

function first(text: string, index = 0): number | undefined {
  return index < text.length ? text.codePointAt(index) : undefined;
}

function last(text: string, index = text.length): number | undefined {
  if (index <= 0) return undefined;
  const low = text.charCodeAt(index - 1);
  const high = index >= 2 ? text.charCodeAt(index - 2) : 0;
  if (low >= 0xdc00 && low <= 0xdfff && high >= 0xd800 && high <= 0xdbff) return text.codePointAt(index - 2);
  return low;
}

function unitsOf(text: string): string[] {
  return [...text.matchAll(UNIT)].map((match) => match[0]);
}

function edgeUnit(text: string, from: number): number {
  return unitsOf(text.slice(from))[0]?.length ?? 0;
}

function consume(original: string, placed: string, inserted: string, from: number): number {
  const rest = original.startsWith(placed) ? original.slice(placed.length) : "";
  const remaining = inserted.slice(from);
  if (rest !== "" && remaining.startsWith(rest)) return rest.length;
  if (rest !== "" && rest.startsWith(remaining)) return remaining.length;
  return edgeUnit(inserted, from);
}

function lengthOf(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isSafeInteger(value) && value >= 0 ? value : undefined;
  return typeof value === "object" && value !== null ? 1 : undefined;
}

function editsOf(change: ChangeDelta, oldText: string, newText: string): Edit[] | undefined {
  const ops = (change as { ops?: unknown }).ops;
  if (!Array.isArray(ops)) return undefined;
  const edits: Edit[] = [];
  let oldPos = 0;
  let newPos = 0;
  let open: Edit | undefined;
  for (const op of ops as DeltaOperation[]) {
    let length: number | undefined;
    if (op.retain !== undefined) {
      length = lengthOf(op.retain);
      if (length === undefined) return undefined;
      if (length > 0) open = undefined;
      oldPos += length;
      newPos += length;
      continue;
    }
    if (op.insert !== undefined) {
      length = typeof op.insert === "string" ? op.insert.length : lengthOf(op.insert);
      if (length === undefined) return undefined;
      if (typeof op.insert === "string" && newText.slice(newPos, newPos + length) !== op.insert) return undefined;
      if (length === 0) continue;
      if (open === undefined) edits.push((open = { oldStart: oldPos, oldEnd: oldPos, newStart: newPos, newEnd: newPos, text: "" }));
      newPos += length;
      open.newEnd = newPos;
      continue;
    }
    if (typeof op.delete !== "number" || lengthOf(op.delete) === undefined) return undefined;
    if (op.delete === 0) continue;
    if (open === undefined) edits.push((open = { oldStart: oldPos, oldEnd: oldPos, newStart: newPos, newEnd: newPos, text: "" }));
    oldPos += op.delete;
    open.oldEnd = oldPos;
  }
  if (edits.length === 0 || oldPos > oldText.length || oldText.length - oldPos !== newText.length - newPos) return undefined;
  for (const edit of edits) edit.text = newText.slice(edit.newStart, edit.newEnd);
  return edits;
}

function commonSpan(oldText: string, newText: string): Edit {
  let prefix = 0;
  while (prefix < Math.min(oldText.length, newText.length) && oldText[prefix] === newText[prefix]) prefix += 1;
  let suffix = 0;
  while (
    suffix < Math.min(oldText.length, newText.length) - prefix &&
    oldText[oldText.length - 1 - suffix] === newText[newText.length - 1 - suffix]
  ) {
    suffix += 1;
  }
  return {
    oldStart: prefix,
    oldEnd: oldText.length - suffix,
    newStart: prefix,
    newEnd: newText.length - suffix,
    text: newText.slice(prefix, newText.length - suffix),
  };
}

function editBefore(edits: readonly Edit[], position: number): number {
  let found = -1;
  edits.forEach((edit, index) => {
    if (edit.oldStart <= position) found = index;
  });
  return found;
}

function map(edits: readonly Edit[], index: number, position: number, right: boolean): number {
  if (index < 0) return position;
  const edit = edits[index]!;
  if (position === edit.oldStart || position < edit.oldEnd) return right ? edit.newEnd : edit.newStart;
  return position + edit.newEnd - edit.oldEnd;
}

export function referenceReconcile(record: Attribution, oldText: string, newText: string, change: ChangeDelta): Attribution {
  const tokens = record.tokens;
  if (oldText === newText || tokens.length === 0) return record;
  const edits = editsOf(change, oldText, newText) ?? [commonSpan(oldText, newText)];
  const places = tokens.map(() => ({ start: 0, end: 0 }));
  const lefts = edits.map(() => new Map<string, number>());
  const rights = edits.map(() => new Map<string, number>());
  const queues = edits.map((): number[] => []);
  const setLeft = (e: number, k: number) => {
    const id = tokens[k]!.contributionId;
    const current = lefts[e]!.get(id);
    if (current === undefined || tokens[current]!.start <= tokens[k]!.start) lefts[e]!.set(id, k);
  };
  const setRight = (e: number, k: number) => {
    const id = tokens[k]!.contributionId;
    const current = rights[e]!.get(id);
    if (current === undefined || tokens[current]!.start > tokens[k]!.start) rights[e]!.set(id, k);
  };
  const inserts = (edit: Edit | undefined) => edit !== undefined && edit.newEnd > edit.newStart;

  tokens.forEach((token, k) => {
    const { start, end } = token;
    const startEdit = editBefore(edits, start);
    const endEdit = editBefore(edits, end);
    const atStart = edits[startEdit];
    const atEnd = edits[endEdit];
    const startRight = !(atStart !== undefined && start < atStart.oldEnd && end > atStart.oldEnd);
    const endRight = atEnd !== undefined && end > atEnd.oldStart && end < atEnd.oldEnd && start < atEnd.oldStart;
    const a = map(edits, startEdit, start, startRight);
    const b = map(edits, endEdit, end, endRight);
    places[k] = { start: Math.min(a, b), end: Math.max(a, b) };

    if (inserts(atStart)) {
      if (end <= atStart!.oldEnd) queues[startEdit]!.push(k);
      else if (start < atStart!.oldEnd) setRight(startEdit, k);
    }
    const inner = atEnd !== undefined && atEnd.oldStart === end ? endEdit - 1 : endEdit;
    const innerEdit = edits[inner];
    if (inserts(innerEdit) && start < innerEdit!.oldStart && end <= innerEdit!.oldEnd) setLeft(inner, k);

    if (start === end || oldText.slice(start, end) === token.original) return;
    if (atEnd !== undefined && atEnd.oldStart === end && inserts(atEnd) && sameCategory(last(oldText, end), first(atEnd.text))) {
      setLeft(endEdit, k);
    }
    if (atStart !== undefined && atStart.oldEnd === start && inserts(atStart) && sameCategory(first(oldText, start), last(atStart.text))) {
      setRight(startEdit, k);
    }
  });

  edits.forEach((edit, e) => {
    if (!inserts(edit)) return;
    const inserted = edit.text;
    const queued = [...queues[e]!].sort((x, y) => tokens[x]!.start - tokens[y]!.start || x - y);
    const ids = new Set([...lefts[e]!.keys(), ...queued.map((k) => tokens[k]!.contributionId), ...rights[e]!.keys()]);
    for (const id of ids) {
      let used = 0;
      const left = lefts[e]!.get(id);
      if (left !== undefined) {
        const remnant = oldText.slice(tokens[left]!.start, edit.oldStart);
        if (remnant !== "" && sameCategory(last(remnant), first(inserted))) used = consume(tokens[left]!.original, remnant, inserted, 0);
        places[left]!.end = edit.newStart + used;
      }
      for (const k of queued.filter((q) => tokens[q]!.contributionId === id)) {
        const taken = consume(tokens[k]!.original, "", inserted, used);
        places[k] = { start: edit.newStart + used, end: edit.newStart + used + taken };
        used += taken;
      }
      const right = rights[e]!.get(id);
      if (right !== undefined) {
        const { original, end } = tokens[right]!;
        const tail = oldText.slice(edit.oldEnd, end);
        const head = original.endsWith(tail) ? original.slice(0, original.length - tail.length) : "";
        let claim = 0;
        if (head !== "" && inserted.endsWith(head)) claim = head.length;
        else if (sameCategory(first(tail), last(inserted))) claim = unitsOf(inserted).at(-1)?.length ?? 0;
        places[right]!.start = Math.max(edit.newStart + used, edit.newEnd - claim);
      }
    }
  });

  const byContribution = new Map<string, number[]>();
  tokens.forEach((token, k) => {
    const members = byContribution.get(token.contributionId);
    if (members === undefined) byContribution.set(token.contributionId, [k]);
    else members.push(k);
  });
  for (const contribution of record.contributions) {
    const members = byContribution.get(contribution.id) ?? [];
    if (members.length === 0) continue;
    const spanStart = Math.min(...members.map((k) => places[k]!.start));
    const spanEnd = Math.max(...members.map((k) => places[k]!.end));
    if (newText.slice(spanStart, spanEnd) !== contribution.text) continue;
    if (members.map((k) => tokens[k]!.original).join("") !== contribution.text) continue;
    let position = spanStart;
    for (const k of members) {
      places[k] = { start: position, end: position + tokens[k]!.original.length };
      position = places[k].end;
    }
  }

  const moved: AttributionToken[] = tokens.map((token, k) => ({
    id: token.id,
    contributionId: token.contributionId,
    original: token.original,
    start: places[k]!.start,
    end: places[k]!.end,
  }));
  return { ...record, tokens: moved };
}
