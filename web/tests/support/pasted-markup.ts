// Markup as other programs put it on the clipboard, for the page's and the real window's paste tests.

/**
 * Word's lists, as Word writes them: a bulleted list with a second level, a paragraph between, then
 * a numbered list; each item's bullet or number written out in a span Word marks to be ignored.
 */
export const WORD_LISTS = `<html xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:w="urn:schemas-microsoft-com:office:word" xmlns="http://www.w3.org/TR/REC-html40">
<head><meta http-equiv=Content-Type content="text/html; charset=utf-8"><meta name=Generator content="Microsoft Word 15">
<style><!--
p.MsoListParagraph { margin-left:36.0pt; mso-add-space:auto; }
@list l0 { mso-list-id:1153; mso-list-type:hybrid; }
@list l0:level1 { mso-level-number-format:bullet; mso-level-text:\uF0B7; mso-level-tab-stop:none; }
@list l0:level2 { mso-level-number-format:bullet; mso-level-text:o; mso-level-tab-stop:none; }
@list l1 { mso-list-id:2071; }
@list l1:level1 { mso-level-tab-stop:none; mso-level-number-position:left; }
--></style></head>
<body lang=TR style='tab-interval:35.4pt'>
<!--StartFragment-->
<p class=MsoListParagraphCxSpFirst style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span style='font-family:Symbol;mso-fareast-font-family:Symbol'><span style='mso-list:Ignore'>·<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; </span></span></span><![endif]>madde <b>bir</b><o:p></o:p></p>
<p class=MsoListParagraphCxSpMiddle style='margin-left:72.0pt;mso-add-space:auto;text-indent:-18.0pt;mso-list:l0 level2 lfo1'><![if !supportLists]><span style='font-family:"Courier New"'><span style='mso-list:Ignore'>o<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp; </span></span></span><![endif]>alt madde<o:p></o:p></p>
<p class=MsoListParagraphCxSpLast style='text-indent:-18.0pt;mso-list:l0 level1 lfo1'><![if !supportLists]><span style='font-family:Symbol'><span style='mso-list:Ignore'>·<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; </span></span></span><![endif]>madde iki<o:p></o:p></p>
<p class=MsoNormal>ara paragraf<o:p></o:p></p>
<p class=MsoListParagraphCxSpFirst style='text-indent:-18.0pt;mso-list:l1 level1 lfo2'><![if !supportLists]><span style='mso-list:Ignore'>1.<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp;&nbsp; </span></span><![endif]>sayı bir<o:p></o:p></p>
<p class=MsoListParagraphCxSpLast style='text-indent:-18.0pt;mso-list:l1 level1 lfo2'><![if !supportLists]><span style='mso-list:Ignore'>2.<span style='font:7.0pt "Times New Roman"'>&nbsp;&nbsp;&nbsp;&nbsp; </span></span><![endif]>sayı iki<o:p></o:p></p>
<!--EndFragment-->
</body></html>`;

/** The change `WORD_LISTS` becomes, each line's format also on its text, as the library gives it. */
export const WORD_LISTS_CHANGE = [
  { insert: "madde ", attributes: { list: "bullet" } },
  { insert: "bir", attributes: { list: "bullet", bold: true } },
  { insert: "\n", attributes: { list: "bullet" } },
  { insert: "alt madde\n", attributes: { indent: 1, list: "bullet" } },
  { insert: "madde iki\n", attributes: { list: "bullet" } },
  { insert: "ara paragraf\n" },
  { insert: "sayı bir\nsayı iki\n", attributes: { list: "ordered" } },
];

/** Colour and strike as LibreOffice and web pages write them, and a page's colour set in its style sheet. */
export const COLOUR_AND_STRIKE = `<html><head><style>body { color: #1a1a1a; background-color: #fdfdfd; }</style></head><body>
<p>Bir <font color="#C9211E">kırmızı</font> <font color="#000000">siyah</font> <font face="Liberation Serif" color="red">adlı</font></p>
<p><del>silinen</del> <s>çizili</s> <strike>eski</strike> <span style="text-decoration: line-through">üstü</span></p></body></html>`;

/** The change `COLOUR_AND_STRIKE` becomes: the colours and strikes its source writes, its style sheet's colour and a named colour left out. */
export const COLOUR_AND_STRIKE_CHANGE = [
  { insert: "Bir " },
  { insert: "kırmızı", attributes: { color: "#c9211e" } },
  { insert: " siyah adlı\n" },
  { insert: "silinen", attributes: { strike: true } },
  { insert: " " },
  { insert: "çizili", attributes: { strike: true } },
  { insert: " " },
  { insert: "eski", attributes: { strike: true } },
  { insert: " " },
  { insert: "üstü", attributes: { strike: true } },
];

