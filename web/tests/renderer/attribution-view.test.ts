// The provenance views on the real page markup and a real editor (jsdom): the colours and grey
// shades, the ranges that become highlights (their text, their names, the window they are cut
// to), the note marks, the status line and legends, and the word toolbar's actions.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installHighlightRegistry } from "../support/highlight-registry.ts";
import { installPage } from "../support/page-window.ts";

const window = installPage();

const { default: Quill } = await import("quill");
const { DOCUMENT_FORMAT_NAMES } = await import("../../src/model/document-formats.ts");
const { emptyAttribution, recordContribution, declareContribution, attributedRanges, reconcileAttribution } = await import("../../src/model/attribution/index.ts");
const display = await import("../../src/renderer/provenance-display.ts");
const { AttributionView, RENDER_PAUSE, highlightRanges } = await import("../../src/renderer/attribution-view.ts");
const { generated } = await import("../support/attribution-fixtures.ts");
type Attribution = import("../../src/model/attribution/index.ts").Attribution;
type Document = import("../../src/model/document-codec.ts").Document;

const editor = new Quill(document.getElementById("editor")!, {
  theme: "snow",
  formats: [...DOCUMENT_FORMAT_NAMES],
  modules: { toolbar: false, history: { delay: 800, maxStack: 150, userOnly: true } },
});

/** The editor's text with `contributions` recorded at the place their text stands. */
function recorded(text: string, contributions: ReturnType<typeof generated>[], base: Attribution = emptyAttribution()): Attribution {
  let record = base;
  for (const contribution of contributions) record = recordContribution(record, contribution, text.indexOf(contribution.text), contribution.text);
  return record;
}

test("grey shades run from 46 to 80 over the models, 62 for a single one", () => {
  const cases: [number, number, string][] = [
    [0, 1, "#626262"],
    [0, 2, "#464646"],
    [1, 2, "#808080"],
    [1, 3, "#636363"],
    [2, 3, "#808080"],
    [0, 8, "#464646"],
    [7, 8, "#808080"],
  ];
  for (const [index, count, shade] of cases) assert.equal(display.grayShade(index, count), shade, `${index} of ${count}`);
});

test("models are ordered by contribution, then credits; colours cycle and the record's own choice wins", () => {
  const text = "Bir iki üç dört beş altı yedi sekiz dokuz on.";
  const contributions = ["Bir", "iki", "üç", "dört", "beş", "altı", "yedi", "sekiz", "dokuz"].map((word, i) =>
    generated(`c${i}`, word, { model: `model-${i}`, ...(i === 0 ? { sourceModels: [{ model: "older" }] } : {}) }),
  );
  const record = { ...recorded(text, contributions), modelColors: { "model-1": "#123456" } };
  const shown = display.provenanceDisplay(record, attributedRanges(record, text));
  assert.deepEqual(shown.models, [...contributions.map((c) => c.model), "older"]);
  assert.equal(display.highlightStyle(record, shown.models, 0), "color: #7451b8;");
  assert.equal(display.highlightStyle(record, shown.models, 1), "color: #123456;");
  assert.equal(display.highlightStyle(record, shown.models, 8), "color: #7451b8;", "the ninth model takes the first colour again");
  assert.equal(display.highlightStyle({ ...record, presentation: "gray" }, shown.models, 9), "color: #808080;");
  assert.equal(
    display.highlightStyle({ ...record, presentation: "footnote" }, shown.models, 3),
    "color: #414141; text-decoration: underline dotted #a0a0a0;",
  );
  assert.equal(display.swatchColor({ ...record, presentation: "footnote" }, shown.models, "model-0"), "#464646");
});

