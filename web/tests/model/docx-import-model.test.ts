import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { strToU8, zipSync } from "fflate";
import Delta from "quill-delta";

import { emptyAttribution } from "../../src/model/attribution/index.ts";
import type { DocumentOperation } from "../../src/model/document-codec.ts";
import {
  CHECK_FAILED,
  DOCX_BUDGET_MS,
  DOCX_TIMEOUT,
  DOCX_TOO_DENSE,
  DOCX_TOO_MANY_LINES,
  DOCX_XML_DEPTH,
  DOCX_XML_TAGS,
  XML_ENCODING,
  readDocxArchiveWithInflater,
  type DocxArchive,
  type DocxPartName,
} from "../../src/model/docx-archive.ts";
import {
  BAD_STYLES,
  MACROS,
  MAX_XML_TAGS,
  NOT_WORD,
  NO_BODY,
  WARNINGS,
  XML_CONTROL,
  XML_ENTITY,
  XML_INVALID,
  XML_REFERENCE,
  XML_TERMINATOR,
  XML_UNBALANCED,
  parseXml,
  type XmlNode,
  projectDocx,
  type WarningKind,
} from "../../src/model/docx-import-model.ts";
import { conversionRefusal, exportDocxPortable, importDocxPortable, inflateBounded } from "../../src/workers/docx-portable.ts";
import { documentLines } from "../../src/renderer/editing-session.ts";
import { MAX_DOCUMENT_LINES } from "../../src/model/print-document.ts";
import { longDocumentOps, longDocumentShape } from "../../../tests/e2e/long-document.ts";
import { random } from "../support/attribution-fixtures.ts";
import { CONTROL_CASES } from "../support/control-characters.ts";
import { attributionRecord, newsSource, validDocument } from "../support/document-fixtures.ts";

const LATER = () => Date.now() + 60_000;
// An import that must end in its document or its refusal gets no time budget: the benchmarks measure the time.
const NO_BUDGET = Number.POSITIVE_INFINITY;
const NAMESPACES =
  'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" ' +
  'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"';
const TYPES =
  '<?xml version="1.0" encoding="UTF-8"?><Types><Override PartName="/word/document.xml" ' +
  'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>';
const ENVIRONMENT = { newId: () => "b7f0a6c2-3d4e-4f5a-8b9c-0d1e2f3a4b5c", now: () => "2026-12-15T07:00:00.000Z" };

interface Parts {
  styles?: string;
  numbering?: string;
  links?: string;
  types?: string;
  names?: string[];
}

function archive(body: string, parts: Parts = {}): DocxArchive {
  const xml = new Map<DocxPartName, string>([
    ["[Content_Types].xml", parts.types ?? TYPES],
    ["word/document.xml", `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document ${NAMESPACES}><w:body>${body}</w:body></w:document>`],
  ]);
  if (parts.styles !== undefined) xml.set("word/styles.xml", `<w:styles ${NAMESPACES}>${parts.styles}</w:styles>`);
  if (parts.numbering !== undefined) xml.set("word/numbering.xml", `<w:numbering ${NAMESPACES}>${parts.numbering}</w:numbering>`);
  if (parts.links !== undefined) {
    xml.set("word/_rels/document.xml.rels", `<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${parts.links}</Relationships>`);
  }
  const encodings = new Map([...xml.keys()].map((name) => [name, "utf-8" as const]));
  return { names: [...xml.keys(), ...(parts.names ?? [])], xml, encodings };
}

function project(body: string, parts: Parts = {}, name = "Rapor.docx") {
  return projectDocx(archive(body, parts), name, ENVIRONMENT, LATER());
}

/** The operations and the warning kinds of a body, in the order raised. */
function imported(body: string, parts: Parts = {}): { ops: DocumentOperation[]; kinds: WarningKind[] } {
  const { document, warnings } = project(body, parts);
  const kinds = warnings.map((sentence) => (Object.keys(WARNINGS) as WarningKind[]).find((kind) => WARNINGS[kind] === sentence)!);
  return { ops: document.delta.ops, kinds };
}

const p = (content: string, properties = "") => `<w:p>${properties === "" ? "" : `<w:pPr>${properties}</w:pPr>`}${content}</w:p>`;
const r = (text: string, properties = "") => `<w:r>${properties === "" ? "" : `<w:rPr>${properties}</w:rPr>`}<w:t xml:space="preserve">${text}</w:t></w:r>`;
const style = (id: string, name: string, inner = "", type = "paragraph") =>
  `<w:style w:type="${type}" w:styleId="${id}"><w:name w:val="${name}"/>${inner}</w:style>`;

const rejects = (action: () => unknown, sentence: string) =>
  assert.throws(action, (error: unknown) => error instanceof Error && error.message === sentence);

