import assert from "node:assert/strict";
import { test } from "node:test";

import { JSDOM } from "jsdom";

import { PageRuler } from "../../src/renderer/ruler.ts";

// The ruler in the page's markup, with the browser's layout stood in for: boxes are set per
// element, animation frames run when the test says so, resize notices are sent by hand.
const dom = new JSDOM(`<!doctype html><body><main>
  <div class="ruler-strip"><div id="page-ruler" class="page-ruler"></div></div>
  <div id="page-scroll"><article class="page"><div id="editor"><div class="ql-editor"></div></div></article></div>
</main></body>`);
const { document } = dom.window;

const frames: FrameRequestCallback[] = [];
const observers: { callback: ResizeObserverCallback; targets: Element[] }[] = [];
const host = globalThis as unknown as Record<string, unknown>;
host["window"] = dom.window;
host["requestAnimationFrame"] = (callback: FrameRequestCallback) => frames.push(callback);
host["ResizeObserver"] = class {
  private readonly entry: { callback: ResizeObserverCallback; targets: Element[] };
  constructor(callback: ResizeObserverCallback) {
    this.entry = { callback, targets: [] };
    observers.push(this.entry);
  }
  observe(target: Element): void {
    this.entry.targets.push(target);
  }
};

function runFrames(): number {
  const pending = frames.splice(0);
  for (const frame of pending) frame(0);
  return pending.length;
}

function setBox(element: Element, left: number, width: number): void {
  element.getBoundingClientRect = () => ({ left, right: left + width, width, top: 0, bottom: 0, height: 0, x: left, y: 0, toJSON: () => ({}) });
}

const ruler = document.getElementById("page-ruler")!;
const page = document.querySelector<HTMLElement>(".page")!;
const editorRoot = document.querySelector<HTMLElement>(".ql-editor")!;
setBox(ruler.parentElement!, 200, 1000);
setBox(page, 290, 820);
setBox(editorRoot, 356, 688);
const pageRuler = new PageRuler(ruler, page, editorRoot);

test("the scale: 43 ticks over the full width, 22 of them whole centimetres numbered 0 to 21, and one unit", () => {
  const track = ruler.querySelector(".page-ruler-track")!;
  assert.equal(track.getAttribute("aria-hidden"), "true");
  const ticks = [...track.children] as HTMLElement[];
  assert.equal(ticks.length, 43);
  assert.deepEqual(
    ticks.map((tick) => Number.parseFloat(tick.style.left)),
    ticks.map((_, h) => (h / 42) * 100),
  );
  assert.equal(ticks[0]!.style.left, "0%");
  assert.equal(ticks[42]!.style.left, "100%");

  const major = ticks.filter((tick) => tick.classList.contains("is-major"));
  assert.equal(major.length, 22);
  assert.deepEqual(major, ticks.filter((_, h) => h % 2 === 0));
  assert.deepEqual(major.map((tick) => tick.textContent), Array.from({ length: 22 }, (_, n) => String(n)));
  assert.ok(ticks.every((tick, h) => h % 2 === 0 || tick.textContent === ""));

  const odd = [...track.querySelectorAll(".ruler-odd-number")].map((number) => number.textContent);
  assert.deepEqual(odd, ["1", "3", "5", "7", "9", "11", "13", "15", "17", "19", "21"]);
  assert.equal(track.querySelectorAll(".ruler-number").length, 22);

  const units = ruler.querySelectorAll(".ruler-unit");
  assert.equal(units.length, 1);
  assert.equal(units[0]!.textContent, "cm");
  assert.equal(units[0]!.getAttribute("aria-hidden"), "true");
  assert.deepEqual([...ruler.children].map((child) => child.className), ["page-ruler-track", "ruler-unit"]);
});

test("the first measurement places the ruler over the page and marks the text area", () => {
  assert.equal(ruler.getAttribute("style"), null);
  assert.equal(runFrames(), 1);
  // The style sheet caps the unmeasured ruler below the page's width; measured, it spans the page.
  assert.equal(ruler.style.maxWidth, "none");
  assert.equal(ruler.style.width, "820px");
  assert.equal(ruler.style.marginLeft, "90px");
  assert.equal(ruler.style.getPropertyValue("--ruler-left"), "66px");
  assert.equal(ruler.style.getPropertyValue("--ruler-right"), "754px");
});

test("resize notices of the page, the editor, the scroller and the window are measured once per frame", () => {
  assert.equal(observers.length, 1);
  assert.deepEqual(observers[0]!.targets, [page, editorRoot, page.parentElement]);

  setBox(page, 240, 600);
  setBox(editorRoot, 270, 540);
  const notify = observers[0]!.callback;
  notify([], {} as ResizeObserver);
  dom.window.dispatchEvent(new dom.window.Event("resize"));
  pageRuler.schedule();
  notify([], {} as ResizeObserver);
  assert.equal(runFrames(), 1);
  assert.equal(ruler.style.width, "600px");
  assert.equal(ruler.style.marginLeft, "40px");
  assert.equal(ruler.style.getPropertyValue("--ruler-left"), "30px");
  assert.equal(ruler.style.getPropertyValue("--ruler-right"), "570px");

  // After the frame a new notice asks for a new one.
  dom.window.dispatchEvent(new dom.window.Event("resize"));
  assert.equal(runFrames(), 1);
  assert.equal(runFrames(), 0);
});

test("text-area edges stay on the page, and a page without width is not measured", () => {
  setBox(page, 150, 400);
  setBox(editorRoot, 100, 600);
  pageRuler.schedule();
  runFrames();
  assert.equal(ruler.style.width, "400px");
  assert.equal(ruler.style.marginLeft, "0px");
  assert.equal(ruler.style.getPropertyValue("--ruler-left"), "0px");
  assert.equal(ruler.style.getPropertyValue("--ruler-right"), "400px");

  // An editor starting near the page's right edge: its right edge is cut to the page, never before its left.
  setBox(editorRoot, 700, 50);
  pageRuler.schedule();
  runFrames();
  assert.equal(ruler.style.getPropertyValue("--ruler-left"), "400px");
  assert.equal(ruler.style.getPropertyValue("--ruler-right"), "400px");

  setBox(page, 150, 0);
  setBox(editorRoot, 200, 100);
  pageRuler.schedule();
  runFrames();
  assert.equal(ruler.style.width, "400px");
  assert.equal(ruler.style.getPropertyValue("--ruler-left"), "400px");
});

test("the unit is shown past the scale's end only where the strip has room for it", () => {
  const unit = ruler.querySelector<HTMLElement>(".ruler-unit")!;
  setBox(page, 290, 820);
  setBox(editorRoot, 356, 688);
  setBox(unit, 1116, 14);
  pageRuler.schedule();
  runFrames();
  assert.equal(unit.hidden, false);

  // The page fills the strip: the unit would stand beyond its right edge.
  setBox(page, 200, 1000);
  setBox(unit, 1206, 14);
  pageRuler.schedule();
  runFrames();
  assert.equal(unit.hidden, true);
});
