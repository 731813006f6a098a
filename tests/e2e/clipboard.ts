// The system clipboard and primary selection as another program fills them: xclip owns one and
// serves a text until it is stopped.
import assert from "node:assert/strict";
import { execFileSync, spawn, type ChildProcess } from "node:child_process";

import { Key, type WebDriver } from "selenium-webdriver";

import { waitFor } from "./profile.ts";

/** The X selection xclip serves: the clipboard, or the primary selection that selecting text sets. */
export type Selection = "clipboard" | "primary";

/**
 * Serves `text` on `selection`, as the one `target` named (such as "text/html") or else as the
 * text targets xclip offers, once a reader gets all of it; stop the owner when done.
 */
export async function serveClipboard(text: string, target?: string, selection: Selection = "clipboard"): Promise<ChildProcess> {
  const as = target === undefined ? [] : ["-t", target];
  const owner = spawn("xclip", ["-quiet", "-selection", selection, ...as, "-i"], { stdio: ["pipe", "ignore", "ignore"] });
  owner.stdin.end(text);
  for (let tries = 0; readSelection(selection, target) !== text; tries += 1) {
    assert.ok(tries < 200, "xclip never served the text");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return owner;
}

/** What `selection` holds as `target` (its text when none is named), or undefined when its owner gives nothing. */
export function readSelection(selection: Selection, target?: string): string | undefined {
  const as = target === undefined ? [] : ["-t", target];
  try {
    return execFileSync("xclip", ["-o", "-selection", selection, ...as], { encoding: "utf8", maxBuffer: 64 << 20, stdio: ["ignore", "pipe", "ignore"] });
  } catch {
    return undefined;
  }
}

/**
 * All of the editor selected and Ctrl+V while xclip serves `contents` as `target` on the clipboard,
 * until the editor's text includes `shows`.
 */
export async function pasteOver(driver: WebDriver, target: string, contents: string, shows: string): Promise<void> {
  const owner = await serveClipboard(contents, target);
  try {
    // Selected as a whole: in WebKit, neither Ctrl+A nor Ctrl+Home reaches before a list item that
    // begins the editor, so a paste over a pasted list would leave some of it.
    await driver.executeScript(`const editor = document.querySelector(".ql-editor");
      editor.focus();
      getSelection().selectAllChildren(editor);`);
    await driver.actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
    await waitFor("the pasted text", async () => ((await driver.executeScript('return document.querySelector(".ql-editor").innerText')) as string).includes(shows));
  } finally {
    owner.kill();
  }
}
