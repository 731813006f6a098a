// How long the page stops answering while a paste goes in or is refused, in the real window: the
// writer's Ctrl+V (xdotool) with xclip serving the markup or the text, and the page's own timer
// ticking every few milliseconds meanwhile; the longest gap between two ticks, from the paste event
// until the paste is shown or its sentence is, is the longest the page could not take a key or paint.
// The shapes are those that held the page for seconds: 1 MB of math markup (100,000 `mi`) and
// 30,000 of them, 3 MB of a word processor's markup, and the pastes the page refuses: 200,000 line
// breaks, a table of 300 × 300 cells, 50,000 lists nested in one another, 100,000 list items and
// 30 MB of plain text. Then an ordinary paste of 5,000 and 20,000 paragraphs against a bare
// editable element's paste of the same markup in the same page, from the paste event to the text
// shown. The figures are medians of ROUNDS runs, with the largest gap of any run.
// Runs the program's test build under scripts/test-env; ROUNDS and PARTS (answer, bare) choose.
import { execFileSync, type ChildProcess } from "node:child_process";

import type { WebDriver } from "selenium-webdriver";

import { CHANGE_REFUSED, TOO_MANY_LINES } from "../web/src/renderer/editing-session.ts";
import { paragraphsOf } from "../web/tests/support/pasted-markup.ts";
import { serveClipboard } from "../tests/e2e/clipboard.ts";
import { openSession } from "../tests/e2e/driver.ts";
import { Profile, waitFor } from "../tests/e2e/profile.ts";
import { benchProgram, median } from "./window-session.ts";

const ROUNDS = Number(process.env["ROUNDS"] ?? 3);
const PARTS = (process.env["PARTS"] ?? "answer,bare").split(",");
const GOAL_ANSWER_MS = 1_000;
const GOAL_BARE_RATIO = 2;
const PASTE_LIMIT_MS = 300_000;
const LAST = "yapıştırmanın sonu";

const repeated = (count: number, part: (index: number) => string) => Array.from({ length: count }, (_, index) => part(index)).join("");
const mathOf = (count: number) => `<p><math>${"<mi>x</mi>".repeat(count)}</math></p><p>${LAST}</p>`;
/** Paragraphs as a word processor writes them onto the clipboard: classes, styles and spans on every run. */
const wordMarkup = (bytes: number) => {
  const paragraph = (index: number) =>
    `<p class=MsoNormal style='margin-bottom:0cm;line-height:normal'><span style='font-size:11.0pt;font-family:"Calibri",sans-serif;color:#222222'>Paragraf ${index}: </span><b><span style='font-size:11.0pt;font-family:"Calibri",sans-serif'>kalın söz</span></b><span style='font-size:11.0pt;font-family:"Calibri",sans-serif'> ve düz metin.<o:p></o:p></span></p>\n`;
  const count = Math.ceil(bytes / paragraph(0).length);
  return `<html xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word"><body>${repeated(count, paragraph)}<p class=MsoNormal>${LAST}</p></body></html>`;
};

interface Shape {
  name: string;
  /** The clipboard's type and what it holds. */
  target: string;
  contents: string;
  /** What the page says instead of pasting, if it refuses. */
  refusal?: string;
}

const ONLY = process.env["SHAPES"];
const SHAPES: Shape[] = [
  { name: "1 MB of math markup, 100,000 mi", target: "text/html", contents: mathOf(100_000) },
  { name: "math markup, 30,000 mi", target: "text/html", contents: mathOf(30_000) },
  { name: "3 MB of a word processor's markup", target: "text/html", contents: wordMarkup(3_000_000) },
  { name: "200,000 line breaks", target: "text/html", contents: `<p>${"<br>".repeat(200_000)}</p>`, refusal: TOO_MANY_LINES },
  { name: "a table of 300 × 300 cells", target: "text/html", contents: `<table>${repeated(300, () => `<tr>${"<td>c</td>".repeat(300)}</tr>`)}</table>`, refusal: TOO_MANY_LINES },
  { name: "50,000 lists nested in one another", target: "text/html", contents: `${"<ul><li>a".repeat(50_000)}${"</li></ul>".repeat(50_000)}`, refusal: TOO_MANY_LINES },
  { name: "100,000 list items", target: "text/html", contents: `<ul>${"<li>a</li>".repeat(100_000)}</ul>`, refusal: TOO_MANY_LINES },
  { name: "30 MB of plain text", target: "UTF8_STRING", contents: `${"metin ".repeat(5_000_000)}${LAST}`, refusal: CHANGE_REFUSED },
];

/**
 * Starts the page's timer and the watch for the paste in `selector`: the watch ends once it shows
 * `LAST`, or the message bar shows a sentence.
 */
async function watch(driver: WebDriver, selector: string): Promise<void> {
  await driver.executeScript(
    `const target = document.querySelector(arguments[0]);
     const message = document.getElementById("message-text");
     document.getElementById("message-bar").hidden = true;
     message.textContent = "";
     const watched = { longest: 0, start: undefined, end: undefined, told: "" };
     window.pasteWatch = watched;
     let last = performance.now();
     const tick = () => {
       const now = performance.now();
       if (watched.start !== undefined) watched.longest = Math.max(watched.longest, now - Math.max(last, watched.start));
       last = now;
       if (watched.end === undefined) setTimeout(tick, 2);
     };
     setTimeout(tick, 2);
     document.addEventListener("paste", () => { watched.start = performance.now(); }, { capture: true, once: true });
     const seen = () => {
       if (watched.end !== undefined || watched.start === undefined) return;
       if (message.textContent !== "") watched.told = message.textContent;
       else if (!target.textContent.includes(arguments[1])) return;
       watched.end = performance.now();
     };
     new MutationObserver(seen).observe(target, { childList: true, subtree: true, characterData: true });
     new MutationObserver(seen).observe(message, { childList: true, subtree: true, characterData: true });`,
    selector,
    LAST,
  );
}

