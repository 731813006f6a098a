// The update section on the real page (jsdom) over the real desktop bridge, whose shell stands in
// for the back end: each case of the table starts from a fresh section and bridge.
import assert from "node:assert/strict";
import { test } from "node:test";

import { deferred } from "../../support/deferred.ts";
import { installPage } from "../../support/page-window.ts";

installPage();

const { createDesktopApi } = await import("../../../src/desktop/desktop-bridge.ts");
const { mountUpdateSection, UPDATE_ACTION_FAILED } = await import("../../../src/renderer/panels/update-panel.ts");
type UpdateState = import("../../../src/renderer/desktop-api.ts").UpdateState;
type Panel = import("../../../src/renderer/panels/update-panel.ts").UpdatePanel;

const IDLE: UpdateState = {
  version: "0.6.9",
  status: "idle",
  message: "Güncellemeleri denetleyebilirsin.",
  automatic: true,
  canCheck: true,
  canInstall: false,
};
const UNCONFIGURED: UpdateState = {
  ...IDLE,
  status: "unconfigured",
  message: "Bu paket için imzalı güncelleme kanalı yapılandırılmadı.",
  automatic: false,
  canCheck: false,
};
const DOWNLOADED: UpdateState = {
  ...IDLE,
  status: "downloaded",
  message: "Penwise 0.7.0 indirildi. Kaydet ve yeniden başlat ile kurabilirsin.",
  canInstall: true,
};

/**
 * The back end's update commands: answers by command (given the call's arguments), a held answer,
 * and the state event. Each call is recorded as its name followed by its arguments' JSON.
 */
class Shell {
  calls: string[] = [];
  answers: Record<string, (args: Record<string, unknown> | undefined) => unknown> = {};
  listeners = new Map<string, (payload: unknown) => void>();
  invoke = async (command: string, args?: Record<string, unknown>) => {
    this.calls.push(args === undefined ? command : `${command} ${JSON.stringify(args)}`);
    const answer = this.answers[command];
    return answer === undefined ? null : answer(args);
  };
  listen = async (event: string, callback: (payload: unknown) => void) => {
    this.listeners.set(event, callback);
    return () => undefined;
  };
  emit(state: unknown): void {
    this.listeners.get("penwise:update-state")?.(state);
  }
}

const $ = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

interface View {
  version: string;
  status: string;
  automatic: { checked: boolean; disabled: boolean };
  check: { disabled: boolean };
  install: { hidden: boolean; disabled: boolean };
}

function view(): View {
  const automatic = $<HTMLInputElement>("update-automatic");
  const check = $<HTMLButtonElement>("update-check");
  const install = $<HTMLButtonElement>("update-install");
  return {
    version: $("update-version").textContent ?? "",
    status: $("update-status").textContent ?? "",
    automatic: { checked: automatic.checked, disabled: automatic.disabled },
    check: { disabled: check.disabled },
    install: { hidden: install.hidden, disabled: install.disabled },
  };
}

async function settle(): Promise<void> {
  for (let n = 0; n < 10; n++) await new Promise((resolve) => setImmediate(resolve));
}

interface Case {
  name: string;
  initial: UpdateState;
  act(shell: Shell, panel: Panel): Promise<void>;
  calls: string[];
  expected: View;
}

const enabled = { checked: true, disabled: false };

