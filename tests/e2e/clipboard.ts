// The system clipboard and primary selection as another program fills them: xclip owns one and
// serves a text until it is stopped, or a program of the test's own owns the primary selection
// with exactly the targets it is given, answering at once or when told.
import assert from "node:assert/strict";
import { execFileSync, spawn, type ChildProcess } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import { setTimeout as sleep } from "node:timers/promises";

import { Key, type WebDriver } from "selenium-webdriver";

import { waitFor } from "./profile.ts";
import { WORD_BOX } from "./window-calls.ts";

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
  try {
    for (let tries = 0; readSelection(selection, target) !== text; tries += 1) {
      assert.ok(tries < 200, "xclip never served the text");
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  } catch (error) {
    owner.kill();
    throw error;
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
 * until the paste has changed the editor and its text includes `shows`.
 */
export async function pasteOver(driver: WebDriver, target: string, contents: string, shows: string): Promise<void> {
  const owner = await serveClipboard(contents, target);
  try {
    // Selected as a whole: in WebKit, neither Ctrl+A nor Ctrl+Home reaches before a list item that
    // begins the editor, so a paste over a pasted list would leave some of it.
    // The paste goes in once its markup is read off the page's thread: the editor changes then.
    await driver.executeScript(`const editor = document.querySelector(".ql-editor");
      editor.focus();
      getSelection().selectAllChildren(editor);
      window.pasteChanged = false;
      new MutationObserver((_, observer) => {
        window.pasteChanged = true;
        observer.disconnect();
      }).observe(editor, { childList: true, subtree: true, characterData: true });`);
    await driver.actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
    await waitFor("the pasted text", async () =>
      (await driver.executeScript<boolean>('return window.pasteChanged && document.querySelector(".ql-editor").innerText.includes(arguments[0])', shows)) === true,
    );
  } finally {
    owner.kill();
  }
}

/**
 * Serves `markup` on the clipboard and pastes it over the whole editor of `driver`'s window with
 * the hand's Ctrl+V on the X display; answers once the page has the paste event, with the
 * clipboard's owner to stop.
 */
export async function pasteBegun(driver: WebDriver, markup: string): Promise<ChildProcess> {
  const owner = await serveClipboard(markup, "text/html");
  try {
    execFileSync("xdotool", ["mousemove", "800", "440", "click", "1"]);
    await driver.executeScript(`const editor = document.querySelector(".ql-editor");
      editor.focus();
      getSelection().selectAllChildren(editor);
      window.pasteBegun = false;
      document.addEventListener("paste", () => { window.pasteBegun = true; }, { capture: true, once: true });`);
    execFileSync("xdotool", ["key", "ctrl+v"]);
    await waitFor("the paste begun", () => driver.executeScript<boolean>("return window.pasteBegun"));
  } catch (error) {
    owner.kill();
    throw error;
  }
  return owner;
}

/** A program of the test's own that owns the primary selection, as `ownPrimary` starts it. */
export interface PrimaryOwner {
  /** The next target a reader asked for. */
  asked(): Promise<string>;
  /** Lets the answer a held owner keeps back go. */
  answer(): void;
  /** The bytes the reader took of the next incremental answer, once that is over: read whole, or left. */
  sent(): Promise<number>;
  stop(): void;
}

/**
 * How the owner answers a target: with these bytes, incrementally past one piece as GTK does; with
 * a refusal; or with `size` bytes of "a" made as they are sent, incrementally, announcing
 * `announced` bytes instead when given, and 1,024 bytes every 100 ms when `trickle`.
 */
export type PrimaryAnswer = string | Uint8Array | { refuse: true } | { size: number; announced?: number; trickle?: true };

/**
 * Owns the primary selection with a program of the test's own, which offers exactly the targets of
 * `served` (xclip answers every target with its one text), each answered as given; when `hold`,
 * each answer waits for `answer()`. The files it serves from are written in `directory`.
 */
export async function ownPrimary(directory: string, served: Record<string, PrimaryAnswer>, hold = false): Promise<PrimaryOwner> {
  const targets = Object.fromEntries(
    Object.entries(served).map(([target, answer], index) => {
      if (typeof answer !== "string" && !(answer instanceof Uint8Array)) return [target, answer];
      const file = join(directory, `primary-${index}`);
      writeFileSync(file, answer);
      return [target, { file }];
    }),
  );
  // The system's own Python, with the system's Xlib through ctypes.
  const owner = spawn("/usr/bin/python3", [OWNER_SCRIPT, JSON.stringify({ hold, targets })], { stdio: ["pipe", "pipe", "inherit"] });
  const lines = createInterface({ input: owner.stdout! })[Symbol.asyncIterator]();
  /** The rest of the next line that begins with `word`. */
  const next = async (word: string): Promise<string> => {
    for (;;) {
      const { value, done } = await lines.next();
      assert.ok(!done, "the primary selection's owner ended");
      const line = value as string;
      if (line === word || line.startsWith(`${word} `)) return line.slice(word.length + 1);
    }
  };
  try {
    await next("owned");
  } catch (error) {
    owner.kill();
    throw error;
  }
  return {
    asked: () => next("asked"),
    answer: () => owner.stdin!.write("\n"),
    sent: async () => Number(await next("sent")),
    stop: () => owner.kill(),
  };
}

const OWNER_SCRIPT = fileURLToPath(new URL("./primary-owner.py", import.meta.url));

/** The offset between the window's points and the page's, learnt from the pointer moved by the hand. */
export async function pageOrigin(driver: WebDriver): Promise<[number, number]> {
  await driver.executeScript(`window.pointerSeen = null;
    addEventListener("mousemove", (event) => (window.pointerSeen = [event.clientX, event.clientY]));`);
  execFileSync("xdotool", ["mousemove", "400", "400"]);
  execFileSync("xdotool", ["mousemove", "401", "401"]);
  let seen: [number, number] | null = null;
  await waitFor("the pointer in the page", async () => (seen = (await driver.executeScript("return window.pointerSeen")) as [number, number] | null) !== null);
  return [401 - seen![0], 401 - seen![1]];
}

/** A press of the middle button by the hand, just before `word` in the editor. */
export async function middleClickBefore(driver: WebDriver, word: string, origin: [number, number]): Promise<void> {
  const box = (await driver.executeScript(WORD_BOX, word)) as [number, number, number, number] | null;
  assert.ok(box !== null, word);
  const [left, top, , bottom] = box;
  execFileSync("xdotool", ["mousemove", String(Math.round(origin[0] + left + 1)), String(Math.round(origin[1] + (top + bottom) / 2))]);
  await sleep(100);
  execFileSync("xdotool", ["click", "2"]);
}
