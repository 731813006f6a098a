// Test page of the back-end close tests, served as the program's "index.html": it listens to the
// close handshake's events through the shell's event API and records them in arrival order for
// the test's scripts. It answers nothing by itself; the test answers for it.
import { listen } from "../../web/src/desktop/shell.ts";

type Heard = { event: string; payload: unknown };

// Sent by the test after the step it watches: everything that step emitted arrived before it.
const MARKER = "close-test:marker";
const heard: Heard[] = [];
const markers: unknown[] = [];

Object.assign(window, { closeTest: { heard, markers } });
Promise.all([
  listen("penwise:before-close", (payload) => heard.push({ event: "penwise:before-close", payload })),
  listen("penwise:close-aborted", (payload) => heard.push({ event: "penwise:close-aborted", payload })),
  listen(MARKER, (payload) => markers.push(payload)),
]).then(
  () => {
    document.documentElement.dataset["listening"] = "true";
  },
  (error: unknown) => {
    document.documentElement.dataset["listening"] = `failed: ${String(error)}`;
  },
);
