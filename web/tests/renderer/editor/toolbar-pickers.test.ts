// The toolbar's picker lists, opened by the editor library's own pickers: each open list stands
// under its label in the window's coordinates, and follows it when the format bar scrolls.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../../support/page-window.ts";

const window = installPage('<div id="toolbar"><select class="ql-header"><option value="" selected>Normal metin</option><option value="1">Başlık 1</option></select></div>');
const { default: Picker } = await import("quill/ui/picker.js");
const { placePickerLists } = await import("../../../src/renderer/editor/toolbar-pickers.ts");

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

test("an open picker's list stands under its label, and moves with it", async () => {
  const toolbar = document.getElementById("toolbar")!;
  const picker = new Picker(toolbar.querySelector("select")!);
  placePickerLists(toolbar);
  let labelBox = new window.DOMRect(140, 120, 118, 28);
  picker.label.getBoundingClientRect = () => labelBox;
  const list = picker.container.querySelector<HTMLElement>(".ql-picker-options")!;

  picker.label.dispatchEvent(new window.MouseEvent("mousedown", { bubbles: true }));
  await flush();
  assert.equal(picker.container.classList.contains("ql-expanded"), true);
  assert.deepEqual([list.style.position, list.style.top, list.style.left, list.style.minWidth], ["fixed", "148px", "140px", "118px"]);

  labelBox = new window.DOMRect(80, 120, 118, 28);
  toolbar.dispatchEvent(new window.Event("scroll"));
  assert.equal(list.style.left, "80px", "scrolling the bar moves the list with its label");
  window.dispatchEvent(new window.Event("resize"));
  assert.equal(list.style.left, "80px");
});
