import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { describe, test } from "node:test";

import { JSDOM } from "jsdom";

import type { Document } from "../../src/model/document-codec.ts";
import { renderRichClipboard, renderStandaloneHtml } from "../../src/model/html-export.ts";
import {
  CSS,
  PRINT_GROUP_BLOCKS,
  projectDocument,
  renderBloggerDocument,
  renderPrintDocument,
  sourcePrefix,
  type ProjectionTarget,
} from "../../src/model/print-document.ts";
import { deepFreeze } from "../support/attribution-fixtures.ts";
import { declaredContribution, documentRecord, generatedContribution, newsSource, validDocument } from "../support/document-fixtures.ts";

type Loose = Record<string, unknown>;

const TARGETS: ProjectionTarget[] = ["print", "html", "blogger", "clipboard"];
const FRAGMENT_OPEN = '<div lang="und" style="font-family:Georgia,serif;color:#202020;line-height:1.95;white-space:pre-wrap;overflow-wrap:anywhere">';

function documentOf(ops: Loose[], extra: Loose = {}): Document {
  return validDocument({ delta: { ops }, ...extra });
}

function project(document: Document, target: ProjectionTarget) {
  return projectDocument(deepFreeze(document), target);
}

/** The written blocks: the inside of `main` on pages, the fragment's content before its legend. */
function blocks(document: Document, target: ProjectionTarget): string {
  const { html } = project(document, target);
  if (target === "print" || target === "html") return html.slice(html.indexOf("<main>") + 6, html.indexOf("</main>"));
  const start = target === "clipboard" ? html.indexOf("</h1>") + 5 : FRAGMENT_OPEN.length;
  return html.slice(start, html.indexOf('<div style="border-top'));
}

