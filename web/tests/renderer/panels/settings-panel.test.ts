// The "Profil ve ayarlar" dialog in the editor application on the real page markup (jsdom),
// opened from the side bar, over the bridge's own AI members and a back end that keeps the
// settings and the keys the way the real one does: keys stay behind, the page sees `hasKey`.
import assert from "node:assert/strict";
import { mock, test } from "node:test";

import { installPage } from "../../support/page-window.ts";

installPage();

const app = await import("../../../src/renderer/app.ts");
const { TestBridge } = await import("../../support/test-bridge.ts");
const { GATEWAY_BASE_URL, MORVANE_ACCOUNT_CONNECTION } = await import("../../../src/model/ai-types.ts");
const { emptyAttribution } = await import("../../../src/model/attribution/index.ts");

type Loose = Record<string, any>;

const INVALID = "Penwise beklenmeyen bir AI yanıtı aldı. Lütfen tekrar dene.";
const WRONG_PASSWORD = "E-posta adresi veya parola hatalı.";
const EMAIL = "yazar@ornek.example";
const LATER = Math.floor(Date.now() / 1_000) + 86_400;

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((yes) => (resolve = yes));
  return { promise, resolve };
}

/** The settings commands as the back end answers them, with the keys kept on its side. */
class FakeBackEnd {
  displayName = "";
  connections: Loose[] = [];
  keys = new Map<string, string>();
  account: { email: string; expiresAt: number } | undefined;
  password = "doğru parola";
  polls: (() => Promise<Loose>)[] = [];
  brokenView = false;
  private made = 0;

  view(): Loose {
    if (this.brokenView) return { version: 1, profile: { displayName: "" }, connections: [{ id: "x" }] };
    const connections: Loose[] = this.connections.map((row) => ({ ...row, hasKey: (this.keys.get(row["id"]) ?? "") !== "" }));
    if (this.account !== undefined) {
      connections.push({ id: MORVANE_ACCOUNT_CONNECTION, name: "Morvane", provider: "gateway", baseUrl: GATEWAY_BASE_URL, hasKey: true });
    }
    return { version: 1, profile: { displayName: this.displayName }, connections, ...(this.account ? { account: this.account } : {}) };
  }

  connect(): void {
    this.account = { email: EMAIL, expiresAt: LATER };
  }

  install(bridge: InstanceType<typeof TestBridge>): void {
    const ok = (value: unknown) => ({ ok: true, value });
    const answer = (command: string, reply: (args: Loose) => unknown) => bridge.aiCommands.set(command, (args) => reply(args ?? {}));
    answer("get_settings", () => ok(this.view()));
    answer("save_profile", ({ profile }) => {
      this.displayName = profile.displayName;
      return ok(this.view());
    });
    answer("save_connection", ({ draft }) => {
      const id = draft.id ?? `baglanti-${++this.made}`;
      const row = { id, name: draft.name, provider: draft.provider, baseUrl: draft.baseUrl };
      const at = this.connections.findIndex((old) => old["id"] === id);
      if (at < 0) this.connections.push(row);
      else this.connections[at] = row;
      if (draft.apiKey !== undefined && draft.apiKey !== "") this.keys.set(id, draft.apiKey);
      return ok(this.view());
    });
    answer("remove_connection", ({ id }) => {
      this.connections = this.connections.filter((row) => row["id"] !== id);
      this.keys.delete(id);
      return ok(this.view());
    });
    answer("sign_in_morvane_with_password", ({ credentials }) => {
      if (credentials.password !== this.password) return { ok: false, error: { message: WRONG_PASSWORD } };
      this.connect();
      return ok(this.view());
    });
    answer("start_morvane_sign_in", () => ok({ code: "BCDF-2345", expiresIn: 600, intervalSeconds: 5 }));
    answer("poll_morvane_sign_in", () => (this.polls.shift() ?? (async () => ({ status: "pending" })))().then(ok));
    answer("cancel_morvane_sign_in", () => ok(null));
    answer("sign_out_morvane", () => {
      this.account = undefined;
      return ok(this.view());
    });
    answer("open_plinks_pricing", () => ok(null));
  }
}