test("the status line counts model credits, says kaynak for a declared one, and counts translators", () => {
  const cases: [Parameters<typeof display.statusLine>[0], string][] = [
    [{ models: [], translators: [] }, "Kayıtlı AI izi yok · Siyah: düzenlenen / izlenmeyen metin"],
    [{ models: [{ model: "a" }, { model: "b" }], translators: [] }, "AI izi: 2 model · Siyah: düzenlenen / izlenmeyen metin"],
    [{ models: [{ model: "a" }, { model: "user declared:X", alias: "X" }], translators: [] }, "AI izi: 2 kaynak · Siyah: düzenlenen / izlenmeyen metin"],
    [{ models: [{ model: "a" }], translators: [{ model: "t" }] }, "AI izi: 1 model · Çeviri: 1 model · Siyah: düzenlenen / izlenmeyen metin"],
    [{ models: [], translators: [{ model: "t" }, { model: "u" }] }, "Kayıtlı AI izi yok · Çeviri: 2 model · Siyah: düzenlenen / izlenmeyen metin"],
  ];
  for (const [summary, line] of cases) assert.equal(display.statusLine(summary), line);
});

test("highlight ranges cover exactly the attributed text across formats, lists and lines, cut to the window", () => {
  editor.setContents(
    [
      { insert: "Önce " },
      { insert: "kalın yapay", attributes: { bold: true } },
      { insert: " zekâ metni\nbir madde" },
      { insert: "\n", attributes: { list: "bullet" } },
      { insert: "son satır burada\n" },
    ],
    "silent",
  );
  const text = editor.getText();
  const first = generated("a", "yapay zekâ metni", { model: "m-a" });
  const second = generated("b", "madde\nson", { model: "m-b" });
  const record = recorded(text, [first, second]);
  const shown = display.provenanceDisplay(record, attributedRanges(record, text));
  const all = highlightRanges(editor, shown, 0, text.length);
  assert.deepEqual(
    [...all].map(([name, ranges]) => [name, ranges.map((range) => range.toString())]),
    [
      ["penwise-model-0", ["yapay zekâ metni"]],
      ["penwise-model-1", ["maddeson"]],
    ],
    "a range across a line break reads as the two lines' text",
  );
  const cut = highlightRanges(editor, shown, text.indexOf("zekâ"), text.indexOf("metni") + 2);
  assert.deepEqual(
    [...cut].map(([name, ranges]) => [name, ranges.map((range) => range.toString())]),
    [["penwise-model-0", ["zekâ me"]]],
  );
  assert.equal(highlightRanges(editor, shown, text.indexOf("burada"), text.length).size, 0);
});

test("an edited word drops out of the highlight while the rest of its contribution stays", () => {
  editor.setText("Giriş yapay zekâ metni son.\n", "silent");
  const before = editor.getText();
  const record = recorded(before, [generated("a", "yapay zekâ metni")]);
  editor.insertText(before.indexOf("zekâ") + 2, "x", "silent");
  const text = editor.getText();
  const moved = reconcileAttribution(record, before, text, {
    ops: [{ retain: before.indexOf("zekâ") + 2 }, { insert: "x" }],
  });
  const shown = display.provenanceDisplay(moved, attributedRanges(moved, text));
  const ranges = highlightRanges(editor, shown, 0, text.length).get("penwise-model-0")!;
  assert.deepEqual(
    ranges.map((range) => range.toString()),
    ["yapay ", " metni"],
  );
});

test("note marks follow the last non-space character of each contribution's last range, only for footnotes", () => {
  const text = "Bir yapay cümle. Araya insan. İkinci model metni. Sonra yine yapay\n";
  const a = generated("a", "Bir yapay cümle.", { model: "m-a" });
  const b = generated("b", "İkinci model metni.", { model: "m-b" });
  const c = generated("c", "yine yapay", { model: "m-a" });
  const record = { ...recorded(text, [a, b, c]), presentation: "footnote" as const };
  const ranges = attributedRanges(record, text);
  assert.deepEqual(display.noteMarkPlacements(record, ranges, text), [
    { number: 1, position: text.indexOf("cümle.") + 6 },
    { number: 2, position: text.indexOf("metni.") + 6 },
    { number: 3, position: text.indexOf("yapay\n") + 5 },
  ]);
  assert.deepEqual(display.noteMarkPlacements({ ...record, presentation: "color" }, ranges, text), []);
});