interface Outcome {
  /** From the paste event to the paste shown or its sentence. */
  took: number;
  /** The longest the page did not answer meanwhile. */
  longest: number;
  told: string;
}

/** Ctrl+V into `selector`, focused, while xclip serves `contents` as `target`. */
async function pasteInto(driver: WebDriver, selector: string, target: string, contents: string): Promise<Outcome> {
  let owner: ChildProcess | undefined;
  try {
    owner = await serveClipboard(contents, target);
    // The window gets the keys: the writer's click in the editor.
    execFileSync("xdotool", ["mousemove", "800", "440", "click", "1"]);
    await driver.executeScript("const element = document.querySelector(arguments[0]); element.focus(); getSelection().selectAllChildren(element);", selector);
    await watch(driver, selector);
    execFileSync("xdotool", ["key", "ctrl+v"]);
    await waitFor("the paste begun", async () => (await driver.executeScript<number | null>("return window.pasteWatch.start ?? null")) !== null);
    await waitFor("the paste shown or refused", async () => (await driver.executeScript<number | null>("return window.pasteWatch.end ?? null")) !== null, PASTE_LIMIT_MS);
    // The timer's next tick after the end counts the task the end came in.
    await driver.executeScript("const done = arguments[arguments.length - 1]; setTimeout(done, 10);").catch(() => undefined);
    const { start, end, longest, told } = await driver.executeScript<{ start: number; end: number; longest: number; told: string }>("return window.pasteWatch");
    return { took: end - start, longest, told };
  } finally {
    owner?.kill();
  }
}

async function withProgram(measure: (driver: WebDriver) => Promise<void>): Promise<void> {
  const profile = new Profile("paste-answer-bench");
  const session = await openSession(benchProgram, profile.env);
  try {
    const driver = session.driver;
    await driver.manage().setTimeouts({ script: PASTE_LIMIT_MS });
    await waitFor("the editor", async () => (await driver.executeScript<boolean>('return !document.body.classList.contains("is-loading")')) === true, 60_000);
    await measure(driver);
  } finally {
    await session.close();
    profile.remove();
  }
}

async function newDocument(driver: WebDriver): Promise<void> {
  const count = async () => Number(await driver.executeScript<string>('return document.getElementById("document-count").textContent'));
  const before = await count();
  await driver.executeScript('document.getElementById("new-document").click()');
  await waitFor("a new document", async () => (await count()) > before);
}

const verdict = (met: boolean) => (met ? "met" : "NOT met");

async function measureAnswer(): Promise<void> {
  for (const shape of SHAPES.filter(({ name }) => ONLY === undefined || name.includes(ONLY))) {
    const longest: number[] = [];
    const took: number[] = [];
    let told = "";
    await withProgram(async (driver) => {
      for (let round = 0; round < ROUNDS; round += 1) {
        await newDocument(driver);
        const outcome = await pasteInto(driver, ".ql-editor", shape.target, shape.contents);
        longest.push(outcome.longest);
        took.push(outcome.took);
        told = outcome.told;
      }
    });
    const said = told === "" ? "pasted" : told === shape.refusal ? "refused with its sentence" : `told "${told}"`;
    const worst = Math.max(...longest);
    console.log(
      `paste of ${shape.name}: ${said} in ${median(took).toFixed(0)} ms (median of ${ROUNDS}); the page did not answer for ${median(longest).toFixed(0)} ms at the longest (median), ${worst.toFixed(0)} ms (max); goal < ${GOAL_ANSWER_MS} ms: ${verdict(worst < GOAL_ANSWER_MS)}`,
    );
  }
}

/** The same markup into the editor and into a bare editable element of the same page, each in turns. */
async function measureBare(): Promise<void> {
  for (const count of [5_000, 20_000]) {
    const markup = `${paragraphsOf(count)}<p>${LAST}</p>`;
    const editor: number[] = [];
    const bare: number[] = [];
    await withProgram(async (driver) => {
      for (let round = 0; round < ROUNDS; round += 1) {
        await newDocument(driver);
        editor.push((await pasteInto(driver, ".ql-editor", "text/html", markup)).took);
        await driver.executeScript(`document.getElementById("bare-editable")?.remove();
          const bare = document.createElement("div");
          bare.id = "bare-editable";
          bare.contentEditable = "true";
          bare.style.cssText = "position: fixed; inset: 0 50% 50% 0; overflow: auto; background: white; z-index: 10";
          document.body.append(bare);`);
        bare.push((await pasteInto(driver, "#bare-editable", "text/html", markup)).took);
        await driver.executeScript('document.getElementById("bare-editable").remove()');
      }
    });
    const ratio = median(editor) / median(bare);
    console.log(
      `paste of ${count.toLocaleString("en")} paragraphs of markup: the editor ${median(editor).toFixed(0)} ms, a bare editable element ${median(bare).toFixed(0)} ms (medians of ${ROUNDS}), ${ratio.toFixed(1)} times; goal < ${GOAL_BARE_RATIO} times: ${verdict(ratio < GOAL_BARE_RATIO)}`,
    );
  }
}

if (PARTS.includes("answer")) await measureAnswer();
if (PARTS.includes("bare")) await measureBare();
