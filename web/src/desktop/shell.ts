// The page's side of the desktop shell: command calls and event listening.
//
// A call is posted as JSON text {cmd, args} to the shell's script message handler (or, with large
// text arguments, as [JSON text {cmd, args, raw}, ...texts], see `invoke`, its texts perhaps
// staged ahead as [JSON text {stage: n}, ...n texts]), which answers
// with JSON text {kind: "value", value} or {kind: "error", error}. Events arrive in batches through
// a function the shell calls by name; each goes to the listeners of its name in the order they
// were registered.

import { atOnce, inSteps, pauseForInput, type Steps } from "../model/steps.ts";
import { utf8ByteLength } from "../model/utf8.ts";

type Reply = { kind: "value"; value: unknown } | { kind: "error"; error: string };

interface MessageHandler {
  postMessage(message: string | string[]): Promise<unknown>;
}

type ShellWindow = {
  webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  __penwiseShellEvents?: (batch: unknown) => void;
};

export type EventHandler<T = unknown> = (payload: T) => void;
export type Unlisten = () => void;

const HANDLER = "penwiseIpc";
const RECEIVER = "__penwiseShellEvents";
const UNAVAILABLE = "Masaüstü kabuğuna ulaşılamıyor.";
const BAD_REPLY = "Masaüstü kabuğunun yanıtı okunamadı.";

type Listener = { event: string; handler: EventHandler<never> };
const listeners = new Map<number, Listener>();
let nextListener = 1;

function host(): ShellWindow {
  return globalThis as unknown as ShellWindow;
}

