// The AI, settings and account calls of the desktop bridge. Each command answers in an envelope
// ({ok: true, value} or {ok: false, error: {message}}); `invokeAI` unwraps it, and every call
// checks its argument before it is sent and rebuilds the value before it is handed on.
import type {
  ConnectionDraft,
  GenerationRequest,
  ProfileInput,
  SignInCredentials,
} from "../model/ai-types.ts";
import type { AIApi } from "../renderer/desktop-api.ts";
import {
  INVALID,
  canceled,
  connectedSettings,
  connectionId,
  connectionInput,
  generationInput,
  generationResult,
  modelCatalog,
  profileInput,
  publicSettings,
  requestId,
  signInCredentials,
  signInPrompt,
  signInStatus,
} from "./ai-boundary.ts";

export const AI_UNREACHABLE = "Penwise’un AI bağlantısı tamamlanamadı. Uygulamayı yeniden açıp tekrar dene.";
const CLOSED = "Belge penceresi kapandı.";
const MAX_MESSAGE = 600;
const CONTROL = /[\u0000-\u001f\u007f]/;

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The envelope's value, not yet checked; a refusal carries the back end's sentence when it is a fit one. */
export async function invokeAI(call: () => Promise<unknown>): Promise<unknown> {
  let reply: unknown;
  try {
    reply = await call();
  } catch {
    throw new Error(AI_UNREACHABLE);
  }
  if (isRecord(reply) && reply["ok"] === true && Object.hasOwn(reply, "value")) return reply["value"];
  if (isRecord(reply) && reply["ok"] === false && isRecord(reply["error"])) {
    const message = reply["error"]["message"];
    if (typeof message === "string" && message.length >= 1 && message.length <= MAX_MESSAGE && !CONTROL.test(message)) {
      throw new Error(message);
    }
  }
  throw new Error(INVALID);
}

export interface AICalls {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  disposed(): boolean;
}

/** The AI, settings and account members of the page's desktop API. */
export function createAIApi(calls: AICalls): AIApi {
  async function ai<T>(command: string, args: Record<string, unknown> | undefined, project: (value: unknown) => T): Promise<T> {
    if (calls.disposed()) throw new Error(CLOSED);
    const value = await invokeAI(() => calls.invoke(command, args));
    if (calls.disposed()) throw new Error(CLOSED);
    return project(value);
  }

  return {
    getSettings: () => ai("get_settings", undefined, publicSettings),
    signInMorvaneWithPassword: async (credentials: SignInCredentials) =>
      ai("sign_in_morvane_with_password", { credentials: signInCredentials(credentials) }, connectedSettings),
    startMorvaneSignIn: () => ai("start_morvane_sign_in", undefined, signInPrompt),
    pollMorvaneSignIn: () => ai("poll_morvane_sign_in", undefined, signInStatus),
    cancelMorvaneSignIn: () => ai("cancel_morvane_sign_in", undefined, canceled),
    signOutMorvane: () => ai("sign_out_morvane", undefined, publicSettings),
    openPlinksPricing: () => ai("open_plinks_pricing", undefined, canceled),
    saveProfile: async (profile: ProfileInput) => ai("save_profile", { profile: profileInput(profile) }, publicSettings),
    saveConnection: async (draft: ConnectionDraft) => ai("save_connection", { draft: connectionInput(draft) }, publicSettings),
    removeConnection: async (id: string) => ai("remove_connection", { id: connectionId(id) }, publicSettings),
    getModels: async (id: string) => {
      const checked = connectionId(id);
      return ai("list_models", { connectionId: checked }, (value) => modelCatalog(value, checked));
    },
    generate: async (request: GenerationRequest) => {
      const checked = generationInput(request);
      return ai("generate", { request: checked }, (value) => generationResult(value, checked));
    },
    cancelAI: async (id: string) => ai("cancel_ai", { requestId: requestId(id) }, canceled),
  };
}
