// The page's side of the desktop shell: command calls and event listening.
//
// A call is posted as JSON text {cmd, args} to the shell's script message handler (or, with large
// text arguments, as [JSON text {cmd, args, raw: [names]}, ...texts]), which answers
// with JSON text {kind: "value", value} or {kind: "error", error}. Events arrive in batches through
// a function the shell calls by name; each goes to the listeners of its name in the order they
// were registered.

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

// Calls a back-end command. Resolves with its value; rejects with its error sentence as a plain
// string. The texts of `raw` are arguments too, posted beside the call's JSON rather than escaped
// into it: a workspace of tens of megabytes is then neither escaped here nor parsed out again by
// the shell.
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}, raw: Record<string, string> = {}): Promise<T> {
  const handler = host().webkit?.messageHandlers?.[HANDLER];
  if (!handler) throw UNAVAILABLE;
  const names = Object.keys(raw);
  const message = names.length === 0 ? JSON.stringify({ cmd, args }) : [JSON.stringify({ cmd, args, raw: names }), ...names.map((name) => raw[name]!)];
  const reply = parseReply(await handler.postMessage(message));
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
