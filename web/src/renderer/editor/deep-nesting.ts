// WebKit's parser keeps at most 512 elements open: past that it closes the innermost before it
// opens the next, and the elements of deeper markup become siblings. Two kinds of element escape
// that limit. A formatting element (b, i, a, font…) it closes so it opens again, one level deeper,
// for what follows; the parts of a table nest as deep as the markup nests them. Markup that nests
// these tens of thousands of levels deep (`<span><b>` or `<table><tr><td>` again and again) so
// becomes a tree as deep as the markup: the parser takes time in the square of its depth for the
// formatting (26 seconds for 100,000 levels of `<span><b>`), the library's table matcher for the
// tables (39 seconds for 30,000), and the library's walk up a text's parents then runs out of
// stack and loses the whole paste. These elements nested deeper than `DEEPEST_TAKEN` elements are
// not taken: their text, and the formats and lines of the elements around them, are. Markup is
// read here as the parser's tokenizer reads it, only as far as telling its tags from its text
// needs; markup that nests none of them that deep is left as it is.

/** The deepest a formatting element or a table's part can lie in markup for it to be taken. */
export const DEEPEST_TAKEN = 256;

const PAST_THE_LIMIT = new Set([
  ...["a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"],
  ...["caption", "col", "colgroup", "table", "tbody", "td", "tfoot", "th", "thead", "tr"],
]);
// Elements that open nothing, and elements the parser closes when a sibling of their kind begins:
// counting them would take a page of paragraphs written without their end tags for deep nesting.
const NOT_NESTED = new Set([
  ...["area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"],
  ...["body", "caption", "colgroup", "dd", "dt", "head", "html", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc", "tbody", "td", "tfoot", "th", "thead", "tr"],
]);
// Elements whose content is text up to their own end tag; after `plaintext` everything is.
const RAW_TEXT = new Set(["iframe", "noembed", "noframes", "script", "style", "textarea", "title", "xmp"]);
const PLAIN_TEXT = "plaintext";

// A comment, a declaration or processing instruction, or a start or end tag with its attributes.
const TOKEN = /<!--[\s\S]*?(?:-->|$)|<[!?][^>]*>?|<(\/?)([a-zA-Z][^\t\n\f\r />]*)((?:[^>"']|"[^"]*"|'[^']*')*)>/.source;

/** `html` without the start and end tags of formatting elements and table parts that lie deeper than `DEEPEST_TAKEN` elements. */
export function withoutDeepNesting(html: string): string {
  const tokens = new RegExp(TOKEN, "g");
  const kept: string[] = [];
  let depth = 0;
  let from = 0;
  const leaveOutTagIfDeep = (name: string, start: number) => {
    if (depth <= DEEPEST_TAKEN || !PAST_THE_LIMIT.has(name)) return;
    kept.push(html.slice(from, start));
    from = tokens.lastIndex;
  };
  for (let token = tokens.exec(html); token !== null; token = tokens.exec(html)) {
    const [, closing, tag, attributes] = token;
    if (tag === undefined) continue;
    const name = tag.toLowerCase();
    if (closing === "/") {
      leaveOutTagIfDeep(name, token.index);
      if (!NOT_NESTED.has(name)) depth = Math.max(0, depth - 1);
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
    if (!NOT_NESTED.has(name) && !attributes!.endsWith("/")) depth += 1;
    leaveOutTagIfDeep(name, token.index);
  }
  if (kept.length === 0) return html;
  kept.push(html.slice(from));
  return kept.join("");
}
