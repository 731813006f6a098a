// The update family of the bridge: which states it accepts and rebuilds, its one failure sentence
// for every refusal, and the update-state event through the real bridge.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { CLOSED, createDesktopApi, type DesktopTransport } from "../../src/desktop/desktop-bridge.ts";
import { UPDATE_ERROR, updateState } from "../../src/desktop/update-bridge.ts";
import type { UpdateState } from "../../src/renderer/desktop-api.ts";

const STATE: UpdateState = {
  version: "0.6.9",
  status: "downloaded",
  message: "Penwise 0.7.0 indirildi. Kaydet ve yeniden başlat ile kurabilirsin.",
  automatic: true,
  canCheck: true,
  canInstall: true,
};

class FakeShell implements DesktopTransport {
  calls: [string, Record<string, unknown> | undefined][] = [];
  listeners = new Map<string, (payload: unknown) => void>();
  answer: (command: string) => unknown = () => STATE;
  invoke = async (command: string, args?: Record<string, unknown>) => {
    this.calls.push([command, args]);
    return this.answer(command);
  };
  listen = async (event: string, callback: (payload: unknown) => void) => {
    this.listeners.set(event, callback);
    return () => undefined;
  };
}

const environment = { newId: () => "00000000-0000-4000-8000-000000000001", now: () => "2025-04-01T12:00:00.000Z" };

async function rejectsWith(promise: Promise<unknown>, sentence: string): Promise<void> {
  await assert.rejects(promise, (error: unknown) => error instanceof Error && error.message === sentence);
}

describe("the state check", () => {
  test("rebuilds the six fields of a state it accepts", () => {
    assert.deepEqual(updateState({ ...STATE, extra: "x" }), STATE);
    assert.deepEqual(updateState({ ...STATE, version: "1.0.0-beta.2", status: "unsupported", message: "a".repeat(300) }), {
      ...STATE,
      version: "1.0.0-beta.2",
      status: "unsupported",
      message: "a".repeat(300),
    });
  });

  test("refuses every other value with the family's sentence", () => {
    const cases: [string, unknown][] = [
      ["null", null],
      ["a list", [STATE]],
      ["a two-number version", { ...STATE, version: "0.7" }],
      ["a version with a build suffix", { ...STATE, version: "0.7.0+1" }],
      ["an unknown status", { ...STATE, status: "installed" }],
      ["a message of 301 units", { ...STATE, message: "a".repeat(301) }],
      ["a flag as text", { ...STATE, canInstall: "true" }],
      ["a missing flag", { ...STATE, automatic: undefined }],
    ];
    for (const [name, value] of cases) {
      assert.throws(() => updateState(value), (error: unknown) => error instanceof Error && error.message === UPDATE_ERROR, name);
    }
  });
});

describe("the update calls", () => {
  test("each command is called by its name and its value is checked", async () => {
    const shell = new FakeShell();
    const { api } = await createDesktopApi(shell, environment);
    assert.deepEqual(await api.getUpdateState(), STATE);
    assert.deepEqual(await api.checkForUpdates(), STATE);
    assert.deepEqual(await api.setAutomaticUpdates(false), STATE);
    assert.equal(await api.installUpdate(), undefined);
    assert.deepEqual(shell.calls, [
      ["get_update_state", undefined],
      ["check_for_updates", undefined],
      ["set_automatic_updates", { enabled: false }],
      ["request_update_install", undefined],
    ]);

    shell.answer = () => ({ ...STATE, version: "0.7" });
    await rejectsWith(api.checkForUpdates(), UPDATE_ERROR);
    shell.answer = () => {
      throw "Kurulmaya hazır bir güncelleme bulunamadı.";
    };
    await rejectsWith(api.installUpdate(), UPDATE_ERROR);
    await rejectsWith(api.getUpdateState(), UPDATE_ERROR);
  });

  test("the event reaches every subscriber, in order, only when its state passes", async () => {
    const shell = new FakeShell();
    const bridge = await createDesktopApi(shell, environment);
    const seen: string[] = [];
    const stop = bridge.api.onUpdateState((state) => seen.push(`a:${state.status}`));
    bridge.api.onUpdateState((state) => seen.push(`b:${state.status}`));
    const emit = shell.listeners.get("penwise:update-state")!;
    emit({ ...STATE, status: "checking" });
    emit({ ...STATE, message: "x".repeat(301) });
    emit("downloaded");
    stop();
    emit({ ...STATE, status: "idle" });
    assert.deepEqual(seen, ["a:checking", "b:checking", "b:idle"]);

    bridge.dispose();
    emit(STATE);
    assert.deepEqual(seen, ["a:checking", "b:checking", "b:idle"]);
    await rejectsWith(bridge.api.checkForUpdates(), CLOSED);
  });
});
