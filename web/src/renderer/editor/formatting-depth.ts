// WebKit's parser keeps at most 512 elements open; past that it closes the innermost before it
// opens the next. A formatting element it closes so (b, i, a, font…) it opens again one level
// deeper for what follows, as it does for any formatting element closed too early, so markup that
// nests formatting elements among others tens of thousands of levels deep (`<span><b>` again and
// again) becomes a tree as deep as the markup, built in time in the square of its depth (26
// seconds for 100,000 levels), and too deep for the library's walk up a text's parents. Formatting
// nested deeper than `DEEPEST_FORMATTING` elements is not taken: its text, and the formats of the
// elements around it, are. Markup is read here as the parser's tokenizer reads it, only as far as
// telling its tags from its text needs; markup that nests no formatting that deep is left as it is.

/** The deepest an element of markup can lie for its formatting to be taken. */
export const DEEPEST_FORMATTING = 256;

const FORMATTING = new Set(["a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"]);
// Elements that open nothing, and elements the parser closes when a sibling of their kind begins:
// counting them would take a page of paragraphs written without their end tags for deep nesting.
const NOT_NESTED = new Set([
  "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr",
  "body", "caption", "colgroup", "dd", "dt", "head", "html", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc", "tbody", "td", "tfoot", "th", "thead", "tr",
]);
// Elements whose content is text up to their own end tag; after `plaintext` everything is.
const RAW_TEXT = new Set(["iframe", "noembed", "noframes", "script", "style", "textarea", "title", "xmp"]);
const PLAIN_TEXT = "plaintext";

// A comment, a declaration or processing instruction, or a start or end tag with its attributes.
const TOKEN = /<!--[\s\S]*?(?:-->|$)|<[!?][^>]*>?|<(\/?)([a-zA-Z][^\t\n\f\r />]*)((?:[^>"']|"[^"]*"|'[^']*')*)>/.source;

/** `html` without the start and end tags of formatting elements that lie deeper than `DEEPEST_FORMATTING` elements. */
export function withoutDeepFormatting(html: string): string {
  const tokens = new RegExp(TOKEN, "g");
  const kept: string[] = [];
  let depth = 0;
  let from = 0;
  const leaveOut = (start: number, end: number) => {
    kept.push(html.slice(from, start));
    from = end;
  };
  for (let token = tokens.exec(html); token !== null; token = tokens.exec(html)) {
    const [, closing, tag, attributes] = token;
    if (tag === undefined) continue;
    const name = tag.toLowerCase();
    if (closing === "/") {
      if (NOT_NESTED.has(name)) continue;
      if (depth > DEEPEST_FORMATTING && FORMATTING.has(name)) leaveOut(token.index, tokens.lastIndex);
      depth = Math.max(0, depth - 1);
      continue;
    }
    if (name === PLAIN_TEXT) break;
    if (RAW_TEXT.has(name)) {
      const end = new RegExp(`</${name}`, "gi");
      end.lastIndex = tokens.lastIndex;
      if (end.exec(html) === null) break;
      tokens.lastIndex = end.lastIndex;
      continue;
    }
    if (NOT_NESTED.has(name) || attributes!.endsWith("/")) continue;
    depth += 1;
    if (depth > DEEPEST_FORMATTING && FORMATTING.has(name)) leaveOut(token.index, tokens.lastIndex);
  }
  if (kept.length === 0) return html;
  kept.push(html.slice(from));
  return kept.join("");
}