const document0 = {
  id: "00000000-0000-4000-8000-000000000001",
  title: "Deneme",
  delta: { ops: [{ insert: "Merhaba.\n" }] },
  createdAt: "2026-01-01T00:00:00.000Z",
  updatedAt: "2026-01-01T00:00:00.000Z",
  origin: "created" as const,
  language: "tr",
  attribution: emptyAttribution(),
};
const backEnd = new FakeBackEnd();
backEnd.displayName = "Ayşe";
const bridge = new TestBridge({ version: 1, activeId: document0.id, documents: [document0] });
backEnd.install(bridge);
const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-15T04:00:00.000Z" };
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
await application.initialize();

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const input = (id: string) => $<HTMLInputElement>(id);
const dialog = () => $<HTMLDialogElement>("settings-dialog");
const cards = () => [...$("connection-list").querySelectorAll(".connection-card")];
const sent = (command: string) => bridge.aiCalls.filter(([name]) => name === command).map(([, args]) => args);

async function settle(): Promise<void> {
  for (let n = 0; n < 20; n++) await new Promise((resolve) => setImmediate(resolve));
}

async function click(id: string): Promise<void> {
  $<HTMLButtonElement>(id).click();
  await settle();
}

function submit(id: string): void {
  $<HTMLFormElement>(id).dispatchEvent(new Event("submit", { cancelable: true }));
}

function type(id: string, text: string): void {
  input(id).value = text;
}

function chooseProvider(id: string): void {
  const select = $<HTMLSelectElement>("connection-provider");
  select.value = id;
  select.dispatchEvent(new Event("change"));
}

function openDialog(): void {
  if (!dialog().open) $("profile-toggle").click();
}

test("after the workspace the settings are loaded; the side bar's profile entry opens the dialog", async () => {
  assert.deepEqual(bridge.aiCalls[0], ["get_settings", undefined]);
  assert.equal($("profile-label").textContent, "Ayşe");
  assert.equal(application.currentSettings?.profile.displayName, "Ayşe");
  assert.equal($("connection-list").textContent, "Gateway’ini veya kendi API hesabını bağla. Henüz bir bağlantı eklenmedi.");
  assert.equal(dialog().open, false);

  $("profile-toggle").focus();
  $("profile-toggle").click();
  assert.equal(dialog().open, true);
  assert.equal(document.activeElement, input("profile-name"));
  assert.equal(input("profile-name").value, "Ayşe");
  assert.equal($("settings-heading").textContent, "Profil ve ayarlar");
  assert.equal($("morvane-account").hidden, false);
  assert.equal($("morvane-account-status").textContent, "AI ve Heraldo için Morvane hesabını bu cihaza bağla.");
  assert.equal($("morvane-password-form").hidden, false);
  assert.equal($("morvane-sign-out").hidden, true);

  const escape = new Event("cancel", { cancelable: true });
  dialog().dispatchEvent(escape);
  assert.equal(escape.defaultPrevented, true);
  assert.equal(dialog().open, false);
  assert.equal(document.activeElement, $("profile-toggle"));
});

test("the profile is saved trimmed and its name, written as text, labels the side bar", async () => {
  openDialog();
  type("profile-name", "  <b>Ayşe</b> ");
  submit("profile-form");
  await settle();
  assert.deepEqual(sent("save_profile").at(-1), { profile: { displayName: "<b>Ayşe</b>" } });
  assert.equal($("profile-label").textContent, "<b>Ayşe</b>");
  assert.equal($("profile-label").querySelector("b"), null);
  assert.equal($("settings-feedback").textContent, "Profilin kaydedildi.");
  type("profile-name", "");
  submit("profile-form");
  await settle();
  assert.equal($("profile-label").textContent, "Profil ve ayarlar");
});

