// The update calls of the desktop bridge: every command failure and every value that fails its
// check becomes the family's one sentence, and the update-state event is checked the same way,
// dropping what does not pass.
import type { UpdateApi, UpdateState, UpdateStatus } from "../renderer/desktop-api.ts";

export const UPDATE_ERROR = "Penwise güncelleme işlemi tamamlanamadı.";

export const UPDATE_STATUSES: ReadonlySet<string> = new Set<UpdateStatus>([
  "unconfigured",
  "unsupported",
  "idle",
  "checking",
  "downloading",
  "downloaded",
  "installing",
  "error",
]);

const VERSION = /^\d+\.\d+\.\d+(?:-[a-zA-Z0-9.-]+)?$/;
const MAX_MESSAGE = 300;

/** The state rebuilt from its six fields; `UPDATE_ERROR` for anything else. */
export function updateState(value: unknown): UpdateState {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Error(UPDATE_ERROR);
  const { version, status, message, automatic, canCheck, canInstall } = value as Record<string, unknown>;
  if (
    typeof version !== "string" ||
    !VERSION.test(version) ||
    typeof status !== "string" ||
    !UPDATE_STATUSES.has(status) ||
    typeof message !== "string" ||
    message.length > MAX_MESSAGE ||
    typeof automatic !== "boolean" ||
    typeof canCheck !== "boolean" ||
    typeof canInstall !== "boolean"
  ) {
    throw new Error(UPDATE_ERROR);
  }
  return { version, status: status as UpdateStatus, message, automatic, canCheck, canInstall };
}

export interface UpdateCalls {
  /** The bridge's guarded call: "Belge penceresi kapandı." once disposed, else `failure` for any refusal. */
  invokeCommand(command: string, args: Record<string, unknown> | undefined, failure: string): Promise<unknown>;
  disposed(): boolean;
}

export interface UpdateEvents {
  /** Hands the event's payload on to the update-state callbacks when it passes `updateState`. */
  updateStateEvent(payload: unknown): void;
  api: UpdateApi;
}

/** The update members of the page's desktop API and the listener of "penwise:update-state". */
export function createUpdateApi(calls: UpdateCalls): UpdateEvents {
  const callbacks = new Set<(state: UpdateState) => void>();

  const stateOf = async (command: string, args?: Record<string, unknown>) =>
    updateState(await calls.invokeCommand(command, args, UPDATE_ERROR));

  function updateStateEvent(payload: unknown): void {
    if (calls.disposed()) return;
    let state: UpdateState;
    try {
      state = updateState(payload);
    } catch {
      return;
    }
    for (const callback of [...callbacks]) {
      try {
        callback(state);
      } catch (error) {
        console.error(error);
      }
    }
  }

  const api: UpdateApi = {
    getUpdateState: () => stateOf("get_update_state"),
    checkForUpdates: () => stateOf("check_for_updates"),
    setAutomaticUpdates: (enabled: boolean) => stateOf("set_automatic_updates", { enabled }),
    installUpdate: async () => {
      await calls.invokeCommand("request_update_install", undefined, UPDATE_ERROR);
    },
    onUpdateState: (callback: (state: UpdateState) => void) => {
      if (calls.disposed()) return () => undefined;
      callbacks.add(callback);
      return () => {
        callbacks.delete(callback);
      };
    },
  };
  return { updateStateEvent, api };
}
