// What the end-to-end tests do in the program's window through WebDriver: run a script, send a
// command to the back end as the page does, read or click an element by id, choose an export, find
// where a point of the page is on the X display for the writer's hand (xdotool), and open and
// answer a drop-down's list with that hand.
import { execFileSync } from "node:child_process";

import type { WebDriver } from "selenium-webdriver";

import { ipcCommand } from "./driver.ts";
import { waitFor } from "./profile.ts";

/**
 * A page script answering the window box of the word in its first argument (its first occurrence
 * in the editor's text) as [left, top, right, bottom], or null.
 */
export const WORD_BOX = `
  const walker = document.createTreeWalker(document.querySelector(".ql-editor"), NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const at = node.data.indexOf(arguments[0]);
    if (at < 0) continue;
    const range = document.createRange();
    range.setStart(node, at);
    range.setEnd(node, at + arguments[0].length);
    const r = range.getBoundingClientRect();
    return [r.left, r.top, r.right, r.bottom];
  }
  return null;`;

export function windowCalls(driver: () => WebDriver) {
  async function script<T>(code: string, ...args: unknown[]): Promise<T> {
    return (await driver().executeScript(code, ...args)) as T;
  }

  const command = <T>(name: string, args: Record<string, unknown> = {}) => ipcCommand<T>(driver(), name, args);

  /** Where a point of the page is on the X display: the page's events tell, as the pointer moves. */
  async function screenOffset(): Promise<{ x: number; y: number }> {
    await script(`window.pointerOffset = null;
      addEventListener("mousemove", (event) => { window.pointerOffset = [event.screenX - event.clientX, event.screenY - event.clientY]; }, { once: true });`);
    execFileSync("xdotool", ["mousemove", "700", "500"]);
    execFileSync("xdotool", ["mousemove", "710", "505"]);
    let offset: number[] | null = null;
    await waitFor("the pointer in the page", async () => (offset = await script<number[] | null>("return window.pointerOffset")) !== null);
    return { x: offset![0]!, y: offset![1]! };
  }

  /**
   * Opens the list of the drop-down `id` with the writer's pointer; the list takes the window's
   * focus from the page while it is open.
   */
  async function openList(id: string): Promise<void> {
    const offset = await screenOffset();
    const [x, y] = await script<number[]>(
      "const r = document.getElementById(arguments[0]).getBoundingClientRect(); return [(r.left + r.right) / 2, (r.top + r.bottom) / 2];",
      id,
    );
    execFileSync("xdotool", ["mousemove", String(Math.round(x! + offset.x)), String(Math.round(y! + offset.y)), "click", "1"]);
    await waitFor(`the list of ${id} open`, async () => !(await script<boolean>("return document.hasFocus()")));
  }

  /** Presses `keys` in the open list of a drop-down, and waits for the list to close and the page to have the focus again. */
  async function keysInList(...keys: string[]): Promise<void> {
    execFileSync("xdotool", ["key", ...keys]);
    await waitFor("the list closed", () => script<boolean>("return document.hasFocus()"));
  }

  return {
    script,
    command,
    screenOffset,
    openList,
    keysInList,
    text: (id: string) => script<string>("return document.getElementById(arguments[0]).textContent", id),
    shown: (id: string) => script<boolean>("return !document.getElementById(arguments[0]).hidden", id),
    click: (id: string) => script("document.getElementById(arguments[0]).click()", id),
    /** Picks `format` in the export choice, which starts that export as the writer's pick does. */
    chooseExport: (format: string) =>
      script(
        `const select = document.getElementById("export-format");
         select.value = arguments[0];
         select.dispatchEvent(new Event("change"));`,
        format,
      ),
  };
}
