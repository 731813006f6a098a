// Two copies of the program on one profile. The first runs as the automation-enabled test build
// (PENWISE_E2E_PROGRAM) so that its window can be asked to answer; the others are the shipped
// program (PENWISE_PROGRAM). A second copy ends with status 101 at the workspace lock while the
// first keeps answering; once the first is killed the kernel has released its locks and the next
// start takes the profile.
import assert from "node:assert/strict";
import { after, test } from "node:test";

import { alive, openSession, type Session } from "./driver.ts";
import { ended, killProgram, Profile, run, waitFor } from "./profile.ts";

const program = process.env["PENWISE_PROGRAM"];
const testBuild = process.env["PENWISE_E2E_PROGRAM"];
const IN_USE = "Failed to setup app: Bu profil başka bir süreçte zaten açık. Önce o pencereyi kapat.\n";

const profile = new Profile("instances");
let session: Session | undefined;
const started: number[] = [];
const helpers: number[] = [];

after(async () => {
  for (const pid of started) if (alive(pid)) helpers.push(...killProgram(pid));
  await session?.close();
  await ended(helpers);
  profile.remove();
});

async function answers(current: Session): Promise<unknown> {
  return current.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: "print_supported", args: {} }))
      .then(done, (error) => done("refused: " + error));`);
}

test("a second copy is refused while the first works, and a start after a kill takes the profile", async () => {
  assert.ok(program && testBuild, "PENWISE_PROGRAM and PENWISE_E2E_PROGRAM must be set (ctest sets them)");
  session = await openSession(testBuild, profile.env);
  await session.driver.wait(
    async () => (await session!.driver.executeScript("return document.documentElement.dataset.desktopHost || ''")) !== "",
    15_000,
  );
  const first = session.browserPid();
  started.push(first);
  assert.equal(profile.lockHolder("workspace.lock"), first);
  assert.equal(profile.lockHolder("settings.lock"), first);

  const second = run(program, profile);
  assert.equal(await second.exited, 101);
  assert.equal(second.stderr(), IN_USE);
  assert.ok(alive(first));
  assert.equal(JSON.parse(String(await answers(session))).kind, "value");

  helpers.push(...killProgram(first));
  await waitFor("the first copy to end", () => !alive(first));
  await session.close();
  session = undefined;
  assert.equal(profile.lockHolder("workspace.lock"), undefined);
  assert.equal(profile.lockHolder("settings.lock"), undefined);

  const third = run(program, profile);
  started.push(third.child.pid!);
  await waitFor("the next start to take both locks", () => {
    assert.ok(alive(third.child.pid!), `the next start ended: ${third.stderr()}`);
    return profile.lockHolder("settings.lock") === third.child.pid;
  });
  assert.equal(profile.lockHolder("workspace.lock"), third.child.pid);
  const fourth = run(program, profile);
  assert.equal(await fourth.exited, 101);
  assert.equal(fourth.stderr(), IN_USE);
  assert.ok(alive(third.child.pid!), third.stderr());
  helpers.push(...killProgram(third.child.pid!));
  await third.exited;
});