describe("the XML guard", () => {
  test("refuses each kind of hostile or broken part with its sentence", () => {
    const deep = (n: number) => "<a>".repeat(n) + "</a>".repeat(n);
    const laughs =
      '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]><lolz>&lol2;</lolz>';
    const cases: [string, string, string][] = [
      ["a billion laughs", laughs, XML_ENTITY],
      ["a document type", '<!doctype w:document SYSTEM "file:///etc/passwd"><a/>', XML_ENTITY],
      ["an entity declaration alone", "<a><!eNtItY x></a>", XML_ENTITY],
      ["an HTML entity", "<a>&nbsp;</a>", XML_ENTITY],
      ["a bare ampersand", "<a>Ar & Ge</a>", XML_ENTITY],
      ["an unterminated reference", "<a>&amp</a>", XML_ENTITY],
      ["a raw control character", "<a>\u0001</a>", XML_CONTROL],
      ["a vertical tab", "<a>\u000b</a>", XML_CONTROL],
      ["U+FFFE", "<a>\ufffe</a>", XML_CONTROL],
      ["a NUL reference", "<a>&#0;</a>", XML_REFERENCE],
      ["a control reference", "<a>&#x1B;</a>", XML_REFERENCE],
      ["a surrogate reference", "<a>&#xD800;</a>", XML_REFERENCE],
      ["a reference past Unicode", "<a>&#x110000;</a>", XML_REFERENCE],
      ["a huge reference", `<a>&#${"9".repeat(40)};</a>`, XML_REFERENCE],
      ["UTF-16 declared", '<?xml version="1.0" encoding="UTF-16"?><a/>', XML_ENCODING],
      ["Latin-1 declared", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>", XML_ENCODING],
      ["an encoding's name with a space", '<?xml version="1.0" encoding="UTF-8 "?><a/>', XML_ENCODING],
      ["an open comment", "<a><!-- x </a>", XML_TERMINATOR],
      ["an open CDATA section", "<a><![CDATA[ x </a>", XML_TERMINATOR],
      ["an open processing instruction", "<a><?pi x </a>", XML_TERMINATOR],
      ["an unclosed tag", '<a><b c=">', DOCX_XML_TAGS],
      ["one tag past the limit", `<a>${"<b/>".repeat(MAX_XML_TAGS - 1)}</a>`, DOCX_XML_TAGS],
      // At the limit the count lets the part through to the parser, which stops at its first fault.
      ["the limit of tags, then a fault", `<a><b c=d/>${"<b/>".repeat(MAX_XML_TAGS - 3)}</a>`, XML_INVALID],
      ["depth 65", deep(65), DOCX_XML_DEPTH],
      ["a closing tag first", "</a><a>", DOCX_XML_DEPTH],
      ["an unclosed element", "<a><b></b>", XML_UNBALANCED],
      ["mismatched names", "<a><b></c></a>", XML_INVALID],
      ["an attribute without quotes", "<a b=c/>", XML_INVALID],
      ["a bracket inside an attribute value", '<a b="<c"/>', XML_INVALID],
      ["the end of a CDATA section in text", "<a>]]></a>", XML_INVALID],
      ["a declaration with a misspelt name", '<?xml version="1.0" encodin="UTF-8"?><a/>', XML_INVALID],
      ["a comment without its last bracket", "<a><!-- x --", XML_TERMINATOR],
      ["an open comment before the root", "  <!-- x", XML_TERMINATOR],
      ["an open tag after a whole comment", '<a><!-- c --> <?pi x?><b c="', DOCX_XML_TAGS],
      ["an open comment after a whole instruction", "<a><?pi x?><!-- c", XML_TERMINATOR],
      ["text without a root", "  ", XML_INVALID],
      ["a raw control character in an attribute", '<a b="\u0001"/>', XML_CONTROL],
      ["a raw control character in a comment", "<a><!-- \u001f --></a>", XML_CONTROL],
      ["a NUL reference in an attribute", '<a b="x&#0;"/>', XML_REFERENCE],
      ["a reference that is not a number", "<a>&#xZZ;</a>", XML_ENTITY],
      ["a bare ampersand after an element", "<a><b/>Ar & Ge</a>", XML_ENTITY],
      ["a document type after the root", "<a/><!DOCTYPE a>", XML_ENTITY],
      ["an open document type", '<!DOCTYPE a [<!ENTITY b "c">', XML_ENTITY],
    ];
    for (const [label, text, sentence] of cases) {
      assert.throws(() => parseXml(text, LATER()), (error: unknown) => error instanceof Error && error.message === sentence, label);
    }
  });

  test("lets the limits themselves through, and quotes, comments and sections hide their brackets", () => {
    const ok = [
      "<a>".repeat(64) + "</a>".repeat(64),
      '<?xml version="1.0" encoding="US-ASCII"?><a b="x>y" c=\'/\'/>',
      "<a><!-- <b> --><![CDATA[ <c> ]]><?pi <d> ?></a>",
      "<a>&amp;&lt;&gt;&quot;&apos;&#65;&#x1F600;&#x9;</a>",
    ];
    for (const text of ok) assert.ok(Array.isArray(parseXml(text, LATER())), text.slice(0, 40));
  });

  test("reads what comments, CDATA sections and processing instructions hold as XML does: an ampersand or a declaration there is no fault", () => {
    const cases: [string, string, string[]][] = [
      ["an ampersand in a CDATA section", "<a><![CDATA[Ar & Ge]]></a>", ["Ar & Ge"]],
      ["an ampersand in a comment", "<a>x<!-- Ar & Ge -->y</a>", ["x", "y"]],
      ["an ampersand in a processing instruction", "<a><?pi Ar & Ge?>x</a>", ["x"]],
      ["a document type and an entity written in a comment", "<!-- <!DOCTYPE a> --><a><!-- <!ENTITY b 'c'> --></a>", []],
      ["references written in a CDATA section", "<a><![CDATA[&nbsp; &#0; &]]></a>", ["&nbsp; &#0; &"]],
    ];
    for (const [label, text, texts] of cases) {
      const [root] = parseXml(text, LATER());
      assert.deepEqual(root!.children.map((node) => node.text), texts, label);
    }
  });

  test("parses in order with attributes, without prefixes, conversion or trimming, decoding once", () => {
    const nodes = parseXml(
      `<?xml version="1.0" encoding="utf-8"?><w:p ${NAMESPACES}><w:r><w:t xml:space="preserve"> 007 &amp;#65; &#x1F600;&lt;</w:t></w:r><w:r w:rsidR="00A1"/></w:p>`,
      LATER(),
    );
    const shape = (node: XmlNode): unknown =>
      node.tag === undefined ? node.text : { [node.tag]: node.children.map(shape), ...(node.attributes === undefined ? {} : { "": node.attributes }) };
    assert.deepEqual(shape(nodes[0]!), {
      p: [{ r: [{ t: [" 007 &#65; 😀<"], "": ["space", "preserve"] }] }, { r: [], "": ["rsidR", "00A1"] }],
    });
  });

  test("a passed deadline ends the guard", () => {
    rejects(() => parseXml("<a/>", Date.now() - 1), DOCX_TIMEOUT);
  });
});

describe("the XML guard under random damage", () => {
  test("every damaged part is parsed or refused with one of the guard's sentences", () => {
    const valid = archive(
      p(r("Merhaba &amp; dünya", "<w:b/>") + '<w:hyperlink r:id="rId1">' + r("bağ") + "</w:hyperlink>", '<w:jc w:val="center"/>') +
        "<!-- not -->" + p("<w:r><w:t><![CDATA[ <x> ]]></w:t><w:br/></w:r>"),
    ).xml.get("word/document.xml")!;
    const pieces = ["<", ">", "/>", "</", "&", "&#", ";", '"', "'", "<!--", "-->", "<![CDATA[", "]]>", "<?", "?>", "<!DOCTYPE", "&#x0;", "\u0001", "\ufffe", "x", " ", "<w:p>", "</w:p>"];
    const guardSentences = new Set([XML_ENTITY, XML_CONTROL, XML_REFERENCE, XML_ENCODING, XML_TERMINATOR, DOCX_XML_TAGS, DOCX_XML_DEPTH, XML_UNBALANCED, XML_INVALID]);
    const next = random(31);
    const seen = new Set<string>();
    let parsed = 0;
    for (let round = 0; round < 4_000; round += 1) {
      let text = valid;
      const edits = 1 + Math.floor(next() * 4);
      for (let i = 0; i < edits; i += 1) {
        const at = Math.floor(next() * text.length);
        const choice = next();
        if (choice < 0.5) text = text.slice(0, at) + pieces[Math.floor(next() * pieces.length)] + text.slice(at);
        else if (choice < 0.8) text = text.slice(0, at) + text.slice(at + 1 + Math.floor(next() * 8));
        else text = text.slice(0, at);
      }
      try {
        assert.ok(Array.isArray(parseXml(text, LATER())));
        parsed += 1;
      } catch (error) {
        assert.ok(error instanceof Error && guardSentences.has(error.message), `${String(error)}\n${text}`);
        seen.add(error.message);
      }
    }
    assert.ok(parsed > 0);
    assert.ok(seen.size >= 7, [...seen].join("\n"));
  });
});

describe("styles", () => {
  test("a chain of three styles applies from its root down and names the heading", () => {
    const styles =
      style("Base", "Base", '<w:rPr><w:b/><w:i/></w:rPr>') +
      style("Middle", "Middle", '<w:basedOn w:val="Base"/><w:rPr><w:i w:val="0"/></w:rPr>') +
      style("Heading2", "heading 2", '<w:basedOn w:val="Middle"/><w:pPr><w:jc w:val="center"/></w:pPr>');
    const { ops, kinds } = imported(p(r("Başlık"), '<w:pStyle w:val="Heading2"/>'), { styles });
    assert.deepEqual(ops, [{ insert: "Başlık", attributes: { bold: true } }, { insert: "\n", attributes: { header: 2, align: "center" } }]);
    assert.deepEqual(kinds, []);
  });

  test("a cycle, a missing style and a thirteenth link stop the chain with the styles warning", () => {
    const cycle = style("A", "A", '<w:basedOn w:val="B"/><w:rPr><w:b/></w:rPr>') + style("B", "B", '<w:basedOn w:val="A"/><w:rPr><w:i/></w:rPr>');
    const cyclic = imported(p(r("x"), '<w:pStyle w:val="A"/>'), { styles: cycle });
    assert.deepEqual(cyclic.ops, [{ insert: "x", attributes: { italic: true, bold: true } }, { insert: "\n" }]);
    assert.deepEqual(cyclic.kinds, ["styles"]);
    assert.deepEqual(imported(p(r("x"), '<w:pStyle w:val="Nowhere"/>')).kinds, ["styles"]);

    // S0 (bold) is the 13th link from S12 and is never reached; S1 (italic) is.
    let long = style("S0", "S0", "<w:rPr><w:b/></w:rPr>") + style("S1", "S1", '<w:basedOn w:val="S0"/><w:rPr><w:i/></w:rPr>');
    for (let i = 2; i <= 12; i += 1) long += style(`S${i}`, `S${i}`, `<w:basedOn w:val="S${i - 1}"/>`);
    const chained = imported(p(r("x"), '<w:pStyle w:val="S12"/>'), { styles: long });
    assert.deepEqual(chained.ops[0], { insert: "x", attributes: { italic: true } });
    assert.deepEqual(chained.kinds, ["styles"]);
    assert.deepEqual(imported(p(r("x"), '<w:pStyle w:val="S11"/>'), { styles: long }).ops[0], { insert: "x", attributes: { bold: true, italic: true } });
  });

  test("repeated ids and more than 2,048 styles are refused", () => {
    rejects(() => project(p(r("x")), { styles: style("A", "A") + style("A", "B") }), BAD_STYLES);
    const many = (n: number) => Array.from({ length: n }, (_, i) => style(`S${i}`, `S${i}`)).join("");
    assert.ok(project(p(r("x")), { styles: many(2_048) }));
    rejects(() => project(p(r("x")), { styles: many(2_049) }), BAD_STYLES);
  });

  test("quote, code block and inline code styles, and the conflicts of block styles", () => {
    const styles =
      style("Quote", "Quote") +
      style("Code", "PenwiseCodeBlock") +
      style("Heading1", "Heading 1") +
      style("Inline", "PenwiseInlineCode", "", "character");
    const list = '<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>';
    const quote = imported(p(r("a") + r("b", '<w:rStyle w:val="Inline"/>'), '<w:pStyle w:val="Quote"/>'), { styles });
    assert.deepEqual(quote.ops, [{ insert: "a" }, { insert: "b", attributes: { code: true } }, { insert: "\n", attributes: { blockquote: true } }]);
    const code = imported(p(r("k", "<w:b/>") + r("m", '<w:rFonts w:ascii="Courier New"/>'), '<w:pStyle w:val="Code"/><w:outlineLvl w:val="0"/>'), { styles });
    assert.deepEqual(code.ops, [{ insert: "km" }, { insert: "\n", attributes: { "code-block": "plain" } }]);
    assert.deepEqual(code.kinds, ["styles"]);
    const listed = imported(p(r("l"), '<w:pStyle w:val="Heading1"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr>'), { styles, numbering: list });
    assert.deepEqual(listed.ops.at(-1), { insert: "\n", attributes: { list: "bullet" } });
    assert.deepEqual(listed.kinds, ["styles"]);
  });
});

describe("run properties", () => {
  test("each property maps to a format or a warning", () => {
    const cases: [string, Record<string, unknown> | undefined, WarningKind[]][] = [
      ['<w:sz w:val="24"/>', undefined, []],
      ['<w:sz w:val="22"/>', undefined, ["font"]],
      ['<w:sz w:val="20"/>', { size: "small" }, ["font"]],
      ['<w:sz w:val="21"/>', { size: "small" }, ["font"]],
      ['<w:sz w:val="18"/>', { size: "small" }, []],
      ['<w:sz w:val="36"/>', { size: "large" }, []],
      ['<w:sz w:val="200"/>', { size: "huge" }, ["font"]],
      ['<w:sz w:val="0"/>', undefined, ["font"]],
      ['<w:sz w:val="big"/>', undefined, ["font"]],
      ['<w:rFonts w:ascii="Courier New"/>', { font: "monospace" }, []],
      ['<w:rFonts w:hAnsi="Consolas"/>', { font: "monospace" }, []],
      ['<w:rFonts w:ascii="Cambria"/>', { font: "serif" }, []],
      ['<w:rFonts w:ascii="Times New Roman"/>', { font: "serif" }, []],
      ['<w:rFonts w:ascii="Calibri"/>', undefined, []],
      ['<w:rFonts w:ascii="Comic Sans MS"/>', undefined, ["font"]],
      ['<w:rFonts w:asciiTheme="minorHAnsi"/>', undefined, ["font"]],
      ['<w:color w:val="C0FFEE"/>', { color: "#c0ffee" }, []],
      ['<w:color w:val="auto"/>', undefined, []],
      ['<w:color w:val="1F3864" w:themeColor="accent1"/>', { color: "#1f3864" }, ["styles"]],
      ['<w:shd w:val="clear" w:fill="FFEE00"/>', { background: "#ffee00" }, []],
      ['<w:highlight w:val="cyan"/>', { background: "#00ffff" }, []],
      ['<w:highlight w:val="darkRed"/>', undefined, ["styles"]],
      ['<w:vertAlign w:val="superscript"/>', { script: "super" }, []],
      ['<w:vertAlign w:val="subscript"/>', { script: "sub" }, []],
      ['<w:u w:val="single"/>', { underline: true }, []],
      ['<w:u w:val="double"/>', { underline: true }, ["styles"]],
      ['<w:u w:val="none"/>', undefined, []],
      ['<w:b/><w:b w:val="false"/><w:i w:val="1"/><w:strike/>', { italic: true, strike: true }, []],
      ['<w:lang w:val="tr-TR"/><w:noProof/><w:szCs w:val="30"/><w:rtl/>', undefined, []],
      ['<w:caps/>', undefined, ["styles"]],
    ];
    for (const [properties, attributes, kinds] of cases) {
      const result = imported(p(r("x", properties)));
      assert.deepEqual(result.ops[0], attributes === undefined ? { insert: "x\n" } : { insert: "x", attributes }, properties);
      assert.deepEqual(result.kinds, kinds, properties);
    }
  });

  test("document defaults start every run and the run's own properties come last", () => {
    const styles = '<w:docDefaults><w:rPrDefault><w:rPr><w:b/><w:sz w:val="36"/></w:rPr></w:rPrDefault></w:docDefaults>' + style("Plain", "Plain", '<w:rPr><w:b w:val="0"/></w:rPr>', "character");
    const { ops } = imported(p(r("a") + r("b", '<w:rStyle w:val="Plain"/>') + r("c", '<w:rStyle w:val="Plain"/><w:b/>')), { styles });
    assert.deepEqual(ops.slice(0, 3), [
      { insert: "a", attributes: { bold: true, size: "large" } },
      { insert: "b", attributes: { size: "large" } },
      { insert: "c", attributes: { bold: true, size: "large" } },
    ]);
  });
});

describe("paragraph properties", () => {
  test("each property maps to a block format or a warning", () => {
    const cases: [string, Record<string, unknown> | undefined, WarningKind[]][] = [
      ['<w:jc w:val="center"/>', { align: "center" }, []],
      ['<w:jc w:val="both"/>', { align: "justify" }, []],
      ['<w:jc w:val="end"/>', { align: "right" }, []],
      ['<w:jc w:val="left"/>', undefined, []],
      ['<w:jc w:val="distribute"/>', undefined, ["paragraph"]],
      // A right-to-left line without an alignment starts at the right in Word and in the editor alike.
      ["<w:bidi/>", { direction: "rtl" }, []],
      ['<w:bidi/><w:jc w:val="left"/>', { align: "right", direction: "rtl" }, []],
      ['<w:bidi/><w:jc w:val="right"/>', { direction: "rtl" }, []],
      ['<w:ind w:left="720"/>', { indent: 2 }, []],
      ['<w:ind w:start="700"/>', { indent: 2 }, ["paragraph"]],
      ['<w:ind w:left="9000"/>', { indent: 8 }, ["paragraph"]],
      ['<w:ind w:left="0" w:hanging="360"/>', undefined, ["paragraph"]],
      ["<w:pageBreakBefore/>", { "page-break": "before" }, []],
      ['<w:outlineLvl w:val="2"/>', { header: 3 }, []],
      ['<w:outlineLvl w:val="9"/>', undefined, ["styles"]],
      ['<w:spacing w:after="200"/>', undefined, ["paragraph"]],
      ["<w:keepNext/><w:keepLines/><w:widowControl/><w:contextualSpacing/><w:rPr><w:b/></w:rPr>", undefined, []],
      ['<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr>', undefined, ["layout"]],
    ];
    for (const [properties, attributes, kinds] of cases) {
      const result = imported(p(r("x"), properties));
      assert.deepEqual(result.ops.at(-1), attributes === undefined ? { insert: "x\n" } : { insert: "\n", attributes }, properties);
      assert.deepEqual(result.kinds, kinds, properties);
    }
  });

  test("numbering: bullets, ordered formats, levels, overrides and missing lists", () => {
    const level = (ilvl: number, format: string) => `<w:lvl w:ilvl="${ilvl}"><w:numFmt w:val="${format}"/></w:lvl>`;
    const numbering =
      `<w:abstractNum w:abstractNumId="0">${level(0, "bullet")}${level(1, "lowerLetter")}${level(2, "lowerRoman")}<w:lvl w:ilvl="3"/>` +
      `${level(4, "lowerRoman")}</w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>`;
    const numbered = (id: string, level: string) => `<w:numPr><w:ilvl w:val="${level}"/><w:numId w:val="${id}"/></w:numPr>`;
    const cases: [string, Record<string, unknown> | undefined, WarningKind[]][] = [
      [numbered("1", "0"), { list: "bullet" }, []],
      [numbered("1", "3"), { list: "ordered", indent: 3 }, []],
      // Letters and Roman numerals where the editor writes them lose nothing; elsewhere they are approximated.
      [numbered("1", "1"), { list: "ordered", indent: 1 }, []],
      [numbered("1", "2"), { list: "ordered", indent: 2 }, []],
      [numbered("1", "4"), { list: "ordered", indent: 4 }, ["lists"]],
      [numbered("1", "5"), undefined, ["lists"]],
      [numbered("7", "0"), undefined, ["lists"]],
      [numbered("0", "0"), undefined, []],
    ];
    for (const [properties, attributes, kinds] of cases) {
      const result = imported(p(r("x"), properties), { numbering });
      assert.deepEqual(result.ops.at(-1), attributes === undefined ? { insert: "x\n" } : { insert: "\n", attributes }, properties);
      assert.deepEqual(result.kinds, kinds, properties);
    }
  });

  test("a level override warns only when it changes the level's format, not when it restarts the list", () => {
    const abstract = '<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl><w:lvl w:ilvl="1"/></w:abstractNum>';
    const cases: [string, WarningKind[]][] = [
      ['<w:lvlOverride w:ilvl="0"><w:startOverride w:val="1"/></w:lvlOverride><w:lvlOverride w:ilvl="1"><w:startOverride w:val="4"/></w:lvlOverride>', []],
      ['<w:lvlOverride w:ilvl="0"/>', []],
      ['<w:lvlOverride w:ilvl="0"><w:lvl w:ilvl="0"><w:start w:val="3"/><w:numFmt w:val="bullet"/></w:lvl></w:lvlOverride>', []],
      ['<w:lvlOverride w:ilvl="1"><w:lvl w:ilvl="1"><w:start w:val="3"/></w:lvl></w:lvlOverride>', []],
      ['<w:lvlOverride w:ilvl="0"><w:lvl w:ilvl="0"><w:numFmt w:val="decimal"/></w:lvl></w:lvlOverride>', ["lists"]],
      ['<w:lvlOverride w:ilvl="1"><w:lvl w:ilvl="1"><w:numFmt w:val="upperRoman"/></w:lvl></w:lvlOverride>', ["lists"]],
      ['<w:lvlOverride w:ilvl="5"><w:lvl w:ilvl="5"><w:numFmt w:val="decimal"/></w:lvl></w:lvlOverride>', ["lists"]],
    ];
    for (const [overrides, kinds] of cases) {
      const numbering = `${abstract}<w:num w:numId="1"><w:abstractNumId w:val="0"/>${overrides}</w:num>`;
      assert.deepEqual(imported(p(r("x")), { numbering }).kinds, kinds, overrides);
    }
  });

  test("a numbered level that starts elsewhere than 1 warns of its lists where an item shows it, as the editor numbers from 1", () => {
    const lvl = (ilvl: number, format: string, start?: number) =>
      `<w:lvl w:ilvl="${ilvl}">${start === undefined ? "" : `<w:start w:val="${start}"/>`}<w:numFmt w:val="${format}"/></w:lvl>`;
    const abstract = (starts: [number | undefined, number | undefined]) =>
      `<w:abstractNum w:abstractNumId="0">${lvl(0, "decimal", starts[0])}${lvl(1, "lowerLetter", starts[1])}${lvl(2, "bullet", 5)}</w:abstractNum>`;
    const num = (overrides = "") => `<w:num w:numId="1"><w:abstractNumId w:val="0"/>${overrides}</w:num>`;
    const startOverride = (ilvl: number, start: number) => `<w:lvlOverride w:ilvl="${ilvl}"><w:startOverride w:val="${start}"/></w:lvlOverride>`;
    const item = (level: number) => p(r("x"), `<w:numPr><w:ilvl w:val="${level}"/><w:numId w:val="1"/></w:numPr>`);
    const cases: [string, string, string, WarningKind[]][] = [
      ["starting at 1", abstract([1, 1]) + num(), item(0) + item(1), []],
      ["without a start of its own", abstract([undefined, undefined]) + num(), item(0) + item(1), []],
      // pandoc's list that starts at 5 in the text it was made from.
      ["the top level starting at 5", abstract([5, 1]) + num(), item(0), ["lists"]],
      ["a nested level starting at 3", abstract([1, 3]) + num(), item(0) + item(1), ["lists"]],
      ["a level starting at 3 that no item shows", abstract([1, 3]) + num(), item(0), []],
      ["an instance starting its list at 5", abstract([1, 1]) + num(startOverride(0, 5)), item(0), ["lists"]],
      ["an instance starting its list again at 1", abstract([5, 1]) + num(startOverride(0, 1)), item(0), []],
      ["an instance's own level starting at 4", abstract([1, 1]) + num('<w:lvlOverride w:ilvl="0"><w:lvl w:ilvl="0"><w:start w:val="4"/><w:numFmt w:val="decimal"/></w:lvl></w:lvlOverride>'), item(0), ["lists"]],
      ["a bullet level, which shows no number", abstract([1, 1]) + num(), item(2), []],
    ];
    for (const [label, numbering, body, kinds] of cases) {
      const result = imported(body, { numbering });
      assert.ok(result.ops.every((op) => op.attributes === undefined || op.attributes["list"] !== undefined), label);
      assert.deepEqual(result.kinds, kinds, label);
    }
  });

  test("a list item's nesting is its numbering level; its own indents are the list's and give no warning", () => {
    const numbering =
      '<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/></w:lvl><w:lvl w:ilvl="1"><w:numFmt w:val="bullet"/></w:lvl></w:abstractNum>' +
      '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>';
    const styles = style("ListParagraph", "List Paragraph", '<w:pPr><w:ind w:left="720"/></w:pPr>');
    const numbered = (level: string) => `<w:numPr><w:ilvl w:val="${level}"/><w:numId w:val="1"/></w:numPr>`;
    const cases: [string, Record<string, unknown> | undefined, WarningKind[]][] = [
      // What LibreOffice writes on every list paragraph.
      [numbered("0") + '<w:ind w:left="709" w:hanging="283"/>', { list: "bullet" }, []],
      [numbered("1") + '<w:ind w:left="1418" w:hanging="283"/>', { list: "bullet", indent: 1 }, []],
      // Word's list paragraph style indents by 720.
      ['<w:pStyle w:val="ListParagraph"/>' + numbered("0"), { list: "bullet" }, []],
      ['<w:pStyle w:val="ListParagraph"/>' + numbered("1") + '<w:ind w:left="1440" w:firstLine="0"/>', { list: "bullet", indent: 1 }, []],
      // A list removed by numbering id 0 leaves a paragraph whose indent counts again.
      [numbered("1").replace('w:val="1"/></w:numPr>', 'w:val="0"/></w:numPr>') + '<w:ind w:left="709" w:hanging="283"/>', { indent: 2 }, ["paragraph"]],
      ['<w:ind w:left="709" w:hanging="283"/>', { indent: 2 }, ["paragraph"]],
      ['<w:pStyle w:val="ListParagraph"/>', { indent: 2 }, []],
    ];
    for (const [properties, attributes, kinds] of cases) {
      const result = imported(p(r("x"), properties), { numbering, styles });
      assert.deepEqual(result.ops.at(-1), attributes === undefined ? { insert: "x\n" } : { insert: "\n", attributes }, properties);
      assert.deepEqual(result.kinds, kinds, properties);
    }
  });

  test("a style's numbering takes its level from the numbering level linked back to the style", () => {
    // python-docx's template: each list style owns a one-level numbering linked to it at level 0.
    const single = (id: string, format: string, linked: string) =>
      `<w:abstractNum w:abstractNumId="${id}"><w:lvl w:ilvl="0"><w:numFmt w:val="${format}"/><w:pStyle w:val="${linked}"/></w:lvl></w:abstractNum>` +
      `<w:num w:numId="${id}"><w:abstractNumId w:val="${id}"/></w:num>`;
    // Word's multilevel list linked to heading-like styles.
    const multi =
      '<w:abstractNum w:abstractNumId="9"><w:lvl w:ilvl="0"><w:pStyle w:val="Step"/></w:lvl><w:lvl w:ilvl="1"><w:pStyle w:val="SubStep"/></w:lvl><w:lvl w:ilvl="2"/></w:abstractNum>' +
      '<w:num w:numId="9"><w:abstractNumId w:val="9"/></w:num>';
    const numbering = single("1", "bullet", "ListBullet") + single("2", "bullet", "ListBullet2") + single("3", "bullet", "ListBullet3") + single("5", "decimal", "ListNumber2") + multi;
    const listStyle = (id: string, name: string, numId: string) => style(id, name, `<w:pPr><w:numPr><w:numId w:val="${numId}"/></w:numPr></w:pPr>`);
    const styles =
      listStyle("ListBullet", "List Bullet", "1") +
      listStyle("ListBullet2", "List Bullet 2", "2") +
      listStyle("ListBullet3", "List Bullet 3", "3") +
      listStyle("ListNumber2", "List Number 2", "5") +
      listStyle("Step", "Step", "9") +
      listStyle("SubStep", "Sub step", "9") +
      style("MySubStep", "My sub step", '<w:basedOn w:val="SubStep"/>') +
      listStyle("Loose", "Loose", "9") +
      listStyle("LooseBullet2", "List Bullet 2", "1");
    const cases: [string, Record<string, unknown> | undefined, WarningKind[]][] = [
      ['<w:pStyle w:val="ListBullet"/>', { list: "bullet" }, []],
      ['<w:pStyle w:val="ListBullet2"/>', { list: "bullet", indent: 1 }, []],
      ['<w:pStyle w:val="ListBullet3"/>', { list: "bullet", indent: 2 }, []],
      ['<w:pStyle w:val="ListNumber2"/>', { list: "ordered", indent: 1 }, []],
      ['<w:pStyle w:val="Step"/>', { list: "ordered" }, []],
      ['<w:pStyle w:val="SubStep"/>', { list: "ordered", indent: 1 }, []],
      ['<w:pStyle w:val="MySubStep"/>', { list: "ordered", indent: 1 }, []],
      // The paragraph's own level wins over the link.
      ['<w:pStyle w:val="SubStep"/><w:numPr><w:ilvl w:val="2"/></w:numPr>', { list: "ordered", indent: 2 }, []],
      // No level of the numbering names the style: kept flat, with the lists warning.
      ['<w:pStyle w:val="Loose"/>', { list: "ordered" }, ["lists"]],
      ['<w:pStyle w:val="LooseBullet2"/>', { list: "bullet" }, ["lists"]],
      // The paragraph's own numbering without a level is at level 0.
      ['<w:numPr><w:numId w:val="9"/></w:numPr>', { list: "ordered" }, []],
    ];
    for (const [properties, attributes, kinds] of cases) {
      const result = imported(p(r("x"), properties), { numbering, styles });
      assert.deepEqual(result.ops.at(-1), attributes === undefined ? { insert: "x\n" } : { insert: "\n", attributes }, properties);
      assert.deepEqual(result.kinds, kinds, properties);
    }
  });

  test("a level of format none makes no list item: a heading stays a heading, a paragraph a paragraph", () => {
    // LibreOffice numbers its heading styles with such levels: without any text by default, with
    // "%1" from an ODT that has an outline style of its own. A fixed label the level would still
    // show is a lost list mark.
    const cases: [string, WarningKind[]][] = [
      ["", []],
      ["%1", []],
      ["%1%2 ", []],
      ["%1.", ["lists"]],
      ["Bölüm %1", ["lists"]],
    ];
    const styles = style("Heading1", "Heading 1", '<w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>');
    for (const [text, kinds] of cases) {
      const numbering =
        `<w:abstractNum w:abstractNumId="1"><w:lvl w:ilvl="0"><w:pStyle w:val="Heading1"/><w:numFmt w:val="none"/><w:lvlText w:val="${text}"/></w:lvl>` +
        `<w:lvl w:ilvl="1"><w:numFmt w:val="none"/><w:lvlText w:val="${text}"/></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId w:val="1"/></w:num>`;
      const heading = imported(p(r("Giriş"), '<w:pStyle w:val="Heading1"/>'), { numbering, styles });
      assert.deepEqual(heading.ops.at(-1), { insert: "\n", attributes: { header: 1 } }, text);
      assert.deepEqual(heading.kinds, kinds, text);
      const paragraph = imported(p(r("Metin"), '<w:numPr><w:ilvl w:val="1"/><w:numId w:val="1"/></w:numPr>'), { numbering, styles });
      assert.deepEqual(paragraph.ops, [{ insert: "Metin\n" }], text);
      assert.deepEqual(paragraph.kinds, kinds, text);
    }
  });
});

describe("content", () => {
  test("tracked changes, tables, fields, breaks, tabs, hidden text and links", () => {
    const links =
      '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.org/a?b=1" TargetMode="External"/>' +
      '<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="javascript:alert(1)" TargetMode="External"/>' +
      '<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>';
    const body =
      p(r("kalan ") + '<w:del w:id="1"><w:r><w:delText>silinen</w:delText></w:r></w:del>' + '<w:ins w:id="2">' + r("eklenen") + "</w:ins>") +
      "<w:tbl><w:tblPr/><w:tr><w:tc><w:tcPr/>" + p(r("bir")) + "</w:tc><w:tc>" + p(r("iki")) + "</w:tc></w:tr></w:tbl>" +
      p('<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> PAGE </w:instrText></w:r><w:r><w:fldChar w:fldCharType="separate"/></w:r>' + r("7") + '<w:r><w:fldChar w:fldCharType="end"/></w:r>') +
      p('<w:r><w:t>a</w:t><w:tab/><w:t>b</w:t><w:br/><w:t>c</w:t></w:r>' + r("gizli", "<w:vanish/>")) +
      p('<w:hyperlink r:id="rId1">' + r("iyi") + '</w:hyperlink> <w:hyperlink r:id="rId2">' + r("kötü") + "</w:hyperlink>" + '<w:hyperlink w:anchor="x">' + r("çapa") + "</w:hyperlink>") +
      p('<w:r><w:drawing/></w:r><w:r><w:object/></w:r><w:r><w:footnoteReference w:id="1"/></w:r>' + r("son"));
    const { ops, kinds } = imported(body, { links });
    assert.deepEqual(ops, [
      { insert: "kalan eklenen\nbir\niki\n7\na\tb\nc\n" },
      { insert: "iyi", attributes: { link: "https://example.org/a?b=1" } },
      { insert: "kötüçapa\nson\n" },
    ]);
    assert.deepEqual(kinds, ["links", "annotations", "tables", "fields", "paragraph", "hidden", "images", "objects"]);
  });

  test("no control character but TAB and LF gets in: the XML guard refuses those XML cannot hold, the others become U+FFFD", () => {
    for (const { name, char, stored } of CONTROL_CASES) {
      const code = char.charCodeAt(0);
      for (const written of [char, `&#${code};`, `&#x${code.toString(16)};`]) {
        const notXml = code < 0x20 ? char !== "\t" && char !== "\n" && char !== "\r" : code >= 0xfffe;
        if (notXml) {
          rejects(() => imported(p(r(`x${written}y`))), written === char ? XML_CONTROL : XML_REFERENCE);
          continue;
        }
        assert.deepEqual(imported(p(r(`x${written}y`))).ops, [{ insert: `x${stored}y\n` }], `${name} as ${JSON.stringify(written)}`);
      }
    }
  });

  test("a link's relation must be a whole http, https or mailto address of at most 2,048 characters", () => {
    const link = (id: string, target: string) =>
      `<Relationship Id="${id}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="${target}" TargetMode="External"/>`;
    const cases: [string, string | undefined][] = [
      ["mailto:ali@example.org", "mailto:ali@example.org"],
      ["HTTPS://example.org/a", "HTTPS://example.org/a"],
      [`https://example.org/${"a".repeat(2_028)}`, `https://example.org/${"a".repeat(2_028)}`],
      [`https://example.org/${"a".repeat(2_029)}`, undefined],
      ["http:example.org", undefined],
      ["https://ali:parola@example.org/", undefined],
      ["https://example.org/a b", undefined],
      ["file:///etc/passwd", undefined],
      ["../media/x.html", undefined],
    ];
    for (const [target, kept] of cases) {
      const { ops, kinds } = imported(p('<w:hyperlink r:id="rId1">' + r("bağ") + "</w:hyperlink>"), { links: link("rId1", target) });
      assert.deepEqual(ops[0], kept === undefined ? { insert: "bağ\n" } : { insert: "bağ", attributes: { link: kept } }, target);
      assert.deepEqual(kinds, kept === undefined ? ["links"] : [], target);
    }
    const repeated = imported(p('<w:hyperlink r:id="rId1">' + r("bağ") + "</w:hyperlink>"), {
      links: link("rId1", "https://example.org/first") + link("rId1", "https://example.org/second"),
    });
    assert.deepEqual(repeated.ops[0], { insert: "bağ", attributes: { link: "https://example.org/first" } });
    assert.deepEqual(repeated.kinds, ["links"]);
  });

  test("a paragraph ending in a page break puts the break before the next one", () => {
    const { ops } = imported(p(r("bir") + '<w:r><w:br w:type="page"/></w:r>') + p(r("iki")) + p('<w:r><w:br w:type="page"/></w:r>'));
    assert.deepEqual(ops, [{ insert: "bir\niki" }, { insert: "\n\n", attributes: { "page-break": "before" } }]);
    const middle = imported(p(r("a") + '<w:r><w:br w:type="page"/></w:r>' + r("b"), '<w:jc w:val="center"/>'));
    assert.deepEqual(middle.ops, [
      { insert: "a" },
      { insert: "\n", attributes: { align: "center" } },
      { insert: "b" },
      { insert: "\n", attributes: { align: "center", "page-break": "before" } },
    ]);
  });

  test("notes and comments warn where the text refers to them, not for the parts that would hold them", () => {
    const names = ["word/footnotes.xml", "word/endnotes.xml", "word/comments.xml", "word/commentsExtended.xml"];
    assert.deepEqual(imported(p(r("x")), { names }).kinds, []);
    const marks = [
      '<w:r><w:footnoteReference w:id="1"/></w:r>',
      '<w:r><w:endnoteReference w:id="1"/></w:r>',
      '<w:commentRangeStart w:id="0"/>' + r("y") + '<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r>',
    ];
    for (const mark of marks) assert.deepEqual(imported(p(r("x") + mark), { names }).kinds, ["annotations"], mark);
  });

  test("an empty body is one empty line; merged operations share their attributes", () => {
    assert.deepEqual(imported("").ops, [{ insert: "\n" }]);
    assert.deepEqual(imported(p(r("a", "<w:b/>") + r("b", "<w:b/>"))).ops, [{ insert: "ab", attributes: { bold: true } }, { insert: "\n" }]);
  });

  test("warnings from the archive's entries and the page setup", () => {
    const names = ["word/header1.xml", "word/media/image1.png", "word/embeddings/ole.bin", "word/footer2.xml"];
    assert.deepEqual(imported(p(r("x")), { names }).kinds, ["layout", "images", "objects"]);
    const section = (inner: string, before = "") => before + p(r("x")) + `<w:sectPr>${inner}</w:sectPr>`;
    const letter = '<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="720" w:footer="720" w:gutter="0"/>';
    const read = (inner: string, { before = "", names = [] }: { before?: string; names?: string[] } = {}) => {
      const { document, warnings } = project(section(inner, before), { names });
      return { layout: document.pageLayout, layoutWarning: warnings.includes(WARNINGS.layout) };
    };
    assert.deepEqual(read(letter), { layout: { width: 12240, height: 15840, top: 1440, right: 1800, bottom: 1440, left: 1800 }, layoutWarning: false });
    // [settings beside the page size and margins, whether they warn, the rest of the file]: defaults
    // that writers add without the user asking, and settings that change nothing in a file of one
    // section without headers or footers, set nothing; what changes the page does.
    const earlierSection = p(r("Önceki bölüm"), '<w:sectPr><w:type w:val="continuous"/></w:sectPr>');
    const header = { names: ["word/header1.xml"] };
    const settings: [string, boolean, { before?: string; names?: string[] }?][] = [
      ['<w:cols w:space="720"/>', false],
      ['<w:cols w:num="1" w:space="720"><w:col w:w="8640"/></w:cols>', false],
      ['<w:type w:val="nextPage"/><w:formProt w:val="false"/><w:textDirection w:val="lrTb"/>', false],
      ['<w:pgNumType/><w:pgNumType w:fmt="decimal"/><w:pgNumType w:fmt="lowerRoman"/>', false],
      ['<w:docGrid w:linePitch="360"/><w:docGrid w:type="default"/>', false],
      ['<w:footnotePr><w:numFmt w:val="decimal"/></w:footnotePr><w:endnotePr><w:numFmt w:val="lowerRoman"/></w:endnotePr>', false],
      ['<w:type w:val="continuous"/>', false],
      ['<w:pgNumType w:start="1"/>', false],
      ['<w:pgNumType w:fmt="decimal" w:start="1"/>', false],
      ["<w:titlePg/>", false],
      ['<w:titlePg w:val="0"/>', false],
      ['<w:cols w:num="2" w:space="720"/>', true],
      ['<w:cols w:equalWidth="0"><w:col w:w="4000"/><w:col w:w="4000"/></w:cols>', true],
      ['<w:type w:val="evenPage"/>', true],
      ['<w:type w:val="continuous"/>', true, { before: earlierSection }],
      ['<w:formProt/>', true],
      ['<w:textDirection w:val="tbRl"/>', true],
      ['<w:pgNumType w:start="3"/>', true],
      ['<w:pgNumType w:start="0"/>', true],
      ['<w:pgNumType w:start="1"/>', true, { before: earlierSection }],
      ["<w:titlePg/>", true, header],
      ['<w:docGrid w:type="lines" w:linePitch="360"/>', true],
      ['<w:headerReference w:type="default" r:id="rId8"/>', true],
      ['<w:lnNumType w:countBy="1"/>', true],
    ];
    for (const [inner, warns, rest] of settings) assert.equal(read(letter + inner, rest).layoutWarning, warns, `${inner} ${JSON.stringify(rest ?? {})}`);
    assert.equal(read(letter.replace('w:gutter="0"', 'w:gutter="360"')).layoutWarning, true);
    assert.deepEqual(read('<w:pgSz w:w="12240" w:h="15840"/>'), { layout: undefined, layoutWarning: true });
    assert.deepEqual(read(letter.replace('w:left="1800"', 'w:left="11000"')), { layout: undefined, layoutWarning: true });
    assert.deepEqual(read(""), { layout: undefined, layoutWarning: false });
  });
});

describe("document checks and limits", () => {
  test("macros, other document kinds and a missing body are refused", () => {
    rejects(() => project(p(r("x")), { types: TYPES.replace("document.main", "document.macroEnabled.main") }), MACROS);
    rejects(() => project(p(r("x")), { names: ["word/vbaProject.bin"] }), MACROS);
    rejects(() => project(p(r("x")), { names: ["word/activex/ActiveX1.xml"] }), MACROS);
    rejects(() => project(p(r("x")), { types: TYPES.replace("wordprocessingml.document.main", "presentationml.presentation.main") }), NOT_WORD);
    const foreign = archive(p(r("x")));
    foreign.xml.set("word/document.xml", foreign.xml.get("word/document.xml")!.replace("wordprocessingml/2006/main", "other"));
    rejects(() => projectDocx(foreign, "a.docx", ENVIRONMENT, LATER()), NOT_WORD);
    const strict = archive(p(r("x")));
    strict.xml.set("word/document.xml", strict.xml.get("word/document.xml")!.replace("http://schemas.openxmlformats.org/wordprocessingml/2006/main", "http://purl.oclc.org/ooxml/wordprocessingml/main"));
    assert.ok(projectDocx(strict, "a.docx", ENVIRONMENT, LATER()));
    const bodiless = archive("");
    bodiless.xml.set("word/document.xml", `<w:document ${NAMESPACES}/>`);
    rejects(() => projectDocx(bodiless, "a.docx", ENVIRONMENT, LATER()), NO_BODY);
    const hostile = archive(p(r("x")), { styles: "" });
    hostile.xml.set("word/styles.xml", '<!DOCTYPE x [<!ENTITY a "b">]><w:styles/>');
    rejects(() => projectDocx(hostile, "a.docx", ENVIRONMENT, LATER()), XML_ENTITY);
  });

  test("at most two million characters of text", () => {
    const run = r("a".repeat(100_000));
    assert.equal(project(p(run.repeat(19) + r("a".repeat(99_999)))).document.delta.ops[0]!.insert.length, 2_000_000);
    rejects(() => project(p(run.repeat(20))), DOCX_TOO_DENSE);
  });

  test("the new document: fresh id, the file's name as title, now, imported, empty attribution", () => {
    const { document } = project(p(r("x")), {}, "Dönem Raporu.DOCX");
    assert.deepEqual(
      { ...document, delta: undefined },
      {
        id: ENVIRONMENT.newId(),
        title: "Dönem Raporu",
        delta: undefined,
        createdAt: ENVIRONMENT.now(),
        updatedAt: ENVIRONMENT.now(),
        language: "auto",
        origin: "imported",
        attribution: emptyAttribution(),
      },
    );
    // An emoji across the 200-unit limit is left out whole.
    const title = project(p(r("x")), {}, `${"a".repeat(199)}😀 son.docx`).document.title;
    assert.equal(title, "a".repeat(199));
  });
});

describe("the worker's import entry", () => {
  test("reads a real archive, and a document exported by the program comes back with its text and formats", async () => {
    const document = validDocument({
      title: "Gidiş dönüş",
      delta: {
        ops: [
          { insert: "Başlık" },
          { insert: "\n", attributes: { header: 1 } },
          { insert: "Kalın", attributes: { bold: true } },
          { insert: " ve " },
          { insert: "bağ", attributes: { link: "https://example.org/" } },
          { insert: "\nMadde" },
          { insert: "\n", attributes: { list: "bullet" } },
          { insert: "Alıntı" },
          { insert: "\n", attributes: { blockquote: true } },
          { insert: "kod" },
          { insert: "\n", attributes: { "code-block": "plain" } },
          { insert: "Sağa" },
          { insert: "\n", attributes: { align: "right" } },
        ],
      },
    });
    const { bytes } = await exportDocxPortable(document);
    const back = importDocxPortable(bytes, "Gidiş dönüş.docx");
    const text = back.document.delta.ops.map((op) => op.insert).join("");
    assert.ok(text.startsWith("Başlık\nKalın ve bağ\nMadde\nAlıntı\nkod\nSağa\n"), text);
    const attributesOf = (insert: string) => back.document.delta.ops.find((op) => op.insert === insert)?.attributes;
    assert.deepEqual(attributesOf("Kalın"), { bold: true });
    assert.deepEqual(attributesOf("bağ"), { link: "https://example.org/" });
    const lines = back.document.delta.ops.flatMap((op) => [...op.insert].filter((c) => c === "\n").map(() => op.attributes));
    assert.deepEqual(lines.slice(0, 6), [{ header: 1 }, undefined, { list: "bullet" }, { blockquote: true }, { "code-block": "plain" }, { align: "right" }]);
    assert.equal(back.document.title, "Gidiş dönüş");
    assert.notEqual(back.document.id, document.id);

    const zipped = zipSync({ "[Content_Types].xml": strToU8(TYPES), "word/document.xml": strToU8(archive(p(r("Merhaba"))).xml.get("word/document.xml")!) });
    assert.deepEqual(importDocxPortable(zipped, "a.docx").document.delta.ops, [{ insert: "Merhaba\n" }]);
    assert.throws(() => importDocxPortable(zipped, "a.docx", () => Date.now() - DOCX_BUDGET_MS - 1_000), { message: DOCX_TIMEOUT });
  });

  test("the program's own Word file opens with the lines, formats and text language it was written with, and without a warning", async () => {
    type Op = DocumentOperation;
    const line = (text: string, attributes?: Op["attributes"]): Op[] => [{ insert: text }, attributes === undefined ? { insert: "\n" } : { insert: "\n", attributes }];
    const run = (insert: string, attributes: NonNullable<Op["attributes"]>): Op => ({ insert, attributes });
    const cases: [string, string, Op[]][] = [
      [
        "three headings, bold, a nested list, a right-to-left line without an alignment of its own and a quote",
        "tr",
        [
          ...line("Rapor", { header: 1 }),
          ...line("Bölüm", { header: 2 }),
          ...line("Alt bölüm", { header: 3 }),
          run("Kalın", { bold: true }),
          ...line(" ve düz metin."),
          ...line("Bir", { list: "ordered" }),
          ...line("İç bir", { list: "ordered", indent: 1 }),
          ...line("İç madde", { list: "bullet", indent: 2 }),
          ...line("İki", { list: "ordered" }),
          ...line("مرحبا بالعالم", { direction: "rtl" }),
          ...line("Alıntı satırı", { blockquote: true }),
        ],
      ],
      ["every heading level", "en", [1, 2, 3, 4, 5, 6].flatMap((header) => line(`Başlık ${header}`, { header }))],
      [
        "every inline format",
        "auto",
        [
          run("k", { bold: true }),
          run("e", { italic: true }),
          run("a", { underline: true }),
          run("ü", { strike: true }),
          run("t", { font: "serif" }),
          run("m", { font: "monospace" }),
          run("s", { size: "small" }),
          run("l", { size: "large" }),
          run("h", { size: "huge" }),
          run("r", { color: "#c0392b" }),
          run("z", { background: "#ffee00" }),
          run("x", { script: "sub" }),
          run("y", { script: "super" }),
          run("kod", { code: true }),
          run("eğik kod", { code: true, italic: true }),
          run("bağ", { link: "https://example.org/" }),
          ...line("\tson"),
        ],
      ],
      [
        "quotes, code, alignments, indents and a page break",
        "de",
        [
          ...line("Alıntı", { blockquote: true }),
          ...line("Girintili alıntı", { blockquote: true, indent: 1 }),
          run("kodlu alıntı", { code: true }),
          ...line("", { blockquote: true }),
          ...line("kod satırı", { "code-block": "plain" }),
          ...line("Orta", { align: "center" }),
          ...line("Sağ", { align: "right" }),
          ...line("İki yana", { align: "justify" }),
          ...line("Girinti", { indent: 3 }),
          ...line("Yeni sayfa", { "page-break": "before" }),
          ...line("Ortada başlık", { header: 2, align: "center" }),
        ],
      ],
      [
        "right-to-left lines and items with each alignment",
        "ar",
        [
          ...line("بلا محاذاة", { direction: "rtl" }),
          ...line("إلى اليمين", { direction: "rtl", align: "right" }),
          ...line("في الوسط", { direction: "rtl", align: "center" }),
          ...line("مضبوط", { direction: "rtl", align: "justify" }),
          ...line("عنوان", { direction: "rtl", header: 1 }),
          ...line("عنصر", { direction: "rtl", list: "ordered" }),
          ...line("عنصر فرعي", { direction: "rtl", list: "ordered", indent: 1 }),
          ...line("اقتباس", { direction: "rtl", blockquote: true }),
        ],
      ],
    ];
    for (const [label, language, written] of cases) {
      // Neighbouring inserts of the same formats in one, as the editor keeps them.
      const { ops } = written.reduce((delta, { insert, attributes }) => delta.insert(insert, attributes), new Delta());
      const { bytes } = await exportDocxPortable(validDocument({ language, delta: { ops } }), undefined, LATER);
      const back = importDocxPortable(bytes, "Kendi.docx", LATER);
      assert.deepEqual(back.document.delta.ops, ops, label);
      assert.deepEqual(back.warnings, [], label);
      assert.equal(back.document.language, language, label);
    }

    // In another writer's file the same styles are its own look, and its default language its user's setting.
    const styles =
      '<w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val="en-US"/></w:rPr></w:rPrDefault></w:docDefaults>' +
      style("Heading1", "Heading 1", '<w:rPr><w:b/><w:color w:val="2E74B5"/><w:sz w:val="40"/></w:rPr>') +
      style("PenwiseQuote", "Quote", '<w:pPr><w:ind w:left="720"/></w:pPr>');
    const { document, warnings } = project(p(r("Başlık"), '<w:pStyle w:val="Heading1"/>') + p(r("Alıntı"), '<w:pStyle w:val="PenwiseQuote"/>'), { styles });
    assert.deepEqual(document.delta.ops, [
      { insert: "Başlık", attributes: { bold: true, color: "#2e74b5", size: "large" } },
      { insert: "\n", attributes: { header: 1 } },
      { insert: "Alıntı" },
      { insert: "\n", attributes: { blockquote: true, indent: 2 } },
    ]);
    assert.deepEqual(warnings, [WARNINGS.font]);
    assert.equal(document.language, "auto");
  });

  test("a conversion given a budget of its own keeps to it however slowly the machine runs; without one the program's budget holds", async (t) => {
    const zipped = zipSync({ "[Content_Types].xml": strToU8(TYPES), "word/document.xml": strToU8(archive(p(r("Merhaba"))).xml.get("word/document.xml")!) });
    const document = validDocument({ delta: { ops: [{ insert: "Merhaba\n" }] } });
    // A machine so busy that every look at the clock finds another second gone.
    let clock = Date.now();
    t.mock.method(Date, "now", () => (clock += 1_000));
    assert.deepEqual(importDocxPortable(zipped, "a.docx", Date.now, NO_BUDGET).document.delta.ops, [{ insert: "Merhaba\n" }]);
    assert.equal((await exportDocxPortable(document, undefined, Date.now, NO_BUDGET)).bytes[0], 0x50);
    assert.throws(() => importDocxPortable(zipped, "a.docx"), { message: DOCX_TIMEOUT });
    await assert.rejects(exportDocxPortable(document), { message: DOCX_TIMEOUT });
  });

  test("a part in UTF-16 opens, told by its byte order mark or by how its declaration begins; another encoding, or a declaration naming one, is refused", () => {
    const xml = archive(p(r("Çeyrek &amp; rapor 😀"))).xml.get("word/document.xml")!;
    const body = xml.slice(xml.indexOf("?>") + 2);
    const declared = (encoding: string) => `<?xml version="1.0" encoding="${encoding}" standalone="yes"?>${body}`;
    const utf16 = (text: string, order: "le" | "be", mark: boolean) => {
      const bytes = Buffer.from(`${mark ? "\ufeff" : ""}${text}`, "utf16le");
      return new Uint8Array(order === "le" ? bytes : bytes.swap16());
    };
    const utf32 = (text: string, mark: boolean) =>
      new Uint8Array([...`${mark ? "\ufeff" : ""}${text}`].flatMap((c) => [...new Uint8Array(Uint32Array.of(c.codePointAt(0)!).buffer)]));
    const OPENS = [{ insert: "Çeyrek & rapor 😀\n" }];
    const cases: [string, Uint8Array, typeof OPENS | string][] = [
      ["UTF-16LE after its mark", utf16(declared("UTF-16"), "le", true), OPENS],
      ["UTF-16BE after its mark", utf16(declared("utf-16"), "be", true), OPENS],
      ["UTF-16LE after its mark, without a declaration", utf16(body, "le", true), OPENS],
      ["UTF-16LE without a mark, its declaration naming the byte order", utf16(declared("UTF-16LE"), "le", false), OPENS],
      ["UTF-16BE without a mark", utf16(declared("UTF-16"), "be", false), OPENS],
      ["UTF-8 after its mark", new Uint8Array([0xef, 0xbb, 0xbf, ...strToU8(xml)]), OPENS],
      ["UTF-16 declaring UTF-8", utf16(xml, "le", true), XML_ENCODING],
      ["UTF-16LE declaring the other byte order", utf16(declared("UTF-16BE"), "le", true), XML_ENCODING],
      ["UTF-8 declaring UTF-16", strToU8(declared("UTF-16")), XML_ENCODING],
      ["UTF-32 after its mark", utf32(declared("UTF-32"), true), XML_ENCODING],
      ["UTF-32 without a mark", utf32(declared("UTF-32"), false), XML_ENCODING],
      ["EBCDIC", new Uint8Array([0x4c, 0x6f, 0xa7, 0x94, 0x93, 0x40]), XML_ENCODING],
      ["a lone surrogate in UTF-16", utf16(declared("UTF-16").replace("rapor", "rapor\ud800"), "le", true), CHECK_FAILED],
      ["UTF-16 an odd byte long", new Uint8Array([...utf16(declared("UTF-16"), "le", true), 0x20]), CHECK_FAILED],
    ];
    for (const [label, part, expected] of cases) {
      const bytes = zipSync({ "[Content_Types].xml": strToU8(TYPES), "word/document.xml": part });
      if (typeof expected === "string") {
        assert.throws(() => importDocxPortable(bytes, "a.docx", Date.now, NO_BUDGET), (error: unknown) => error instanceof Error && error.message === expected, label);
      } else assert.deepEqual(importDocxPortable(bytes, "a.docx", Date.now, NO_BUDGET).document.delta.ops, expected, label);
    }
  });

  test("a Word file at the editor's own limits opens whole, with its part past four MB and its tags past 50,000", () => {
    const words = ["Paragraf: uzun bir belgenin sıradan cümlesi, ", "kalın", " bir söz ve ", "eğik", " bir söz ile biter."];
    const formats = ["", "<w:b/>", "", "<w:i/>", ""];
    const cases: [string, string, { ops: number; lines: number; characters: number }][] = [
      [
        "12,499 paragraphs of five runs, a bold and an italic word among them",
        p(words.map((text, n) => r(text, formats[n])).join("")).repeat(12_499),
        { ops: 49_997, lines: 12_499, characters: 12_499 * (words.join("").length + 1) },
      ],
      ["50,000 lines of two million characters", p(r("x".repeat(39))).repeat(50_000), { ops: 1, lines: 50_000, characters: 2_000_000 }],
    ];
    for (const [label, body, expected] of cases) {
      const xml = strToU8(archive(body).xml.get("word/document.xml")!);
      assert.ok(xml.length > 4_000_000, label);
      const { document } = importDocxPortable(zipSync({ "[Content_Types].xml": strToU8(TYPES), "word/document.xml": xml }, { level: 1 }), "Uzun.docx", Date.now, NO_BUDGET);
      const text = document.delta.ops.map((op) => op.insert).join("");
      assert.deepEqual(
        { ops: document.delta.ops.length, lines: text.split("\n").length - 1, characters: text.length },
        expected,
        label,
      );
    }
  });

  test("the program's own file opens with the document's lines, without the closing lines its export added", async () => {
    const longest = longDocumentOps(MAX_DOCUMENT_LINES, true, true);
    const words = [{ insert: "Merhaba" }, { insert: " dünya", attributes: { bold: true } }, { insert: "\nSon satır\n" }];
    const news = [{ insert: "Haber", attributes: { link: "https://haber.example/yagmur" } }, { insert: "\n" }];
    const text = (ops: readonly DocumentOperation[]) => ops.map((op) => op.insert).join("");
    // The document, and the text that comes back before any line that credits AI models, which stays.
    const cases: [string, Record<string, unknown>, string, string?][] = [
      ["as many lines as the editor holds, with headings, both lists and bold words", { delta: { ops: longest } }, text(longest)],
      ["an empty document", { delta: { ops: [{ insert: "\n" }] } }, "\n"],
      // An article's default font comes back on every run, the disclosure's too.
      ["an article draft", { delta: { ops: words } }, `Deneme\n${text(words)}`, "imrad"],
      ["a credit of AI contributions", { delta: { ops: words }, attribution: attributionRecord() }, text(words)],
      ["an article draft's credit of AI contributions", { delta: { ops: words }, attribution: attributionRecord() }, `Deneme\n${text(words)}`, "imrad"],
      // Only closing lines that end the file are the export's: the sources' lines stay, and so does the disclosure before them.
      ["news sources after the disclosure line", { delta: { ops: news }, newsSources: [newsSource()] }, "Haber\n\nMorvane ile düzenlendi\n\nHaber kaynakları\n"],
    ];
    for (const [label, fields, expected, preset] of cases) {
      const { bytes } = await exportDocxPortable(validDocument(fields), preset, LATER);
      const { document } = importDocxPortable(bytes, "Kendi.docx", LATER);
      const back = text(document.delta.ops);
      assert.ok(back.startsWith(expected), label);
      if (fields["attribution"] !== undefined) {
        const [empty, credit, after] = back.slice(expected.length).split("\n");
        assert.deepEqual([empty, credit!.includes("AI katkısı ("), after], ["", true, ""], label);
      } else if (fields["newsSources"] === undefined) assert.equal(back, expected, label);
      if (label.startsWith("as many lines")) {
        // Every line with its heading or list, and every bold word in its place.
        assert.deepEqual(longDocumentShape(document.delta.ops), longDocumentShape(longest), label);
        assert.equal(documentLines(document.delta.ops), MAX_DOCUMENT_LINES, label);
      }
    }
  });

  test("lines that only look like the closing lines stay: in another writer's file, or after the program's file was edited", async () => {
    const closing = p("") + p(r("Morvane ile oluşturuldu"));
    const own = await exportDocxPortable(validDocument(), undefined, LATER);
    const ownArchive = readDocxArchiveWithInflater(own.bytes, inflateBounded);
    const ownBody = ownArchive.xml.get("word/document.xml")!;
    const edited = (body: string) => ({ ...ownArchive, xml: new Map(ownArchive.xml).set("word/document.xml", body) });
    const cases: [string, DocxArchive, string][] = [
      ["another writer's file", archive(p(r("Metin")) + closing), "Metin\n\nMorvane ile oluşturuldu\n"],
      ["a line added after the disclosure", edited(ownBody.replace("</w:body>", `${p(r("Ek"))}</w:body>`)), "Merhaba dünya\n\nMorvane ile düzenlendi\nEk\n"],
      ["a disclosure line changed", edited(ownBody.replace("Morvane ile düzenlendi", "Morvane ile düzenlendi!")), "Merhaba dünya\n\nMorvane ile düzenlendi!\n"],
      ["no empty line before it", edited(ownBody.replace(/<w:p\/>|<w:p><\/w:p>/, p(r("Dolu")))), "Merhaba dünya\nDolu\nMorvane ile düzenlendi\n"],
    ];
    for (const [label, input, text] of cases) {
      const { document } = projectDocx(input, "Rapor.docx", ENVIRONMENT, LATER());
      assert.equal(document.delta.ops.map((op) => op.insert).join(""), text, label);
    }
  });

  test("a file over one of the import's limits is refused with that limit's sentence for the page; any other failure with the code alone", () => {
    const zipped = (body: string, head = "") =>
      zipSync({ "[Content_Types].xml": strToU8(TYPES), "word/document.xml": strToU8(archive(body).xml.get("word/document.xml")!.replace("<w:document", `${head}<w:document`)) });
    const cases: [string, Uint8Array, string | undefined][] = [
      ["nested too deep", zipped(p(`${"<w:sdt>".repeat(63)}${"</w:sdt>".repeat(63)}`)), DOCX_XML_DEPTH],
      ["too many tags", zipped("<w:p/>".repeat(MAX_XML_TAGS)), DOCX_XML_TAGS],
      ["too much text", zipped(p(r("a".repeat(2_000_001)))), DOCX_TOO_DENSE],
      ["a declared entity", zipped(p(r("x")), '<!DOCTYPE w:document [<!ENTITY a "b">]>'), undefined],
      ["not a ZIP file", new Uint8Array(40), undefined],
    ];
    for (const [label, bytes, sentence] of cases) {
      let failure: unknown;
      try {
        importDocxPortable(bytes, "Rapor.docx", Date.now, NO_BUDGET);
      } catch (error) {
        failure = error;
      }
      const expected = sentence === undefined ? { code: "conversion_failed" } : { code: "conversion_failed", sentence };
      assert.deepEqual(conversionRefusal("import", failure), expected, label);
    }
    // Each job passes on only its own refusals; both pass on the time budget.
    assert.deepEqual(conversionRefusal("export", new Error(DOCX_XML_DEPTH)), { code: "conversion_failed" });
    assert.deepEqual(conversionRefusal("import", new Error(DOCX_TOO_MANY_LINES)), { code: "conversion_failed" });
    assert.deepEqual(conversionRefusal("import", new Error(DOCX_TIMEOUT)), { code: "conversion_failed", sentence: DOCX_TIMEOUT });
    assert.deepEqual(conversionRefusal("export", new Error(DOCX_TIMEOUT)), { code: "conversion_failed", sentence: DOCX_TIMEOUT });
  });
});