test("the attributed range holding a whole word is found, a partly covered word has none", () => {
  const ranges = [
    { start: 0, end: 5, contributionId: "a" },
    { start: 10, end: 20, contributionId: "b" },
  ];
  const cases: [number, number, string | undefined][] = [
    [0, 5, "a"],
    [1, 4, "a"],
    [4, 6, undefined],
    [10, 20, "b"],
    [12, 15, "b"],
    [8, 12, undefined],
    [19, 21, undefined],
    [21, 25, undefined],
  ];
  for (const [start, end, id] of cases) assert.equal(display.rangeHolding(ranges, start, end)?.contributionId, id, `${start}-${end}`);
});

// The view itself on the page, over a stand-in highlight registry.
const registry = installHighlightRegistry();

function viewDocument(text: string, record: Attribution): Document {
  return {
    id: "doc",
    title: "Belge",
    delta: { ops: [{ insert: text }] },
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    origin: "created",
    language: "tr",
    attribution: record,
  };
}

test("the view colours, lists and labels the models, and its toolbar acts on the contribution under the word", () => {
  const text = "Kendi sözüm. Yapay zekâ yazdı bunu. Beyan edilen satır.\n";
  editor.setText(text, "silent");
  const ai = generated("ai", "Yapay zekâ yazdı bunu.", { model: "gpt-test", modelAlias: "GPT Test" });
  let record = recorded(text, [ai]);
  record = declareContribution(record, text, text.indexOf("Beyan"), text.indexOf("satır.") + 6, "decl", "2026-01-01T00:00:00Z", "Yazar Aracı");
  const doc = viewDocument(text, record);
  const calls: string[] = [];
  let busy = false;
  const view = new AttributionView(editor, {
    document: () => doc,
    text: () => editor.getText(),
    isClosing: () => false,
    isBusy: () => busy,
    lookup: (word) => calls.push(`lookup ${word}`),
    outputView: (mode) => calls.push(`output ${mode}`),
    changed: (changed) => {
      doc.attribution = changed;
      calls.push(`changed ${changed.presentation}`);
    },
    regenerate: (id) => calls.push(`regenerate ${id}`),
    revert: (id) => calls.push(`revert ${id}`),
    editDeclaration: (id) => calls.push(`edit ${id}`),
    removeDeclaration: (id) => calls.push(`remove ${id}`),
  });
  try {
    view.renderNow();
    const status = "AI izi: 2 kaynak · Siyah: düzenlenen / izlenmeyen metin";
    assert.equal(document.getElementById("source-status")!.textContent, status);
    assert.equal(document.querySelector(".source-panel-status")!.textContent, status);
    assert.equal(
      document.getElementById("document-source-legend")!.textContent,
      "Morvane ile oluşturuldu · AI katkısı (GPT Test, Yazar Aracı (beyan))",
    );
    assert.deepEqual(
      [...registry].map(([name, highlight]) => [name, highlight.ranges.map((range) => range.toString())]),
      [
        ["penwise-model-0", ["Yapay zekâ yazdı bunu."]],
        ["penwise-model-1", ["Beyan edilen satır."]],
      ],
    );
    assert.match(document.getElementById("attribution-highlight-style")!.textContent!, /::highlight\(penwise-model-0\) \{ color: #7451b8; \}/);
    const pickers = [...document.querySelectorAll<HTMLInputElement>(".source-color")];
    assert.deepEqual(
      pickers.map((picker) => picker.getAttribute("aria-label")),
      ["GPT Test modelinin rengi"],
      "a declared tool has no colour picker",
    );
    assert.equal(document.getElementById("ai-declaration-button")!.closest("#source-explanation") !== null, true);

    // The toolbar over a generated word: its model line and actions.
    view.focusSelection({ index: text.indexOf("zekâ"), length: 4 });
    const toolbar = document.getElementById("word-toolbar")!;
    assert.equal(toolbar.hidden, false);
    const buttons = () => [...toolbar.querySelectorAll("button")].map((button) => button.textContent);
    assert.equal(toolbar.querySelector(".word-toolbar-target")!.textContent, "Kelime: zekâ");
    assert.equal(toolbar.querySelector(".word-toolbar-model")!.textContent, "AI katkısının tamamı · GPT Test");
    assert.deepEqual(buttons(), ["Ara", "↻ Yenile", "↶ Geri al", "Kaynakça"]);
    [...toolbar.querySelectorAll("button")].find((button) => button.textContent === "Kaynakça")!.click();
    assert.deepEqual(
      [...toolbar.querySelectorAll("dt")].slice(0, 3).map((term) => `${term.textContent}=${term.nextElementSibling!.textContent}`),
      ["Yazılım=Penwise (Morvane)", "Bağlantı servisi=OpenAI", "Model kimliği=gpt-test"],
    );
    [...toolbar.querySelectorAll("button")].find((button) => button.textContent === "↶ Geri al")!.click();
    assert.equal(toolbar.hidden, true, "reverting hides the toolbar");

    // A concept of two words over the declared text: label actions.
    view.focusSelection({ index: text.indexOf("edilen"), length: "edilen satır".length });
    assert.equal(toolbar.querySelector(".word-toolbar-target")!.textContent, "Kavram: edilen satır");
    assert.deepEqual(buttons(), ["Ara", "Etiketi düzenle", "Etiketi kaldır", "Kaynakça"]);
    [...toolbar.querySelectorAll("button")].find((button) => button.textContent === "Etiketi kaldır")!.click();

    // The user's own word: only the lookup, which hides the toolbar.
    view.focusAt(text.indexOf("sözüm") + 2);
    assert.deepEqual(buttons(), ["Ara"]);
    toolbar.querySelector("button")!.click();
    assert.equal(toolbar.hidden, true);

    // While the AI panel works, the contribution's actions are disabled.
    busy = true;
    view.focusAt(text.indexOf("yazdı"));
    assert.deepEqual(
      [...toolbar.querySelectorAll("button")].map((button) => button.disabled),
      [false, true, true, true],
    );
    assert.deepEqual(calls, ["revert ai", "remove decl", "lookup sözüm"]);

    // Footnotes: the presentation select stores the record, drawn with the footnote rule and marks.
    const select = document.getElementById("source-presentation") as HTMLSelectElement;
    select.value = "footnote";
    select.dispatchEvent(new window.Event("change"));
    view.renderNow();
    assert.equal(calls.at(-1), "changed footnote");
    const output = document.getElementById("source-output-view") as HTMLSelectElement;
    assert.deepEqual(
      [...output.options].map((choice) => choice.textContent),
      ["Penwise (.penw)", "Instagram açıklaması", "Elsevier AI beyanı"],
    );
    output.value = "instagram";
    output.dispatchEvent(new window.Event("change"));
    assert.equal(calls.at(-1), "output instagram");
    assert.match(document.getElementById("attribution-highlight-style")!.textContent!, /text-decoration: underline dotted #a0a0a0;/);
    assert.deepEqual(
      [...document.querySelectorAll(".source-note-marks")].map((marks) => marks.textContent),
      ["[1]", "[2]"],
    );
    // The marks stand in the text's flow after each contribution's last word, and stay there when
    // the text around them is formatted; they are no part of the contents, the text or a copy.
    const marks = () =>
      [...editor.root.querySelectorAll<HTMLElement>(".attribution-note-mark")].map((mark) => {
        const before = document.createRange();
        before.setStart(editor.root, 0);
        before.setEndBefore(mark);
        return `${before.toString().slice(-6)}${mark.dataset["note"]}`;
      });
    assert.deepEqual(marks(), [" bunu.[1]", "satır.[2]"]);
    editor.formatText(0, editor.getLength(), "bold", true, "silent");
    view.renderNow();
    assert.deepEqual(marks(), [" bunu.[1]", "satır.[2]"]);
    assert.deepEqual(editor.getContents().ops, [{ insert: text.slice(0, -1), attributes: { bold: true } }, { insert: "\n" }]);
    assert.equal(editor.getText(), text);
    assert.equal(editor.getLength(), text.length);
    assert.doesNotMatch(editor.getSemanticHTML(), /\[\d\]|note-mark/);
    editor.formatText(0, editor.getLength(), "bold", false, "silent");

    // The contribution's text edited away: its highlight is removed from the registry.
    const removed = "Yapay zekâ yazdı bunu. ".length;
    editor.deleteText(text.indexOf("Yapay"), removed, "silent");
    doc.delta = { ops: [{ insert: editor.getText() }] };
    doc.attribution = reconcileAttribution(doc.attribution!, text, editor.getText(), {
      ops: [{ retain: text.indexOf("Yapay") }, { delete: removed }],
    });
    view.renderNow();
    assert.deepEqual([...registry.keys()], ["penwise-model-1"]);
  } finally {
    view.dispose();
  }
  assert.equal(registry.size, 0, "disposing takes the highlights away");
});

test("a render after a pause in typing draws what a render at once draws, and only for the latest change", async () => {
  // Four contributions of one model, 32,000 tokens: the ranges are found in several steps.
  const parts = ["bir", "iki", "üç", "dört"].map((word) => `${word} ${"kelime ".repeat(3_999)}${word}.`);
  const text = `${parts.join("\n")} son söz.\n`;
  editor.setText(text, "silent");
  const onlyLong = recorded(
    text,
    parts.map((part, n) => generated(`a${n}`, part, { model: "m-a" })),
  );
  const both = recorded(text, [generated("b", "son söz.", { model: "m-b" })], onlyLong);
  const doc = viewDocument(text, onlyLong);
  // Runs once the view next reads the text, right after the task that read it.
  let onRead: (() => void) | undefined;
  const view = new AttributionView(editor, {
    document: () => doc,
    text: () => {
      if (onRead !== undefined) queueMicrotask(onRead);
      onRead = undefined;
      return text;
    },
    isClosing: () => false,
    isBusy: () => false,
    lookup: () => undefined,
    outputView: () => undefined,
    changed: () => undefined,
    regenerate: () => undefined,
    revert: () => undefined,
    editDeclaration: () => undefined,
    removeDeclaration: () => undefined,
  });
  const status = document.getElementById("source-status")!;
  const drawn = () => [...registry].map(([name, highlight]) => [name, highlight.ranges.map((range) => range.toString().length)]);
  const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const settled = async (line: string) => {
    for (let waited = 0; status.textContent !== line; waited += 10) {
      assert.ok(waited < 20_000, `the view was not drawn: ${status.textContent}`);
      await sleep(10);
    }
  };
  const lines: string[] = [];
  const observer = new window.MutationObserver(() => lines.push(status.textContent!));
  try {
    view.renderNow();
    const atOnce = drawn();
    status.textContent = "";
    observer.observe(status, { childList: true, characterData: true, subtree: true });
    view.render();
    await settled("AI izi: 1 model · Siyah: düzenlenen / izlenmeyen metin");
    assert.deepEqual(drawn(), atOnce);

    // The record changes once the render is under way: only the latest one is drawn.
    lines.length = 0;
    onRead = () => {
      doc.attribution = both;
      view.render();
    };
    view.render();
    await settled("AI izi: 2 model · Siyah: düzenlenen / izlenmeyen metin");
    await sleep(RENDER_PAUSE);
    assert.deepEqual(lines, ["AI izi: 2 model · Siyah: düzenlenen / izlenmeyen metin"]);
    const steps = drawn();
    view.renderNow();
    assert.deepEqual(steps, drawn());
  } finally {
    observer.disconnect();
    view.dispose();
  }
});