/** A bold word inside `levels` nested spans. */
export function nestedMarkup(levels: number): string {
  return `<p>önce <b>${"<span>".repeat(levels)}derin${"</span>".repeat(levels)}</b> sonra</p>`;
}

/** A bold word inside `levels` spans and bold elements nested one in the other, as a page's markup can nest them. */
export function alternatingMarkup(levels: number): string {
  return `<p>önce ${"<span><b>".repeat(levels)}derin${"</b></span>".repeat(levels)} sonra</p>`;
}

/** A word in the cell of `levels` tables, each in the cell of the one before, between two words of a paragraph. */
export function nestedTables(levels: number): string {
  return `<p>önce ${"<table><tr><td>".repeat(levels)}derin${"</td></tr></table>".repeat(levels)} sonra</p>`;
}

/** The change `nestedMarkup` and `alternatingMarkup` become. */
export const NESTED_CHANGE = [{ insert: "önce " }, { insert: "derin", attributes: { bold: true } }, { insert: " sonra" }];

/**
 * Markup that would run, load or navigate if it reached a live page: each thing it would reach
 * lies at `origin` (an address the test watches), or it runs `window.hostileRan = true`. The text
 * a reader sees in it is `HOSTILE_TEXT`.
 */
export function hostileMarkup(origin: string): string {
  const ran = "window.hostileRan = true";
  return `<html><head><base href="${origin}/base/"><meta http-equiv="refresh" content="0; url=${origin}/refresh">
<link rel="stylesheet" href="${origin}/sheet.css"><script src="${origin}/script.js"></script><script>${ran}</script></head>
<body onload="${ran}"><p>bir <img src="${origin}/image.png" onerror="${ran}"><img src="relative.png"><img src="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="> iki</p>
<p><a href="javascript:${ran}">üç</a> <a href="file:///etc/passwd">dört</a> <a href="${origin}/page" onclick="${ran}">beş</a></p>
<iframe src="${origin}/frame"></iframe><p onmouseover="${ran}">altı<svg onload="${ran}"><image href="${origin}/svg.png"/></svg></p>
<script>${ran}</script><object data="${origin}/object"></object><video src="${origin}/video" poster="${origin}/poster.png"></video>
<p style="background-image: url(${origin}/background.png)">yedi</p></body></html>`;
}

/** The text a reader sees in `hostileMarkup`. */
export const HOSTILE_TEXT = "bir  iki\nüç dört beş\naltı\nyedi";

/** The sentence `disguisedNesting`'s markup ends in. */
export const AFTER_THE_NESTING = "derin bir cümle";

/**
 * Markup whose nesting, or whose text, a reader that does not read markup as the parser does gets
 * wrong, each ending in `AFTER_THE_NESTING`: nesting tens of thousands of levels deep written with
 * self-closing slashes, with end tags of elements that are not open, or after a comment or a
 * foreign title that seems to hide it; text in a tag's attributes as a reader might see them, in
 * CDATA, in a script, or in a title, or before a frameset, that deep nesting around them decides
 * how to read; an unfinished tag repeated.
 */
export function disguisedNesting(): { name: string; html: string }[] {
  const deep = "<span><b>".repeat(200);
  return [
    { name: "self-closing spans and bold elements", html: "<span/><b/>".repeat(100_000) },
    { name: "end tags of elements that are not open", html: "<span><b></x></x>".repeat(30_000) },
    { name: "after an empty comment", html: `<!-->${"<span><b>".repeat(30_000)}` },
    { name: "in the title of a drawing", html: `<svg><title>${"<span><b>".repeat(30_000)}` },
    { name: "self-closing tables", html: "<table/><tr/><td/>".repeat(10_000) },
    { name: "a quote outside an attribute's value", html: `${deep}<b x"y>bir <i>iki</i>"z>üç` },
    { name: "an apostrophe in an unquoted value", html: `${deep}<b x=y'z>bir</b>'>iki` },
    { name: "CDATA in a drawing", html: `${deep}<svg><![CDATA[bir > <b>iki</b>]]></svg>` },
    { name: "a script's double-escaped text", html: `${deep}<script><!--<script></script><b>bir</b>--></script>` },
    { name: "a formatting element that ends a drawing", html: `${deep}<svg><i><title><b>bir</b></title>` },
    { name: "an end tag in a mathematical identifier", html: `${deep}<math><mi><s></mi><title><b>bir</b></title>` },
    { name: "a frameset after a table", html: `${deep}<table></table><frameset>bir` },
    { name: "an unfinished tag again and again", html: `<p>derin</p>${"<b".repeat(500)}` },
  ].map(({ name, html }) => ({ name, html: `${html}${AFTER_THE_NESTING}` }));
}

