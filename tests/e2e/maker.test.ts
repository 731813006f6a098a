// The maker account commands in the real program's test build, whose service host reaches the
// fake account service through a connect route: the connect page goes to the browser, the user's
// approval (scripted) turns the next due poll into a stored session, and the sign-out revokes it.
// No file of the profile holds a session token.
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import type { WebDriver } from "selenium-webdriver";

import { ipcCommand, openSession, type Session } from "./driver.ts";

const program = process.env["PENWISE_E2E_PROGRAM"];
assert.ok(program, "PENWISE_E2E_PROGRAM must be set (ctest sets it)");

const configHome = mkdtempSync(join(tmpdir(), "penwise-maker-"));

let session: Session | undefined;
let driver: WebDriver;

before(async () => {
  session = await openSession(program!, { XDG_CONFIG_HOME: configHome, PENWISE_E2E_MAKER: "1" });
  driver = session.driver;
  await driver.wait(
    async () => (await driver.executeScript('return !document.body.classList.contains("is-loading")')) === true,
    20_000,
  );
});

after(async () => {
  await session?.close();
  rmSync(configHome, { recursive: true, force: true, maxRetries: 5 });
});

const command = <T>(name: string, args: Record<string, unknown> = {}) => ipcCommand<T>(driver, name, args);

type Envelope = { ok: boolean; value?: any; error?: { message: string } };
type MakerState = { opened: string[]; issued: number; revoked: number };

test("a device sign-in through the build's service host stores the session and a sign-out revokes it", async () => {
  const prompt = await command<Envelope>("start_morvane_sign_in");
  assert.equal(prompt.ok, true, JSON.stringify(prompt));
  assert.match(prompt.value.code, /^[BCDFGHJKLMNPQRSTVWXYZ2-9]{4}-[BCDFGHJKLMNPQRSTVWXYZ2-9]{4}$/);
  const shown = await command<MakerState>("e2e_maker_state");
  assert.equal(shown.opened.length, 1);
  assert.match(shown.opened[0]!, /^https:\/\/[^/]+\/penwise-connect\.html$/);
  assert.ok(!shown.opened[0]!.includes("127.0.0.1"), "the build's own host, not the fake's address");

  assert.equal((await command<Envelope>("poll_morvane_sign_in")).value.status, "pending");
  assert.equal(await command<boolean>("e2e_maker_approve"), true);
  let connected: Envelope | undefined;
  await driver.wait(async () => {
    const polled = await command<Envelope>("poll_morvane_sign_in");
    assert.equal(polled.ok, true, JSON.stringify(polled));
    if (polled.value.status === "connected") connected = polled;
    return connected !== undefined;
  }, 30_000);
  assert.equal(connected!.value.settings.connections[0].id, "penwise-account");
  assert.equal(connected!.value.settings.account.email, "yazar@example.com");
  assert.equal((await command<MakerState>("e2e_maker_state")).issued, 1);

  const [profile] = readdirSync(configHome);
  for (const name of readdirSync(join(configHome, profile!))) {
    const bytes = readFileSync(join(configHome, profile!, name), "latin1");
    assert.doesNotMatch(bytes, /morvane_[A-Za-z0-9_-]{43}/, `${name} holds no session token`);
  }

  const out = await command<Envelope>("sign_out_morvane");
  assert.equal(out.ok, true, JSON.stringify(out));
  assert.equal(out.value.account, undefined);
  assert.equal((await command<MakerState>("e2e_maker_state")).revoked, 1);
});