test("a new connection: the provider fills the form, the key leaves the field at once and never comes back", async () => {
  openDialog();
  await click("connection-new");
  assert.equal($("connection-form").hidden, false);
  assert.equal($("connection-form-heading").textContent, "Yeni bağlantı");
  assert.equal($<HTMLSelectElement>("connection-provider").value, "gateway");
  assert.equal(input("connection-name").value, "Morvane Gateway");
  assert.equal(input("connection-url").value, GATEWAY_BASE_URL);
  assert.equal(input("connection-key").required, true);
  assert.equal($("connection-delete").hidden, true);

  chooseProvider("custom");
  assert.equal(input("connection-url").value, "");
  assert.equal(input("connection-name").value, "Diğer (OpenAI uyumlu)");
  const name = '<img src="x" onerror="alert(1)">Yerel';
  type("connection-name", ` ${name} `);
  type("connection-url", " http://127.0.0.1:11434/v1 ");
  const key = "sk-gizli-" + "k".repeat(9_000);
  type("connection-key", key);
  submit("connection-form");
  assert.equal(input("connection-key").value, "", "cleared before the call returns");
  await settle();

  assert.deepEqual(sent("save_connection").at(-1), {
    draft: { name, provider: "custom", baseUrl: "http://127.0.0.1:11434/v1", apiKey: key },
  });
  assert.equal(backEnd.keys.get("baglanti-1"), key, "a key longer than 8,192 is kept whole");
  assert.equal($("connection-form").hidden, true);
  assert.equal($("settings-feedback").textContent, "Bağlantı kaydedildi. AI sekmesinden model listesini yükleyebilirsin.");
  assert.equal(cards().length, 1);
  const card = cards()[0]!;
  assert.equal(card.querySelector("img"), null);
  assert.equal(card.querySelector(".connection-name")!.textContent, name);
  assert.equal(card.querySelector(".connection-marker")!.textContent, "<");
  assert.equal(card.querySelector(".connection-detail")!.textContent, "Diğer (OpenAI uyumlu) · Anahtar kayıtlı");
  assert.ok(!document.documentElement.outerHTML.includes("sk-gizli"));
  for (const field of document.querySelectorAll("input")) assert.ok(!field.value.includes("sk-gizli"), field.id);
  assert.ok(!JSON.stringify(bridge.stores).includes("sk-gizli"));
});

test("a key longer than the back end takes is refused on submit with a sentence, never cut", async () => {
  openDialog();
  await click("connection-new");
  assert.equal(input("connection-key").hasAttribute("maxlength"), false);
  const before = sent("save_connection").length;
  type("connection-key", "k".repeat(16_385));
  submit("connection-form");
  await settle();
  assert.equal(input("connection-key").value, "");
  assert.equal(sent("save_connection").length, before);
  assert.equal(
    $("settings-feedback").textContent,
    "API anahtarı en çok 16.384 karakter olabilir. Bu anahtar kaydedilmedi; tamamını yapıştırdığından emin ol.",
  );
  assert.ok($("settings-feedback").classList.contains("is-error"));

  type("connection-key", "k".repeat(16_384));
  submit("connection-form");
  await settle();
  assert.equal((sent("save_connection").at(-1) as Loose)["draft"].apiKey.length, 16_384);
});

test("editing: an empty key keeps the stored one, a name survives a provider change, and the connection can be removed", async () => {
  openDialog();
  (cards()[0] as HTMLButtonElement).click();
  assert.equal($("connection-form-heading").textContent, "Bağlantıyı düzenle");
  assert.equal($("connection-delete").hidden, false);
  assert.equal(input("connection-key").required, false);
  assert.equal(input("connection-key").placeholder, "Değiştirmek için yeni anahtar gir");
  assert.equal($("connection-key-help").textContent, "Kayıtlı anahtar geri okunmaz. Boş bırakırsan mevcut anahtar korunur.");
  chooseProvider("openai");
  assert.equal(input("connection-url").value, "https://api.openai.com/v1");
  assert.equal(input("connection-name").value, '<img src="x" onerror="alert(1)">Yerel');
  type("connection-name", "Kişisel");
  submit("connection-form");
  await settle();
  assert.deepEqual(sent("save_connection").at(-1), {
    draft: { id: "baglanti-1", name: "Kişisel", provider: "openai", baseUrl: "https://api.openai.com/v1" },
  });
  assert.equal(cards()[0]!.querySelector(".connection-detail")!.textContent, "OpenAI · Anahtar kayıtlı");

  while (cards().length > 0) {
    (cards()[0] as HTMLButtonElement).click();
    await click("connection-delete");
  }
  assert.deepEqual(sent("remove_connection"), [{ id: "baglanti-1" }, { id: "baglanti-2" }]);
  assert.equal($("settings-feedback").textContent, "Bağlantı kaldırıldı.");
  assert.equal(cards().length, 0);
});

test("a view that fails its check is never applied", async () => {
  openDialog();
  backEnd.brokenView = true;
  type("profile-name", "Yeni ad");
  submit("profile-form");
  await settle();
  backEnd.brokenView = false;
  assert.equal($("settings-feedback").textContent, INVALID);
  assert.equal($("profile-label").textContent, "Profil ve ayarlar");
  assert.equal(application.currentSettings?.profile.displayName, "");
});