const cases: Case[] = [
  {
    name: "a build without a channel shows its sentence with the controls off",
    initial: UNCONFIGURED,
    act: async () => undefined,
    calls: [],
    expected: {
      version: "v0.6.9",
      status: UNCONFIGURED.message,
      automatic: { checked: false, disabled: true },
      check: { disabled: true },
      install: { hidden: true, disabled: true },
    },
  },
  {
    name: "a double click on the check button runs one check",
    initial: IDLE,
    act: async (shell) => {
      const held = deferred<unknown>();
      shell.answers["check_for_updates"] = () => held.promise;
      $("update-check").click();
      $("update-check").click();
      await settle();
      assert.equal(view().check.disabled, true, "disabled while the check runs");
      held.resolve(DOWNLOADED);
      await settle();
    },
    calls: ["check_for_updates"],
    expected: {
      version: "v0.6.9",
      status: DOWNLOADED.message,
      automatic: enabled,
      check: { disabled: false },
      install: { hidden: false, disabled: false },
    },
  },
  {
    name: "an event with a message of 301 characters is ignored",
    initial: IDLE,
    act: async (shell) => shell.emit({ ...DOWNLOADED, message: "ı".repeat(301) }),
    calls: [],
    expected: { version: "v0.6.9", status: IDLE.message, automatic: enabled, check: { disabled: false }, install: { hidden: true, disabled: true } },
  },
  {
    name: "an event whose version has two numbers is ignored",
    initial: IDLE,
    act: async (shell) => shell.emit({ ...DOWNLOADED, version: "0.7" }),
    calls: [],
    expected: { version: "v0.6.9", status: IDLE.message, automatic: enabled, check: { disabled: false }, install: { hidden: true, disabled: true } },
  },
  {
    name: "a failed switch shows the panel's sentence and the box returns to the last state",
    initial: IDLE,
    act: async (shell) => {
      shell.answers["set_automatic_updates"] = () => {
        throw "Güncelleme tercihi güvenli biçimde kaydedilemedi.";
      };
      const box = $<HTMLInputElement>("update-automatic");
      box.checked = false;
      box.dispatchEvent(new window.Event("change"));
      await settle();
    },
    calls: ['set_automatic_updates {"enabled":false}'],
    expected: { version: "v0.6.9", status: UPDATE_ACTION_FAILED, automatic: enabled, check: { disabled: false }, install: { hidden: true, disabled: true } },
  },
  ...[
    { from: IDLE, to: false },
    { from: { ...IDLE, automatic: false }, to: true },
  ].map(({ from, to }) => ({
    name: `switching the automatic check ${to ? "on" : "off"} sends that choice and shows the state it gives back`,
    initial: from,
    act: async (shell: Shell) => {
      shell.answers["set_automatic_updates"] = (args) => ({ ...from, automatic: args?.["enabled"] });
      const box = $<HTMLInputElement>("update-automatic");
      box.checked = to;
      box.dispatchEvent(new window.Event("change"));
      await settle();
    },
    calls: [`set_automatic_updates {"enabled":${to}}`],
    expected: {
      version: "v0.6.9",
      status: IDLE.message,
      automatic: { checked: to, disabled: false },
      check: { disabled: false },
      install: { hidden: true, disabled: true },
    },
  })),
  {
    name: "while downloading the check button is off although no action runs",
    initial: IDLE,
    act: async (shell) =>
      shell.emit({ ...IDLE, status: "downloading", message: "İmzalı güncelleme indiriliyor…", canCheck: false }),
    calls: [],
    expected: {
      version: "v0.6.9",
      status: "İmzalı güncelleme indiriliyor…",
      automatic: enabled,
      check: { disabled: true },
      install: { hidden: true, disabled: true },
    },
  },
  {
    name: "install asks for the close and then shows what the back end sends",
    initial: DOWNLOADED,
    act: async (shell) => {
      shell.answers["request_update_install"] = () => {
        shell.emit({ ...DOWNLOADED, status: "installing", message: "Belgeler kaydediliyor ve güncelleme kuruluma hazırlanıyor.", canCheck: false, canInstall: false });
        return null;
      };
      $("update-install").click();
      await settle();
    },
    calls: ["request_update_install"],
    expected: {
      version: "v0.6.9",
      status: "Belgeler kaydediliyor ve güncelleme kuruluma hazırlanıyor.",
      automatic: enabled,
      check: { disabled: true },
      install: { hidden: true, disabled: true },
    },
  },
];

for (const entry of cases) {
  test(entry.name, async () => {
    const shell = new Shell();
    shell.answers["get_update_state"] = () => entry.initial;
    const { api, dispose } = await createDesktopApi(shell, { newId: () => "id", now: () => "2025-04-01T12:00:00.000Z" });
    const host = document.createElement("div");
    document.body.append(host);
    const panel = mountUpdateSection(host, api, () => false);
    try {
      assert.deepEqual(view(), {
        version: "…",
        status: "Güncelleme durumu yükleniyor…",
        automatic: { checked: true, disabled: true },
        check: { disabled: true },
        install: { hidden: true, disabled: true },
      });
      await panel.initialize();
      shell.calls = [];
      await entry.act(shell, panel);
      assert.deepEqual(shell.calls, entry.calls);
      assert.deepEqual(view(), entry.expected);
    } finally {
      panel.dispose();
      dispose();
      host.remove();
    }
  });
}

test("nothing runs or redraws while the window closes, and the close waits for the running action", async () => {
  const shell = new Shell();
  shell.answers["get_update_state"] = () => IDLE;
  const { api } = await createDesktopApi(shell, { newId: () => "id", now: () => "2025-04-01T12:00:00.000Z" });
  const host = document.createElement("div");
  document.body.append(host);
  let closing = false;
  const panel = mountUpdateSection(host, api, () => closing);
  await panel.initialize();
  const held = deferred<unknown>();
  shell.answers["check_for_updates"] = () => held.promise;
  $("update-check").click();
  closing = true;
  let prepared = false;
  const preparing = panel.prepareClose().then(() => {
    prepared = true;
  });
  await settle();
  assert.equal(prepared, false);
  held.reject("x");
  await preparing;
  assert.equal(view().status, IDLE.message, "no failure shown while closing");
  $("update-check").click();
  shell.emit(DOWNLOADED);
  assert.deepEqual(shell.calls, ["get_update_state", "check_for_updates"]);
  assert.equal(view().install.hidden, true);
  host.remove();
});