/**
 * Markup of which the parser makes far more elements than the markup holds, or nests them far
 * deeper, by its rules for formatting elements, each part `count` times: a formatting element it
 * reopens after the element around it closed, the same again and again or each with an identifier of
 * its own, and one in an HTML integration point of foreign content.
 */
export function reopenedFormatting(count: number): { name: string; html: string }[] {
  const numbered = (part: (k: number) => string) => Array.from({ length: count }, (_, k) => part(k)).join("");
  return [
    { name: "bold in spans", html: "<span><b>x</span>".repeat(count) },
    { name: "bold with identifiers in divisions", html: numbered((k) => `<div><b id=${k}>x</div>`) },
    { name: "bold with identifiers in paragraphs", html: numbered((k) => `<p><b id=${k}>x</p>`) },
    { name: "bold in a drawing's foreign object", html: "<svg><foreignObject><b>x".repeat(count) },
    { name: "bold in a mathematical identifier", html: "<math><mi><b>x".repeat(count) },
  ];
}

/**
 * Text the parser moves or keeps, `depth` levels of spans and bold elements deep: a table's text
 * that it puts before the table ("BIR", then the cell's "IKI"), and the line break after a
 * preformatted block's first tag, which it keeps.
 */
export function movedText(depth: number): { name: string; html: string }[] {
  const deep = "<span><b>".repeat(depth);
  return [
    { name: "a table's text put before it", html: `${deep}<table><tr><td>IKI</td></tr>BIR</table>` },
    { name: "a line break after a preformatted block's first tag", html: `${deep}<pre><b>\nbir</b></pre>` },
  ];
}

/** Some 1,000,000 characters of the markup a web page or a word processor puts on the clipboard: paragraphs with formats, links, character references, lists and tables. */
export function ordinaryMarkup(): string {
  const paragraph = (n: number) =>
    `<p class="MsoNormal" style="margin:0cm">Paragraf ${n}: <b>kalın</b> bir söz, <i>eğik</i> bir başka, <a href="https://example.org/${n}?a=1&amp;b=2">bağlantı</a> ve &quot;tırnak&quot; &amp; daha fazlası.<br>Satır sonu, <span style="color:#c00">renkli</span> yazı.</p>\n`;
  const table = (n: number) => `<table border="1"><tbody><tr><td>hücre ${n}</td><td><b>kalın</b> hücre</td></tr><tr><td>alt</td><td>satır</td></tr></tbody></table>\n`;
  const list = (n: number) => `<ul><li>madde ${n}</li><li><i>eğik</i> madde<ol><li>iç madde</li></ol></li></ul>\n`;
  const parts: string[] = [];
  let length = 0;
  for (let n = 0; length < 1_000_000; n += 1) {
    const part = n % 10 === 9 ? table(n) : n % 10 === 4 ? list(n) : paragraph(n);
    parts.push(part);
    length += part.length;
  }
  return `<html><head><style>p { margin: 0 }</style></head><body>${parts.join("")}</body></html>`;
}

/** The last paragraph of `longMarkup`. */
export const LONG_LAST = "uzun yapıştırmanın sonu";

/** Some 1,000,000 characters of ordinary markup ending in `LONG_LAST`: a paste the page takes seconds to read and convert. */
export function longMarkup(): string {
  return ordinaryMarkup().replace("</body>", `<p>${LONG_LAST}</p></body>`);
}

/** `count` paragraphs, each its number in six digits and "ok": `<p>000000 ok</p><p>000001 ok</p>`… */
export function paragraphsOf(count: number): string {
  return Array.from({ length: count }, (_, line) => `<p>${String(line).padStart(6, "0")} ok</p>`).join("");
}

/** `count` letters "x", each followed by an empty comment. */
export function commentedText(count: number): string {
  return "x<!---->".repeat(count);
}

/**
 * A division that opens `elements` bold elements, each with an identifier of its own and
 * `attributes` attributes more, then `paragraphs` paragraphs of one "x": the parser reopens every
 * bold element, with all its attributes, in each paragraph.
 */
export function attributedFormatting(elements: number, attributes: number, paragraphs: number): string {
  const named = Array.from({ length: attributes }, (_, n) => ` a${n}`).join("");
  const bold = Array.from({ length: elements }, (_, k) => `<b id=${k}${named}>`).join("");
  return `<div>${bold}</div>${"<p>x</p>".repeat(paragraphs)}`;
}