test("password sign-in: a wrong password shows the back end's sentence, the right one connects the account", async () => {
  openDialog();
  type("morvane-email", ` ${EMAIL} `);
  type("morvane-password", "yanlış");
  submit("morvane-password-form");
  assert.equal(input("morvane-password").value, "", "cleared before the call returns");
  await settle();
  assert.equal($("morvane-account-feedback").textContent, WRONG_PASSWORD);
  assert.ok($("morvane-account-feedback").classList.contains("is-error"));
  assert.deepEqual(sent("sign_in_morvane_with_password").at(-1), { credentials: { email: EMAIL, password: "yanlış" } });

  type("morvane-password", backEnd.password);
  submit("morvane-password-form");
  await settle();
  assert.equal($("morvane-account-feedback").textContent, "Morvane hesabın AI bağlantılarına eklendi.");
  assert.equal($("morvane-account-status").textContent, `Bağlı: ${EMAIL}`);
  assert.equal(input("morvane-email").value, "");
  assert.equal($("morvane-password-form").hidden, true);
  assert.equal($("morvane-sign-in").hidden, true);
  assert.equal($("morvane-sign-out").hidden, false);
  // The managed connection is never listed, and with an account the empty text is not shown.
  assert.equal($("connection-list").textContent, "");

  await click("morvane-sign-out");
  assert.equal($("morvane-account-feedback").textContent, "Bu cihazdaki Morvane oturumu kapatıldı.");
  assert.equal($("morvane-account-status").textContent, "AI ve Heraldo için Morvane hesabını bu cihaza bağla.");
});

test("an expired account offers the sign-in again and still the sign-out", async () => {
  backEnd.account = { email: EMAIL, expiresAt: 1 };
  application.settingsPanel.update(await bridge.getSettings());
  assert.equal($("morvane-account-status").textContent, "Bu cihazdaki oturumun süresi doldu. Yeniden giriş yap.");
  assert.equal($("morvane-sign-in").hidden, false);
  assert.equal($("morvane-password-form").hidden, false);
  assert.equal($("morvane-sign-out").hidden, false);
  await click("morvane-sign-out");
});

test("browser sign-in: the code is shown, polls follow the interval, and the account connects", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    openDialog();
    await click("morvane-sign-in");
    assert.equal($("morvane-account-status").textContent, "Tarayıcıda BCDF-2345 kodunu girip bağlantıyı onayla.");
    assert.equal($("morvane-sign-in").hidden, true);
    assert.equal($("morvane-sign-in-cancel").hidden, false);
    assert.equal($("morvane-password-form").hidden, true);
    mock.timers.tick(4_999);
    await settle();
    assert.equal(sent("poll_morvane_sign_in").length, 0);
    mock.timers.tick(1);
    await settle();
    assert.equal(sent("poll_morvane_sign_in").length, 1);
    backEnd.polls.push(async () => {
      backEnd.connect();
      return { status: "connected", settings: backEnd.view() };
    });
    mock.timers.tick(5_000);
    await settle();
    assert.equal(sent("poll_morvane_sign_in").length, 2);
    assert.equal($("morvane-account-feedback").textContent, "Morvane hesabın AI bağlantılarına eklendi.");
    assert.equal($("morvane-account-status").textContent, `Bağlı: ${EMAIL}`);
    assert.equal($("morvane-sign-in-cancel").hidden, true);
    assert.equal(application.settingsPanel.signInTimer, undefined);
    mock.timers.tick(60_000);
    await settle();
    assert.equal(sent("poll_morvane_sign_in").length, 2);
    await click("morvane-sign-out");
  } finally {
    mock.timers.reset();
  }
});

test("a sign-in cancelled while a poll is out ignores that poll's answer; an expired code says so", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    openDialog();
    await click("morvane-sign-in");
    const held = deferred<Loose>();
    backEnd.polls.push(() => held.promise);
    mock.timers.tick(5_000);
    await settle();
    await click("morvane-sign-in-cancel");
    assert.equal(sent("cancel_morvane_sign_in").length, 1);
    backEnd.connect();
    held.resolve({ status: "connected", settings: backEnd.view() });
    await settle();
    backEnd.account = undefined;
    assert.equal(application.currentSettings?.account, undefined);
    assert.equal($("morvane-sign-in").hidden, false);
    assert.equal($("morvane-sign-in-cancel").hidden, true);
    assert.notEqual($("morvane-account-feedback").textContent, "Morvane hesabın AI bağlantılarına eklendi.");

    await click("morvane-sign-in");
    backEnd.polls.push(async () => ({ status: "expired" }));
    mock.timers.tick(5_000);
    await settle();
    assert.equal($("morvane-account-feedback").textContent, "Giriş kodunun süresi doldu. Yeniden giriş yapabilirsin.");
    assert.equal($("morvane-sign-in").hidden, false);
    assert.equal(application.settingsPanel.signInTimer, undefined);
  } finally {
    mock.timers.reset();
  }
});

