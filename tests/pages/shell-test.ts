// Test page of the shell's GUI and end-to-end tests: the page-side shim within reach of the
// test's scripts.
import { invoke, listen } from "../../web/src/desktop/shell.ts";

const received: unknown[] = [];
Object.assign(window, { shellTest: { invoke, listen, received } });
document.documentElement.dataset["ready"] = "true";