function deliver(batch: unknown): void {
  if (!Array.isArray(batch)) return;
  for (const entry of batch) {
    if (!Array.isArray(entry) || typeof entry[0] !== "string") continue;
    const [event, payload] = entry as [string, unknown];
    // Map iteration follows insertion order, which is registration order.
    for (const listener of [...listeners.values()]) {
      if (listener.event !== event) continue;
      try {
        (listener.handler as EventHandler<unknown>)(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }
}

function installReceiver(): void {
  const target = host();
  if (Object.prototype.hasOwnProperty.call(target, RECEIVER)) return;
  Object.defineProperty(target, RECEIVER, { value: deliver, writable: false, configurable: false, enumerable: false });
}

function parseReply(text: unknown): Reply | undefined {
  if (typeof text !== "string") return undefined;
  let reply: unknown;
  try {
    reply = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof reply !== "object" || reply === null) return undefined;
  const { kind } = reply as { kind?: unknown };
  if (kind === "value" && "value" in reply) return reply as Reply;
  if (kind === "error" && typeof (reply as { error?: unknown }).error === "string") return reply as Reply;
  return undefined;
}

/** Where each piece of a large argument lies in the text the shell kept of the last call. */
interface KeptPieces {
  id: string;
  pieces: readonly string[];
  offsets: readonly number[];
  bytes: readonly number[];
  /** The bytes of the whole text. */
  total: number;
  /** Each piece's text to its index, the last one where a text occurs twice. */
  index: Map<string, number>;
}

type Part = number | [offset: number, length: number];
type Frame = Record<string, { parts: Part[]; id?: string; base?: string }>;

// What the shell kept of the last call's pieces, by command and argument name, with the number of
// the latest call sent for them: only that call's answer may say what the shell now holds.
const kept = new Map<string, { latest: number; pieces?: KeptPieces }>();
let nextCall = 1;

// Shorter pieces travel as text: their span would take more room in the call than they do.
const SHORTEST_SPAN = 64;

// How many pieces are framed in one step of a large call.
const PIECES_PER_STEP = 64;

/**
 * The parts of an argument sent as pieces: each piece the shell kept from the last call is a span
 * of that call's text, neighbouring spans merged; the others are new texts, whose indices count
 * from `first`.
 */
function* framedParts(pieces: readonly string[], base: KeptPieces | undefined, first: number) {
  const parts: Part[] = [];
  const texts: string[] = [];
  const bytes: number[] = [];
  let previous = -1;
  // The shell takes spans that together are no longer than the text it kept.
  let spanned = 0;
  const total = base?.total ?? 0;
  for (const [n, piece] of pieces.entries()) {
    if (n % PIECES_PER_STEP === PIECES_PER_STEP - 1) yield;
    // The piece after the last one found is tried first, whatever its length: unchanged stretches
    // stay one span.
    let at =
      base === undefined
        ? undefined
        : previous >= 0 && base.pieces[previous + 1] === piece
          ? previous + 1
          : piece.length < SHORTEST_SPAN
            ? undefined
            : base.index.get(piece);
    if (at !== undefined && spanned + base!.bytes[at]! > total) at = undefined;
    const last = parts[parts.length - 1];
    if (at === undefined) {
      parts.push(first + texts.length);
      texts.push(piece);
      bytes.push(utf8ByteLength(piece));
      previous = -1;
      continue;
    }
    if (Array.isArray(last) && previous >= 0 && at === previous + 1) last[1] += base!.bytes[at]!;
    else parts.push([base!.offsets[at]!, base!.bytes[at]!]);
    bytes.push(base!.bytes[at]!);
    spanned += base!.bytes[at]!;
    previous = at;
  }
  return { parts, texts, bytes };
}

function* keptPieces(id: string, pieces: readonly string[], bytes: readonly number[]): Steps<KeptPieces> {
  const offsets: number[] = [];
  const index = new Map<string, number>();
  let offset = 0;
  for (const [at, piece] of pieces.entries()) {
    if (at % PIECES_PER_STEP === PIECES_PER_STEP - 1) yield;
    offsets.push(offset);
    offset += bytes[at]!;
    if (piece.length >= SHORTEST_SPAN) index.set(piece, at);
  }
  return { id, pieces, offsets, bytes, index, total: offset };
}

interface FramedCall {
  frame: Frame;
  texts: string[];
  /** What the shell will hold once the call is answered, by the key of its argument. */
  sent: Array<{ key: string; pieces: KeptPieces }>;
}

type Claimed = Array<{ name: string; key: string; base: KeptPieces | undefined }>;

/**
 * What the shell keeps of the call's arguments in pieces, read and claimed for call `number` when
 * it is made, in the order the calls are posted: a call made later names no base that this one
 * replaces.
 */
function claimKept(cmd: string, raw: Record<string, string | readonly string[]>, number: number): Claimed {
  const claimed: Claimed = [];
  for (const name of Object.keys(raw)) {
    const key = `${cmd}\n${name}`;
    if (typeof raw[name] === "string") {
      kept.delete(key);
      continue;
    }
    // No base while another call for it is under way: that call may replace what the base names.
    claimed.push({ name, key, base: kept.get(key)?.pieces });
    kept.set(key, { latest: number });
  }
  return claimed;
}

/** The frame and texts of a call whose kept texts were claimed. */
function* framedCall(raw: Record<string, string | readonly string[]>, claimed: Claimed): Steps<FramedCall> {
  const frame: Frame = {};
  const texts: string[] = [];
  const sent: FramedCall["sent"] = [];
  for (const [name, value] of Object.entries(raw)) {
    if (typeof value === "string") {
      frame[name] = { parts: [texts.length] };
      texts.push(value);
      continue;
    }
    const { key, base } = claimed.find((entry) => entry.name === name)!;
    const framed = yield* framedParts(value, base, texts.length);
    const id = crypto.randomUUID();
    frame[name] = base === undefined ? { parts: framed.parts, id } : { parts: framed.parts, id, base: base.id };
    texts.push(...framed.texts);
    sent.push({ key, pieces: yield* keptPieces(id, value, framed.bytes) });
  }
  return { frame, texts, sent };
}

/** The UTF-16 units of the call's texts, each argument given as pieces counted whole. */
function unitsOf(raw: Record<string, string | readonly string[]>): number {
  let units = 0;
  for (const value of Object.values(raw)) {
    if (typeof value === "string") units += value.length;
    else for (const piece of value) units += piece.length;
  }
  return units;
}

// Calls a back-end command. Resolves with its value; rejects with its error sentence as a plain
// string. The texts of `raw` are arguments too, posted beside the call's JSON rather than escaped
// into it: a workspace of tens of megabytes is then neither escaped here nor parsed out again by
// the shell. An argument given as pieces is their text joined; the shell keeps it, and the next
// call of the command sends only the pieces that are new and names the others by where they lie
// in the kept text. A large call is framed in steps between which keys get through, holding back
// every other call until it has been posted.
export async function invoke<T = unknown>(
  cmd: string,
  args: Record<string, unknown> = {},
  raw: Record<string, string | readonly string[]> = {},
): Promise<T> {
  const handler = host().webkit?.messageHandlers?.[HANDLER];
  if (!handler) throw UNAVAILABLE;
  if (Object.keys(raw).length === 0) return answer<T>(await post(handler, JSON.stringify({ cmd, args })));
  const number = nextCall++;
  const claimed = claimKept(cmd, raw, number);
  if (unitsOf(raw) <= STAGE_ABOVE) {
    const { frame, texts, sent } = atOnce(framedCall(raw, claimed));
    return answered<T>(sent, number, post(handler, [JSON.stringify({ cmd, args, raw: frame }), ...texts]));
  }
  while (staging) await staging;
  let posted!: () => void;
  staging = new Promise((resolve) => (posted = resolve));
  let reply: Promise<unknown>;
  let sent: FramedCall["sent"] = [];
  try {
    const framed = (await inSteps(framedCall(raw, claimed), pauseForInput, () => false))!;
    sent = framed.sent;
    reply = (await postFramed(handler, { cmd, args }, framed.frame, framed.texts)).reply;
  } catch (error) {
    reply = Promise.reject(error);
  } finally {
    staging = undefined;
    posted();
  }
  return answered<T>(sent, number, reply);
}

/** The reply's answer; what the shell holds afterwards is noted for the call's arguments in pieces. */
async function answered<T>(sent: FramedCall["sent"], number: number, posting: Promise<unknown>): Promise<T> {
  let reply: unknown;
  try {
    reply = await posting;
  } catch (error) {
    forgetUnlessLater(sent, number);
    throw error;
  }
  const ok = typeof reply === "string" && parseReply(reply)?.kind === "value";
  for (const { key, pieces } of sent) {
    if (kept.get(key)?.latest !== number) continue;
    if (ok) kept.set(key, { latest: number, pieces });
    else kept.delete(key);
  }
  return answer<T>(reply);
}

// Texts that are longer than this in all are posted ahead of their call, in messages of at most
// STAGE_MESSAGE UTF-16 units: WebKit copies a message in one task of the page, which then holds
// off keys for as long as the copy takes.
const STAGE_ABOVE = 256 * 1024;
const STAGE_MESSAGE = 128 * 1024;

// Settles once the large call under way has been posted: a framed call posted before that would
// take its staged texts as its own, or name a base that call replaces; the others keep their
// order behind it.
let staging: Promise<void> | undefined;

async function post(handler: MessageHandler, message: string | string[]): Promise<unknown> {
  while (staging) await staging;
  return handler.postMessage(message);
}

/** `text` in consecutive slices that each fit a staging message, never cut within a surrogate pair. */
function slices(text: string): string[] {
  const out: string[] = [];
  let at = 0;
  while (text.length - at > STAGE_MESSAGE) {
    let end = at + STAGE_MESSAGE;
    const last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
    out.push(text.slice(at, end));
    at = end;
  }
  out.push(text.slice(at));
  return out;
}

// A large call's texts go ahead in small staging messages, the last of them with the call itself;
// a text longer than a message travels as several, and its index in the parts becomes theirs.
// Runs while the caller holds back other calls; resolves, once the call is posted, to its reply.
async function postFramed(
  handler: MessageHandler,
  call: { cmd: string; args: Record<string, unknown> },
  frame: Frame,
  texts: readonly string[],
): Promise<{ reply: Promise<unknown> }> {
  let units = 0;
  for (const text of texts) units += text.length;
  if (units <= STAGE_ABOVE) return { reply: handler.postMessage([JSON.stringify({ ...call, raw: frame }), ...texts]) };
  const indices: number[][] = [];
  const values: string[] = [];
  for (const text of texts) {
    const pieces = slices(text);
    indices.push(pieces.map((_, at) => values.length + at));
    values.push(...pieces);
  }
  const staged: Frame = {};
  for (const [name, framing] of Object.entries(frame)) {
    const parts = framing.parts.flatMap((part): Part[] => (typeof part === "number" ? indices[part]! : [part]));
    staged[name] = { ...framing, parts };
  }
  let message: string[] = [];
  let size = 0;
  for (const value of values) {
    if (message.length > 0 && size + value.length > STAGE_MESSAGE) {
      answer(await handler.postMessage([JSON.stringify({ stage: message.length }), ...message]));
      message = [];
      size = 0;
    }
    message.push(value);
    size += value.length;
  }
  return { reply: handler.postMessage([JSON.stringify({ ...call, raw: staged }), ...message]) };
}

function forgetUnlessLater(sent: ReadonlyArray<{ key: string }>, number: number): void {
  for (const { key } of sent) if (kept.get(key)?.latest === number) kept.delete(key);
}

function answer<T>(text: unknown): T {
  const reply = parseReply(text);
  if (!reply) throw BAD_REPLY;
  if (reply.kind === "error") throw reply.error;
  return reply.value as T;
}

// Listens to a back-end event. Resolves, once the shell has registered the listener, to a
// function that stops listening.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
  installReceiver();
  const id = nextListener++;
  listeners.set(id, { event, handler: handler as EventHandler<never> });
  try {
    await invoke("plugin:event|listen", { event, handler: id });
  } catch (error) {
    listeners.delete(id);
    throw error;
  }
  return () => {
    if (!listeners.delete(id)) return;
    invoke("plugin:event|unlisten", { event, eventId: id }).catch(() => undefined);
  };
}