test("after an action the update section sets its own controls again instead of being unlocked with the rest", async () => {
  openDialog();
  const updateControls = () => ({
    automatic: $<HTMLInputElement>("update-automatic").disabled,
    check: $<HTMLButtonElement>("update-check").disabled,
    install: [$("update-install").hidden, $<HTMLButtonElement>("update-install").disabled],
    status: $("update-status").textContent,
  });
  // A build without an update channel: nothing of the section can be used.
  const offered = { automatic: true, check: true, install: [true, true], status: bridge.updateState.message };
  assert.deepEqual(updateControls(), offered);
  type("profile-name", "Ayşe");
  submit("profile-form");
  await settle();
  assert.equal($("settings-feedback").textContent, "Profilin kaydedildi.");
  assert.equal(input("profile-name").disabled, false);
  assert.deepEqual(updateControls(), offered);
});

test("a browser sign-in that connects while another action runs leaves the dialog open over the view it was opened on", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  const switched = mock.method(application, "selectDesktopSection");
  const saveProfile = bridge.aiCommands.get("save_profile")!;
  try {
    openDialog();
    await click("morvane-sign-in");
    const held = deferred<unknown>();
    bridge.aiCommands.set("save_profile", (args) => held.promise.then(() => saveProfile(args)));
    submit("profile-form");
    await settle();
    backEnd.polls.push(async () => {
      backEnd.connect();
      return { status: "connected", settings: backEnd.view() };
    });
    mock.timers.tick(5_000);
    await settle();
    assert.equal($("morvane-account-feedback").textContent, "Morvane hesabın AI bağlantılarına eklendi.");
    assert.equal(dialog().open, true, "the running action keeps the dialog open");
    held.resolve(undefined);
    await settle();
    assert.equal($("settings-feedback").textContent, "Profilin kaydedildi.");
    assert.equal(dialog().open, true);
    assert.equal(switched.mock.callCount(), 0, "nothing switches behind the open dialog");
    await click("morvane-sign-out");
  } finally {
    bridge.aiCommands.set("save_profile", saveProfile);
    switched.mock.restore();
    mock.timers.reset();
  }
});

test("the pricing page opens through the back end", async () => {
  application.settingsPanel.close();
  openDialog();
  await click("morvane-plinks");
  assert.equal(sent("open_plinks_pricing").length, 1);
  assert.equal($("morvane-account-feedback").textContent, "");
});

test("a window close empties the key and password fields and ends a running browser sign-in", async () => {
  mock.timers.enable({ apis: ["setTimeout"] });
  try {
    openDialog();
    await click("morvane-sign-in");
    await click("connection-new");
    type("connection-key", "sk-kapanis");
    type("morvane-password", "parola");
    const cancels = sent("cancel_morvane_sign_in").length;
    const polls = sent("poll_morvane_sign_in").length;
    const closing = bridge.beforeClose!();
    // The close waits until no key has come for a moment.
    mock.timers.tick(200);
    await settle();
    assert.equal(input("connection-key").value, "");
    assert.equal(input("morvane-password").value, "");
    await closing;
    assert.equal(sent("cancel_morvane_sign_in").length, cancels + 1);
    assert.equal(application.settingsPanel.signInTimer, undefined);
    mock.timers.tick(60_000);
    await settle();
    assert.equal(sent("poll_morvane_sign_in").length, polls, "no poll after the close began");
    // While closing, the dialog does nothing.
    const calls = bridge.aiCalls.length;
    application.settingsPanel.edit();
    submit("profile-form");
    await settle();
    assert.equal(bridge.aiCalls.length, calls);

    bridge.closeAborted!();
    assert.equal(application.closing, false);
    assert.equal($<HTMLButtonElement>("morvane-sign-in").disabled, false);
    assert.equal($("morvane-sign-in").hidden, false);
  } finally {
    mock.timers.reset();
  }
});