function legend(document: Document, target: ProjectionTarget): string {
  const { html } = project(document, target);
  const start = html.search(/<footer|<div style="border-top/);
  const end = target === "print" || target === "html" ? html.indexOf("</footer>") + 9 : html.length - 6;
  return html.slice(start, end);
}

function rejects(action: () => unknown, sentence: string, name?: string): void {
  assert.throws(action, (error: unknown) => error instanceof Error && error.message === sentence, name);
}

/** "Merhaba" by gpt-test (c1) and "dünya" by claude-test (c2, a translation), in `presentation`. */
function attributed(presentation: string, extra: Loose = {}): Document {
  const c2 = generatedContribution({
    id: "c2",
    model: "claude-test",
    provider: "anthropic",
    text: "dünya",
    request: { requestId: "r2", connectionId: "k1", mode: "direct", modelId: "claude-test", operation: "translate", instruction: "", text: "world", targetLanguage: "tr" },
  });
  return validDocument({
    attribution: {
      version: 1,
      contributions: [generatedContribution(), c2],
      tokens: [
        { id: "t1", contributionId: "c1", original: "Merhaba", start: 0, end: 7 },
        { id: "t2", contributionId: "c2", original: "dünya", start: 8, end: 13 },
      ],
      presentation,
      disclosure: true,
    },
    ...extra,
  });
}

describe("escaping", () => {
  test("the five special characters of text, title, links and labels are escaped in every target", () => {
    const special = `& < > " '`;
    const escaped = "&amp; &lt; &gt; &quot; &#39;";
    const document = validDocument({
      title: ` ${special} `,
      delta: { ops: [{ insert: special, attributes: { link: `https://a.example/?a=1&b='2'"` } }, { insert: "\n" }] },
      attribution: {
        version: 1,
        contributions: [generatedContribution({ text: special, modelAlias: `<b>"A&B'</b>` })],
        tokens: [{ id: "t1", contributionId: "c1", original: special, start: 0, end: special.length }],
        presentation: "color",
        disclosure: true,
      },
    });
    for (const target of TARGETS) {
      const { title, html } = project(document, target);
      assert.equal(title, special);
      assert.ok(html.includes(`<a href="https://a.example/?a=1&amp;b=&#39;2&#39;&quot;" rel="noreferrer noopener">${escaped}</a>`), target);
      assert.ok(html.includes("&lt;b&gt;&quot;A&amp;B&#39;&lt;/b&gt;"), target);
      assert.ok(!html.includes("<b>"), target);
      if (target === "print" || target === "html") assert.ok(html.includes(`<title>${escaped}</title>`) && html.includes(`<h1 class="document-title">${escaped}</h1>`));
      if (target === "clipboard") assert.ok(html.includes(`<h1 style="font-size:1.5em">${escaped}</h1>`));
    }
  });

  test("labels in note titles, the linked legend, popovers and news citations are escaped", () => {
    const document = attributed("footnote", {
      attribution: {
        version: 1,
        contributions: [generatedContribution({ modelAlias: `"A'<&>` })],
        tokens: [{ id: "t1", contributionId: "c1", original: "Merhaba", start: 0, end: 7 }],
        presentation: "footnote",
        disclosure: true,
      },
      delta: { ops: [{ insert: "Merhaba " }, { insert: "dünya", attributes: { link: "https://haber.example/yagmur" } }, { insert: "\n" }] },
      newsSources: [newsSource({ title: `<i>"Yağmur" & 'sel'</i>` })],
    });
    const alias = "&quot;A&#39;&lt;&amp;&gt;";
    assert.ok(project(document, "blogger").html.includes(`title="${alias}">[1]</a>`));
    const html = project(document, "html").html;
    assert.ok(html.includes(`[1] AI katkısı (${alias})`));
    assert.ok(html.includes(`<strong>Model takma adı</strong> ${alias}</p>`));
    assert.ok(html.includes("&lt;i&gt;&quot;Yağmur&quot; &amp; &#39;sel&#39;&lt;/i&gt; — Heraldo · 2025-03-01</a>"));
  });
});

describe("inline formats", () => {
  const rows: [Loose, string, string][] = [
    [{ bold: true }, "<strong>x</strong>", "<strong>x</strong>"],
    [{ italic: true }, "<em>x</em>", "<em>x</em>"],
    [{ underline: true }, "<u>x</u>", "<u>x</u>"],
    [{ strike: true }, "<s>x</s>", "<s>x</s>"],
    [{ code: true }, "<code>x</code>", '<span style="font-family:monospace"><code>x</code></span>'],
    [{ script: "sub" }, "<sub>x</sub>", "<sub>x</sub>"],
    [{ script: "super" }, "<sup>x</sup>", "<sup>x</sup>"],
    [{ font: "serif" }, '<span class="font-serif">x</span>', '<span style="font-family:Georgia,serif">x</span>'],
    [{ size: "huge" }, '<span class="size-huge">x</span>', '<span style="font-size:2.5em">x</span>'],
    [{ color: "#A0b1C2" }, '<span style="color:#A0b1C2">x</span>', '<span style="color:#A0b1C2">x</span>'],
    [{ background: "#ffee00" }, '<span style="background-color:#ffee00">x</span>', '<span style="background-color:#ffee00">x</span>'],
    [
      { link: "mailto:ali@example.com", bold: true, italic: true, font: "monospace", size: "small", color: "#111111", background: "#222222" },
      '<a href="mailto:ali@example.com" rel="noreferrer noopener"><span class="font-monospace size-small" style="color:#111111;background-color:#222222"><em><strong>x</strong></em></span></a>',
      '<a href="mailto:ali@example.com" rel="noreferrer noopener"><span style="font-family:monospace;font-size:0.75em;color:#111111;background-color:#222222"><em><strong>x</strong></em></span></a>',
    ],
  ];
  test("each format is written as its tag, class or style, innermost first", () => {
    for (const [attributes, page, fragment] of rows) {
      const document = documentOf([{ insert: "x", attributes }, { insert: "\n" }]);
      assert.equal(blocks(document, "html"), `<p>${page}</p>`, JSON.stringify(attributes));
      assert.equal(blocks(document, "print"), `<p>${page}</p>`, JSON.stringify(attributes));
      assert.equal(blocks(document, "blogger"), `<p>${fragment}</p>`, JSON.stringify(attributes));
      assert.equal(blocks(document, "clipboard"), `<p style="white-space:pre-wrap">${fragment}</p>`, JSON.stringify(attributes));
    }
  });

  test("values outside the editor's canonical ones are dropped and noted with the target's label", () => {
    const document = documentOf([{ insert: "x", attributes: { bold: false, size: "10px", color: "red", font: "sans-serif" } }, { insert: "\n" }]);
    const labels: Record<ProjectionTarget, string> = { print: "yazdırma", html: "HTML", blogger: "Blogger", clipboard: "pano" };
    for (const target of TARGETS) {
      assert.match(blocks(document, target), /^<p[^>]*>x<\/p>$/);
      assert.ok(
        legend(document, target).includes(`Bazı eski biçimler ${labels[target]} görünümünde gösterilemedi. Düzenlenebilir asıl belge Penwise dosyasıdır.</p>`),
        target,
      );
    }
    assert.ok(!project(documentOf([{ insert: "x", attributes: { bold: true } }, { insert: "\n" }]), "html").html.includes("eski biçimler"));
  });
});

describe("links", () => {
  test("only http, https and mailto addresses without credentials, spaces or controls become links", () => {
    const kept = ["https://a.example/", "HTTP://A.EXAMPLE/x?y#z", "mailto:ali@example.com", "MailTo:", "https://例え.テスト/パス"];
    const dropped = ["https://user:pw@a.example/", "https://user@a.example/", "https://a.example/a b", "http://", "https://a.example/\u0085", "https://a.example/\u2028"];
    for (const link of kept) {
      const html = blocks(documentOf([{ insert: "x", attributes: { link } }, { insert: "\n" }]), "html");
      assert.ok(html.startsWith('<p><a href="') && html.endsWith('" rel="noreferrer noopener">x</a></p>'), link);
    }
    for (const link of dropped) {
      const document = documentOf([{ insert: "x", attributes: { link } }, { insert: "\n" }]);
      assert.equal(blocks(document, "html"), "<p>x</p>", link);
      assert.ok(legend(document, "html").includes("compatibility-note"), link);
    }
    rejects(() => projectDocument(documentOf([{ insert: "x", attributes: { link: "javascript:alert(1)" } }]), "html"), "Yazdırılacak belgenin biçimleri geçersiz.");
  });
});

describe("blocks and lists", () => {
  // [line formats, pages, Blogger, clipboard, print where it differs from the standalone page]
  const rows: [Loose, string, string, string, string?][] = [
    [{ header: 2 }, "<h2>x</h2>", "<h2>x</h2>", '<h2 style="white-space:pre-wrap">x</h2>'],
    [{ blockquote: true }, "<blockquote>x</blockquote>", "<blockquote>x</blockquote>", '<blockquote style="white-space:pre-wrap">x</blockquote>'],
    [{ "code-block": "plain" }, "<pre>x</pre>", '<pre style="white-space:pre-wrap">x</pre>', '<pre style="white-space:pre-wrap">x</pre>'],
    [{ align: "center" }, '<p class="align-center">x</p>', '<p style="text-align:center">x</p>', '<p style="text-align:center;white-space:pre-wrap">x</p>'],
    [{ indent: 2 }, '<p class="indent-2">x</p>', '<p style="margin-inline-start:6em">x</p>', '<p style="margin-inline-start:6em;white-space:pre-wrap">x</p>'],
    [{ direction: "rtl" }, '<p dir="rtl">x</p>', '<p dir="rtl">x</p>', '<p style="white-space:pre-wrap" dir="rtl">x</p>'],
    [{ "page-break": "before" }, '<p style="break-before:page">x</p>', "<p>x</p>", '<p style="white-space:pre-wrap">x</p>'],
    [
      { header: 1, align: "right", indent: 8, direction: "rtl" },
      '<h1 class="align-right indent-8" dir="rtl">x</h1>',
      '<h1 style="text-align:right;margin-inline-start:24em" dir="rtl">x</h1>',
      '<h1 style="text-align:right;margin-inline-start:24em;white-space:pre-wrap" dir="rtl">x</h1>',
    ],
    [{ list: "ordered" }, '<ol start="1"><li>x</li></ol>', '<ol start="1"><li>x</li></ol>', '<ol start="1"><li style="white-space:pre-wrap">x</li></ol>'],
    [
      { list: "bullet", indent: 1 },
      '<ul><li style="list-style-type:none"><ul style="list-style-type:disc"><li>x</li></ul></li></ul>',
      '<ul><li style="list-style-type:none"><ul style="list-style-type:disc"><li>x</li></ul></li></ul>',
      '<ul><li style="list-style-type:none"><ul style="list-style-type:disc"><li style="white-space:pre-wrap">x</li></ul></li></ul>',
      '<ul class="indent-1"><li>x</li></ul>',
    ],
    [
      { list: "checked", align: "justify" },
      '<ul><li class="align-justify checked">x</li></ul>',
      '<ul style="list-style-type:none"><li style="text-align:justify" data-list="checked">☑ x</li></ul>',
      '<ul style="list-style-type:none"><li style="text-align:justify;white-space:pre-wrap" data-list="checked">☑ x</li></ul>',
    ],
    [
      { list: "unchecked", "page-break": "before" },
      '<ul><li class="unchecked" style="break-before:page">x</li></ul>',
      '<ul style="list-style-type:none"><li data-list="unchecked">☐ x</li></ul>',
      '<ul style="list-style-type:none"><li style="white-space:pre-wrap" data-list="unchecked">☐ x</li></ul>',
    ],
  ];
  test("each line format on pages, in a Blogger post and on the clipboard", () => {
    for (const [attributes, page, blogger, clipboard, print] of rows) {
      const document = documentOf([{ insert: "x" }, { insert: "\n", attributes }]);
      const name = JSON.stringify(attributes);
      assert.equal(blocks(document, "html"), page, name);
      assert.equal(blocks(document, "print"), print ?? page, name);
      assert.equal(blocks(document, "blogger"), blogger, name);
      assert.equal(blocks(document, "clipboard"), clipboard, name);
    }
  });

  test("an empty line holds a line break; an empty document is one empty paragraph", () => {
    assert.equal(blocks(documentOf([{ insert: "\n\n", attributes: { header: 3 } }]), "html"), "<h3><br></h3><h3><br></h3>");
    const empty = project(documentOf([], { title: "   " }), "html");
    assert.equal(empty.title, "Başlıksız belge");
    assert.ok(empty.html.startsWith('<!doctype html><html lang="und"><head>'));
    assert.ok(empty.html.includes("<title>Başlıksız belge</title>") && empty.html.includes("<main><p><br></p></main>"));
    assert.equal(blocks(documentOf([{ insert: "son" }]), "blogger"), "<p>son</p>");
  });

  test("two kinds of line on one line: the list wins, then the code block, the header, the quote", () => {
    const cases: [Loose, string][] = [
      [{ list: "bullet", "code-block": true, header: 1 }, "<ul><li>x</li></ul>"],
      [{ "code-block": true, header: 1, blockquote: true }, "<pre>x</pre>"],
      [{ header: 4, blockquote: true }, "<h4>x</h4>"],
    ];
    for (const [attributes, expected] of cases) {
      const document = documentOf([{ insert: "x" }, { insert: "\n", attributes }]);
      assert.equal(blocks(document, "print"), expected);
      assert.ok(legend(document, "print").includes("compatibility-note"));
    }
  });

  test("pages keep white space only on lines where collapsing it would change them", () => {
    const bold = { bold: true };
    const cases: [ops: Loose[], page: string][] = [
      [[{ insert: "tek boşluklu satır\n" }], "<p>tek boşluklu satır</p>"],
      [[{ insert: "no\u00a0break\n" }], "<p>no\u00a0break</p>"],
      [[{ insert: "iki  boşluk\n" }], '<p class="keep-spaces">iki  boşluk</p>'],
      [[{ insert: " baştaki\n" }], '<p class="keep-spaces"> baştaki</p>'],
      [[{ insert: "sondaki \n" }], "<p>sondaki </p>"],
      [[{ insert: "sekme\tile\n" }], '<p class="keep-spaces">sekme\tile</p>'],
      [[{ insert: "a " }, { insert: " b", attributes: bold }, { insert: "\n" }], '<p class="keep-spaces">a <strong> b</strong></p>'],
      [[{ insert: "ortada" }, { insert: "  ", attributes: bold }, { insert: "x\n", attributes: bold }], '<p class="keep-spaces">ortada<strong>  </strong><strong>x</strong></p>'],
      [[{ insert: "liste  maddesi" }, { insert: "\n", attributes: { list: "bullet", align: "center" } }], '<ul><li class="align-center keep-spaces">liste  maddesi</li></ul>'],
      [[{ insert: "kod  satırı" }, { insert: "\n", attributes: { "code-block": true } }], '<pre class="keep-spaces">kod  satırı</pre>'],
    ];
    for (const [ops, page] of cases) {
      const document = documentOf(ops);
      assert.equal(blocks(document, "print"), page, page);
      assert.equal(blocks(document, "html"), page, page);
      // Fragments keep every space by their own styles.
      assert.ok(!blocks(document, "blogger").includes("keep-spaces"));
      assert.ok(!blocks(document, "clipboard").includes("keep-spaces"));
    }
    assert.ok(CSS.includes("pre,.keep-spaces{white-space:pre-wrap}"));
  });

  const line = (text: string, attributes?: Loose) => [{ insert: text }, attributes ? { insert: "\n", attributes } : { insert: "\n" }];

  test("print lists are flat per level and kind; the other targets hold a level in the item above it, each list naming its markers", () => {
    const ordered = (level?: number) => (level === undefined ? { list: "ordered" } : { list: "ordered", indent: level });
    const interrupted = documentOf([...line("a", ordered()), ...line("b", ordered(1)), ...line("c", ordered())]);
    assert.equal(
      blocks(interrupted, "print"),
      '<ol start="1"><li>a</li></ol><ol class="indent-1" start="1"><li>b</li></ol><ol start="2"><li>c</li></ol>',
    );
    const nested = '<ol start="1"><li>a<ol style="list-style-type:lower-alpha" start="1"><li>b</li></ol></li><li>c</li></ol>';
    assert.equal(blocks(interrupted, "html"), nested);
    assert.equal(blocks(interrupted, "blogger"), nested);
    // A level below no item of its own stands in an item without a marker; bullets inside numbers keep their dots.
    const skipped = documentOf([...line("a", ordered(2)), ...line("b", { list: "bullet", indent: 1 }), ...line("c", ordered(1))]);
    assert.equal(
      blocks(skipped, "html"),
      '<ol><li style="list-style-type:none"><ol style="list-style-type:lower-alpha"><li style="list-style-type:none">' +
        '<ol style="list-style-type:lower-roman" start="1"><li>a</li></ol></li></ol><ul style="list-style-type:disc"><li>b</li></ul>' +
        '<ol style="list-style-type:lower-alpha" start="1"><li>c</li></ol></li></ol>',
    );
  });

  test("a list inside a centred, right-aligned or right-to-left item takes back its own alignment, direction and marker place", () => {
    const cases: [Loose, string, string][] = [
      [{ list: "bullet", align: "center" }, '<ul><li class="align-center">a<ul style="list-style-type:disc;text-align:left;text-align:start;list-style-position:outside">', '<ul><li style="text-align:center;list-style-position:inside">a<ul style="list-style-type:disc;text-align:left;text-align:start;list-style-position:outside">'],
      [{ list: "bullet", align: "justify" }, '<ul><li class="align-justify">a<ul style="list-style-type:disc;text-align:left;text-align:start">', '<ul><li style="text-align:justify">a<ul style="list-style-type:disc;text-align:left;text-align:start">'],
      [{ list: "bullet", direction: "rtl" }, '<ul><li dir="rtl">a<ul style="list-style-type:disc;list-style-position:outside" dir="ltr">', '<ul><li style="list-style-position:inside" dir="rtl">a<ul style="list-style-type:disc;list-style-position:outside" dir="ltr">'],
    ];
    for (const [above, page, fragment] of cases) {
      const document = documentOf([...line("a", above), ...line("b", { list: "bullet", indent: 1 })]);
      assert.equal(blocks(document, "html"), `${page}<li>b</li></ul></li></ul>`, JSON.stringify(above));
      assert.equal(blocks(document, "blogger"), `${fragment}<li>b</li></ul></li></ul>`, JSON.stringify(above));
    }
  });

  /** The lines as a reader sees them: ordered items with their numbers, other items after "•" (check marks left out), each after two spaces a level. */
  function numbered(html: string): string[] {
    const lines: string[] = [];
    const body = new JSDOM(html).window.document.body;
    for (const element of Array.from(body.querySelectorAll("li, p, h1, h2, h3, h4, h5, h6, blockquote, pre"))) {
      const own = Array.from(element.childNodes)
        .filter((node) => node.nodeType === node.TEXT_NODE)
        .map((node) => node.textContent)
        .join("");
      if (element.tagName !== "LI") lines.push(own);
      else if ((element as HTMLElement).style.listStyleType !== "none") {
        const list = element.parentElement!;
        const outer = Array.from(body.querySelectorAll("ol, ul")).filter((other) => other !== list && other.contains(list)).length;
        const level = "  ".repeat(outer + Number(/indent-(\d)/.exec(list.className)?.[1] ?? 0));
        const siblings = Array.from(list.children);
        const number = Number(list.getAttribute("start") ?? 1) + siblings.indexOf(element);
        lines.push(`${level}${list.tagName === "OL" ? `${number}.` : "•"} ${own.replace(/^[☑☐] /, "")}`);
      }
    }
    return lines;
  }

  // [case, lines as text and line formats, what every target numbers]
  const NUMBERING: [string, [string, Loose?][], string[]][] = [
    [
      "a deeper list starts again under each item above it",
      [["Giriş", { list: "ordered" }], ["amaç", { list: "ordered", indent: 1 }], ["kapsam", { list: "ordered", indent: 1 }],
        ["Yöntem", { list: "ordered" }], ["örneklem", { list: "ordered", indent: 1 }]],
      ["1. Giriş", "  1. amaç", "  2. kapsam", "2. Yöntem", "  1. örneklem"],
    ],
    [
      "three levels: only the levels below an item start again",
      [["a", { list: "ordered" }], ["b", { list: "ordered", indent: 1 }], ["c", { list: "ordered", indent: 2 }],
        ["d", { list: "ordered", indent: 1 }], ["e", { list: "ordered", indent: 2 }], ["f", { list: "ordered" }]],
      ["1. a", "  1. b", "    1. c", "  2. d", "    1. e", "2. f"],
    ],
    [
      "a bullet or check item restarts the levels below it but not its own",
      [["a", { list: "ordered" }], ["b", { list: "ordered", indent: 1 }], ["c", { list: "bullet" }],
        ["d", { list: "ordered", indent: 1 }], ["e", { list: "unchecked" }], ["f", { list: "ordered" }]],
      ["1. a", "  1. b", "• c", "  1. d", "• e", "2. f"],
    ],
    [
      "a paragraph or heading restarts every level",
      [["a", { list: "ordered" }], ["b", { list: "ordered", indent: 1 }], ["p"], ["c", { list: "ordered" }],
        ["d", { list: "ordered", indent: 1 }], ["H", { header: 2 }], ["e", { list: "ordered", indent: 1 }], ["f", { list: "ordered" }]],
      ["1. a", "  1. b", "p", "1. c", "  1. d", "H", "  1. e", "1. f"],
    ],
    [
      "a quote or code line between items leaves the numbers going on, as in the editor",
      [["a", { list: "ordered" }], ["q", { blockquote: true }], ["b", { list: "ordered" }], ["k", { "code-block": "plain" }],
        ["c", { list: "ordered" }]],
      ["1. a", "q", "2. b", "k", "3. c"],
    ],
  ];

  test("every target numbers nested and interrupted lists as the editor does", () => {
    for (const [name, lines, expected] of NUMBERING) {
      const document = documentOf(lines.flatMap(([text, attributes]) => line(text, attributes)));
      for (const target of TARGETS) assert.deepEqual(numbered(blocks(document, target)), expected, `${name} (${target})`);
    }
  });

  /** The style rules of `document`'s style sheets, those inside group rules too, in order. */
  function cssRules(document: globalThis.Document): CSSStyleRule[] {
    const { CSSStyleRule, CSSGroupingRule } = document.defaultView!;
    const rules: CSSStyleRule[] = [];
    const walk = (list: CSSRuleList) => {
      for (const rule of Array.from(list)) {
        if (rule instanceof CSSStyleRule) rules.push(rule);
        else if (rule instanceof CSSGroupingRule) walk(rule.cssRules);
      }
    };
    for (const sheet of Array.from(document.styleSheets)) walk(sheet.cssRules);
    return rules;
  }

  /** `property` of `element`'s box, or of its ":before" box, as the rules declare it, later rules over earlier ones. */
  function declared(rules: readonly CSSStyleRule[], element: Element, property: string, before = false): string | undefined {
    const pseudo = /::?before$/;
    const matches = (selector: string) => pseudo.test(selector) === before && element.matches(selector.replace(pseudo, ""));
    return rules
      .filter(({ selectorText }) => selectorText.split(",").some((selector) => matches(selector.trim())))
      .map((rule) => rule.style.getPropertyValue(property))
      .filter((value) => value !== "")
      .at(-1);
  }

  const editorSheet = readFileSync(createRequire(import.meta.url).resolve("quill/dist/quill.snow.css"), "utf8");

  /** The number style the editor shows ordered items in at indent `level`: its library's style sheet over its markup. */
  function editorNumberStyle(level: number): string | undefined {
    const indent = level === 0 ? "" : ` class="ql-indent-${level}"`;
    const editor = new JSDOM(`<style>${editorSheet}</style><div class="ql-editor"><ol><li data-list="ordered"${indent}><span class="ql-ui"></span>x</li></ol></div>`);
    const { document } = editor.window;
    const content = declared(cssRules(document), document.querySelector(".ql-ui")!, "content", true);
    return /^counter\([\w-]+, *([a-z-]+)\)/.exec(content ?? "")?.[1];
  }

  test("the standalone page and the rich copy number list items as the editor does, and a marker stands beside text away from the list's edge", () => {
    // [case, line formats, the editor's number style (ordered items), whether the item's marker
    // stands in its text's line on the page and in the copy: where the text stands away from the
    // edge its marker is drawn at (centred, right-aligned, and right to left without an alignment,
    // as the editor aligns it left; in the copy every right-to-left item, whose marker the copy
    // draws at the list's left edge)]
    const rows: [string, Loose, string | undefined, boolean, boolean][] = [
      ...[0, 1, 2, 3, 4, 8].map((indent): [string, Loose, string | undefined, boolean, boolean] =>
        [`ordered at level ${indent}`, indent === 0 ? { list: "ordered" } : { list: "ordered", indent }, editorNumberStyle(indent), false, false]),
      ["a justified ordered item", { list: "ordered", align: "justify" }, editorNumberStyle(0), false, false],
      ["a centred ordered item", { list: "ordered", align: "center" }, editorNumberStyle(0), true, true],
      ["a right-aligned ordered item", { list: "ordered", align: "right" }, editorNumberStyle(0), true, true],
      ["a right-to-left ordered item", { list: "ordered", direction: "rtl" }, editorNumberStyle(0), true, true],
      ["a right-to-left ordered item aligned right", { list: "ordered", direction: "rtl", align: "right" }, editorNumberStyle(0), false, true],
      ["a right-to-left justified item", { list: "ordered", direction: "rtl", align: "justify" }, editorNumberStyle(0), false, true],
      ["a right-to-left centred item", { list: "ordered", direction: "rtl", align: "center" }, editorNumberStyle(0), true, true],
      ["a right-to-left bullet", { list: "bullet", direction: "rtl" }, undefined, true, true],
      ["a right-to-left bullet aligned right", { list: "bullet", direction: "rtl", align: "right" }, undefined, false, true],
      ["a bullet", { list: "bullet" }, undefined, false, false],
    ];
    assert.deepEqual([0, 1, 2].map(editorNumberStyle), ["decimal", "lower-alpha", "lower-roman"]);
    const document = documentOf(rows.flatMap(([name, attributes]) => line(name, attributes)));

    const page = new JSDOM(renderStandaloneHtml(document)).window.document;
    const rules = cssRules(page);
    const copy = new JSDOM(renderRichClipboard(document).html).window.document;
    // Not the items that only carry a deeper level, without a marker.
    const itemsOf = (document: globalThis.Document) => Array.from(document.querySelectorAll<HTMLElement>("li")).filter((item) => item.style.listStyleType !== "none");
    const [items, copied] = [itemsOf(page), itemsOf(copy)];
    assert.deepEqual([items.length, copied.length], [rows.length, rows.length]);
    rows.forEach(([name, , numberStyle, inLineOnPage, inLineInCopy], at) => {
      const [item, copiedItem] = [items[at]!, copied[at]!];
      assert.equal(item.firstChild?.textContent, name);
      if (numberStyle !== undefined) {
        // An ordered list's own number style, the browser's "decimal" when it names none.
        const list = item.parentElement!;
        assert.equal(list.style.listStyleType || (declared(rules, list, "list-style-type") ?? "decimal"), numberStyle, `${name} (page)`);
        assert.equal(copiedItem.parentElement!.style.listStyleType || "decimal", numberStyle, `${name} (copy)`);
      }
      assert.equal(declared(rules, item, "list-style-position") ?? "outside", inLineOnPage ? "inside" : "outside", `${name} (page)`);
      assert.equal(copiedItem.style.listStylePosition || "outside", inLineInCopy ? "inside" : "outside", `${name} (copy)`);
    });
  });

  test("a long print page holds its blocks in groups that end neither after a heading nor inside a list", () => {
    const paragraphs = (from: number, count: number) => Array.from({ length: count }, (_, at) => `<p>${from + at}</p>`).join("");
    const ops = [
      ...Array.from({ length: PRINT_GROUP_BLOCKS - 1 }, (_, at) => ({ insert: `${at + 1}\n` })),
      ...line("Başlık", { header: 2 }),
      { insert: `${PRINT_GROUP_BLOCKS + 1}\n` },
      ...Array.from({ length: PRINT_GROUP_BLOCKS + 50 }, (_, at) => line(`m${at}`, { list: "bullet" })).flat(),
      ...Array.from({ length: 10 }, (_, at) => ({ insert: `son ${at}\n` })),
    ];
    const items = Array.from({ length: PRINT_GROUP_BLOCKS + 50 }, (_, at) => `<li>m${at}</li>`).join("");
    const document = documentOf(ops);
    assert.equal(
      blocks(document, "print"),
      `<div>${paragraphs(1, PRINT_GROUP_BLOCKS - 1)}<h2>Başlık</h2><p>${PRINT_GROUP_BLOCKS + 1}</p></div>` +
        `<div><ul>${items}</ul><p>son 0</p></div>${Array.from({ length: 9 }, (_, at) => `<p>son ${at + 1}</p>`).join("")}`,
    );
    assert.ok(!blocks(document, "html").includes("<div>"));
  });
});

describe("AI provenance", () => {
  test("colours: the model's place in the palette, a custom colour, and the text colour it replaces", () => {
    const document = attributed("color", { delta: { ops: [{ insert: "Merhaba", attributes: { color: "#000000" } }, { insert: " dünya\n" }] } });
    assert.equal(
      blocks(document, "html"),
      '<p><span style="color:#7451b8">Merhaba</span> <span style="color:#2178a0">dünya</span></p>',
    );
    assert.equal(
      blocks(document, "print"),
      '<p><span class="origin" style="--origin:#7451b8"><span style="color:#000000">Merhaba</span></span> <span class="origin" style="--origin:#2178a0">dünya</span></p>',
    );
    assert.equal(
      legend(document, "html"),
      '<footer class="source-legend" aria-label="Kaynak bilgisi"><p>Morvane ile düzenlendi · AI katkısı (<span class="swatch" style="--origin:#7451b8"></span>gpt-test) · ' +
        'Çeviri (<span class="swatch" style="--origin:#2178a0"></span>claude-test)</p></footer>',
    );
    assert.ok(legend(document, "blogger").includes('<span style="display:inline-block;width:0.8em;height:0.8em;margin-inline-end:0.4em;border:1px solid #777;background-color:#7451b8"></span>gpt-test'));
    const custom = attributed("color", { attribution: { ...(attributed("color").attribution as object), modelColors: { "claude-test": "#ABCDEF" } } });
    assert.ok(blocks(custom, "clipboard").includes('<span style="color:#ABCDEF">dünya</span>'));
  });

  test("grey shades spread from dark to light; a single model is mid grey", () => {
    assert.equal(blocks(attributed("gray"), "blogger"), '<p><span style="color:#464646">Merhaba</span> <span style="color:#808080">dünya</span></p>');
    const single = validDocument({
      attribution: { version: 1, contributions: [generatedContribution()], tokens: [{ id: "t1", contributionId: "c1", original: "Merhaba", start: 0, end: 7 }], presentation: "gray", disclosure: true },
    });
    assert.equal(blocks(single, "html"), '<p><span style="color:#626262">Merhaba</span> dünya</p>');
  });

  test("a bold, linked, AI-coloured word in a Blogger post", () => {
    const document = attributed("color", { delta: { ops: [{ insert: "Merhaba", attributes: { bold: true, link: "https://a.example/" } }, { insert: " dünya\n" }] } });
    assert.ok(blocks(document, "blogger").startsWith('<p><span style="color:#7451b8"><a href="https://a.example/" rel="noreferrer noopener"><strong>Merhaba</strong></a></span>'));
  });

  test("footnotes on paper: plain numbers after each range and numbered credits in the legend", () => {
    const document = attributed("footnote");
    assert.equal(blocks(document, "print"), '<p>Merhaba<sup class="source-marker">[1]</sup> dünya<sup class="source-marker">[2]</sup></p>');
    assert.equal(
      legend(document, "print"),
      '<footer class="source-legend" aria-label="Kaynak bilgisi"><p>Morvane ile düzenlendi · AI katkısı ([1] gpt-test) · Çeviri ([2] claude-test)</p></footer>',
    );
    assert.equal(
      blocks(document, "clipboard"),
      '<p style="white-space:pre-wrap">Merhaba<sup style="font-size:0.75em;vertical-align:super">[1]</sup> dünya<sup style="font-size:0.75em;vertical-align:super">[2]</sup></p>',
    );
  });

  test("footnotes in the standalone file link to the legend and open popovers, by ids from the document id", () => {
    assert.equal(sourcePrefix("a"), "morvane-source-e40c292c");
    assert.equal(sourcePrefix("foobar"), "morvane-source-bf9cf968");
    const prefix = sourcePrefix("doc-1");
    const document = attributed("footnote", {
      delta: { ops: [{ insert: "Merhaba dünya Merhaba\n" }] },
      attribution: {
        ...(attributed("footnote").attribution as object),
        tokens: [
          { id: "t1", contributionId: "c1", original: "Merhaba", start: 0, end: 7 },
          { id: "t2", contributionId: "c2", original: "dünya", start: 8, end: 13 },
          { id: "t3", contributionId: "c1", original: "Merhaba", start: 14, end: 21 },
        ],
      },
    });
    const marker = (n: number, id: boolean) =>
      `<sup class="source-marker"><span${id ? ` id="${prefix}-ref-${n}"` : ""}><a href="#${prefix}-note-${n}" class="source-fallback">[${n}]</a>` +
      `<button type="button" class="source-popover-trigger" popovertarget="${prefix}-popup-${n}" aria-label="Kaynak ${n} ayrıntıları">[${n}]</button></span></sup>`;
    assert.equal(blocks(document, "html"), `<p>Merhaba${marker(1, true)} dünya${marker(2, true)} Merhaba${marker(1, false)}</p>`);
    const { html } = project(document, "html");
    assert.ok(
      html.includes(
        `<p>Morvane ile düzenlendi · <span id="${prefix}-note-1">[1] AI katkısı (gpt-test) <a href="#${prefix}-ref-1" aria-label="Metindeki 1 numaralı dipnota dön">↩</a></span> · ` +
          `<span id="${prefix}-note-2">[2] Çeviri (claude-test) <a href="#${prefix}-ref-2" aria-label="Metindeki 2 numaralı dipnota dön">↩</a></span></p></footer>` +
          `<div id="${prefix}-popup-1" class="source-popover" popover="auto" role="group" aria-label="Kaynak 1 ayrıntıları"><p><strong>[1]</strong> AI katkısı (gpt-test)</p>` +
          "<p><strong>Yazılım</strong> Penwise (Morvane)</p><p><strong>Bağlantı servisi</strong> OpenAI</p><p><strong>Model kimliği</strong> gpt-test</p>" +
          "<p><strong>İşlem</strong> Yeniden yazma</p><p><strong>Penmod</strong> Doğrudan</p>" +
          `<button type="button" popovertarget="${prefix}-popup-1" popovertargetaction="hide">Kapat</button></div>` +
          `<div id="${prefix}-popup-2" class="source-popover"`,
      ),
    );
    assert.ok(html.includes("<p><strong>Çeviri dili</strong> Türkçe</p>"));
    assert.ok(html.endsWith("</button></div></body></html>"));
  });

  test("footnotes in a Blogger post carry the label as a title and have no popovers", () => {
    const prefix = sourcePrefix("doc-1");
    const lineage = attributed("footnote", {
      attribution: {
        ...(attributed("footnote").attribution as object),
        contributions: [
          generatedContribution({ sourceModels: [{ model: "router" }, { model: "m-1", alias: "Eski" }], translationModels: [{ model: "user declared:Ç", alias: "Ç" }] }),
          declaredContribution({ id: "c2", text: "dünya" }),
        ],
      },
    });
    const { html } = project(lineage, "blogger");
    assert.ok(html.includes(`<sup style="font-size:0.75em;vertical-align:super"><span id="${prefix}-ref-1"><a href="#${prefix}-note-1" title="gpt-test">[1]</a></span></sup>`));
    assert.ok(html.includes(`<a href="#${prefix}-note-2" title="Claude (beyan)">[2]</a>`));
    assert.ok(html.includes(`[1] AI katkısı (gpt-test) · Kaynak modelleri Kayıtlı model kimliği yok, Eski (m-1) · Çeviri modelleri Ç (beyan) <a href="#${prefix}-ref-1"`));
    assert.ok(!html.includes("popover") && !html.includes("<button"));
  });

  test("the environment credit follows the document's origin", () => {
    assert.ok(legend(validDocument({ origin: "created" }), "print").includes("<p>Morvane ile oluşturuldu</p>"));
    assert.ok(legend(validDocument({ origin: "imported" }), "clipboard").includes("<p>Morvane ile düzenlendi</p>"));
  });
});

describe("the envelope", () => {
  test("pages carry the fixed head, the page layout after the A4 rule, and the language", () => {
    const document = validDocument({ language: "tr", pageLayout: { width: 11906, height: 16838, top: 1417, right: 1000, bottom: 1417, left: 1001 } });
    const print = renderPrintDocument(document);
    const html = renderStandaloneHtml(document);
    for (const page of [print, html]) {
      assert.ok(page.startsWith('<!doctype html><html lang="tr"><head><meta charset="utf-8"><meta http-equiv="Content-Security-Policy" content="default-src &#39;none&#39;;'));
      assert.ok(page.includes(`<style>${CSS}@page{size:595.3pt 841.9pt;margin:70.85pt 50pt 70.85pt 50.05pt}`));
      assert.ok(page.endsWith("</footer></body></html>"));
    }
    assert.ok(!print.includes("viewport") && !print.includes("popover"));
    assert.ok(html.includes('<meta name="viewport" content="width=device-width, initial-scale=1"><title>Deneme</title><style>'));
    assert.ok(html.includes(".source-popover-trigger,.source-popover{display:none}"));
    const blogger = renderBloggerDocument(validDocument({ language: "auto" }));
    assert.equal(blogger.title, "Deneme");
    assert.ok(blogger.html.startsWith(`${FRAGMENT_OPEN}<p>Merhaba dünya</p>`) && blogger.html.endsWith("</div></div>"));
  });

  test("every C0 control a stored document holds projects on every target; NUL becomes U+FFFD, which the back end takes", () => {
    for (let code = 0; code < 0x20; code += 1) {
      const c = String.fromCharCode(code);
      const shown = code === 0 ? "\uFFFD" : c;
      const document = validDocument({ title: `a${c}b`, delta: { ops: [{ insert: `x${c}y\n` }] } });
      for (const target of TARGETS) {
        const { html } = project(document, target);
        assert.ok(!html.includes("\u0000"), `${target} U+${code.toString(16)}`);
        if (code !== 0x0a) assert.ok(html.includes(`x${shown}y`), `${target} U+${code.toString(16)}`);
      }
    }
    const document = validDocument({ title: "a\u0000b", delta: { ops: [{ insert: "x\u0000y\n" }] } });
    assert.equal(renderRichClipboard(document).text, "a\uFFFDb\n\nx\uFFFDy\n\nMorvane ile düzenlendi\n");
  });

  test("the clipboard's plain text: title, text with note marks, source line and news citations", () => {
    const document = attributed("footnote", {
      title: "Rapor",
      delta: { ops: [{ insert: "Merhaba dünya " }, { insert: "haber", attributes: { link: "https://haber.example/yagmur" } }, { insert: "\n\n\n" }] },
      newsSources: [newsSource(), newsSource({ id: "n-2", sourceUrl: "https://haber.example/unlinked" })],
    });
    const { html, text } = renderRichClipboard(document);
    assert.equal(
      text,
      "Rapor\n\nMerhaba[1] dünya[2] haber\n\nMorvane ile düzenlendi · AI katkısı ([1] gpt-test) · Çeviri ([2] claude-test)\n\n" +
        "Haber kaynakları\nYağmur uyarısı — Heraldo · 2025-03-01 — https://haber.example/yagmur\n",
    );
    assert.ok(html.includes('<p>Haber kaynakları</p><ul><li><a href="https://haber.example/yagmur" rel="noreferrer noopener">Yağmur uyarısı — Heraldo · 2025-03-01</a></li></ul>'));
    assert.ok(!html.includes("unlinked"));
    assert.equal(project(document, "html").text, "");
  });
});

describe("limits", () => {
  const sentences = {
    title: "Yazdırılacak belge başlığı geçersiz.",
    language: "Yazdırılacak belge dili geçersiz.",
    ops: "Yazdırılacak belge çok yoğun veya geçersiz.",
    text: "Bu yazdırma sürümü yalnız metin belgelerini destekler.",
    chars: "Yazdırılacak belge iki milyon karakter sınırını aşıyor.",
    formats: "Yazdırılacak belgenin biçimleri geçersiz.",
    attribution: "Yazdırılacak kaynak izi geçersiz veya çok büyük.",
    blocks: "Yazdırılacak belge elli bin paragraf sınırını aşıyor.",
  };
  const raw = (extra: Loose) => documentRecord(extra) as unknown as Document;
  const attribution = (extra: Loose) => ({ version: 1, contributions: [], tokens: [], presentation: "color", disclosure: true, ...extra });

  test("the document's limits at and over, each with its sentence, for every target", () => {
    const passing: Loose[] = [
      { title: "ş".repeat(200) },
      { language: "auto" },
      { delta: { ops: Array.from({ length: 50_000 }, () => ({ insert: "a" })) } },
      { delta: { ops: [{ insert: "a".repeat(1_999_999) }, { insert: "\n" }] } },
      { delta: { ops: [{ insert: "\n".repeat(50_000) }] } },
    ];
    const failing: [Loose, string][] = [
      [{ title: "ş".repeat(201) }, sentences.title],
      [{ title: 7 }, sentences.title],
      [{ language: "xx" }, sentences.language],
      [{ delta: {} }, sentences.ops],
      [{ delta: { ops: Array.from({ length: 50_001 }, () => ({ insert: "a" })) } }, sentences.ops],
      [{ delta: { ops: [{ insert: { image: "x" } }] } }, sentences.text],
      [{ delta: { ops: [{ insert: "a".repeat(2_000_000) }, { insert: "\n" }] } }, sentences.chars],
      [{ delta: { ops: [{ insert: "a", attributes: { weight: true } }] } }, sentences.formats],
      [{ delta: { ops: [{ insert: "a", attributes: ["bold"] }] } }, sentences.formats],
      [{ attribution: attribution({ presentation: "bold" }) }, sentences.attribution],
      [{ attribution: attribution({ contributions: Array.from({ length: 2_001 }, () => ({})) }) }, sentences.attribution],
      [{ attribution: attribution({ tokens: Array.from({ length: 100_001 }, () => ({})) }) }, sentences.attribution],
      [{ delta: { ops: [{ insert: "\n".repeat(50_001) }] } }, sentences.blocks],
    ];
    for (const target of TARGETS) {
      for (const extra of passing) {
        // Two million characters are more than a Blogger post may hold: that is its output limit.
        if (target === "blogger" && extra === passing[3]) rejects(() => projectDocument(raw(extra), target), "Blogger için hazırlanan yazı boyut sınırını aşıyor.");
        else assert.doesNotThrow(() => projectDocument(raw(extra), target));
      }
      for (const [extra, sentence] of failing) rejects(() => projectDocument(raw(extra), target), sentence, `${target} ${sentence}`);
    }
  });

  test("output limits: characters and bytes of the file and the Blogger post", () => {
    rejects(() => renderStandaloneHtml(documentOf([{ insert: `${"<".repeat(1_999_999)}\n` }])), "HTML çıktısı boyut sınırını aşıyor.");
    assert.doesNotThrow(() => renderPrintDocument(documentOf([{ insert: `${"<".repeat(1_999_999)}\n` }])));
    const blogger = "Blogger için hazırlanan yazı boyut sınırını aşıyor.";
    rejects(() => renderBloggerDocument(documentOf([{ insert: `${"<".repeat(225_000)}\n` }])), blogger);
    // Fewer than 900,000 characters, but more than 900,000 bytes.
    const turkish = documentOf([{ insert: `${"ş".repeat(450_000)}\n` }]);
    assert.ok(projectDocument(turkish, "clipboard").html.length < 900_000);
    rejects(() => renderBloggerDocument(turkish), blogger);
    assert.doesNotThrow(() => renderBloggerDocument(documentOf([{ insert: `${"ş".repeat(449_000)}\n` }])));
    // Exactly at the limit, and one over: escaped "&" (5 units each) and plain letters.
    const sized = (letters: number) => documentOf([{ insert: `${"&".repeat(179_000)}${"a".repeat(letters)}\n` }]);
    const room = 900_000 - Buffer.byteLength(renderBloggerDocument(sized(0)).html);
    assert.equal(Buffer.byteLength(renderBloggerDocument(sized(room)).html), 900_000);
    rejects(() => renderBloggerDocument(sized(room + 1)), blogger);
  });
});
