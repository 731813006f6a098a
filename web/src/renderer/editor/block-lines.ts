// Browsers show each of these elements as a block of its own, on lines apart from the text around
// it, and write them so in the markup they copy; the library's clipboard knows a line only by a
// list of names that lacks them, and ran their text into the text beside it: a table's header row
// "Şehir" "Nüfus" pasted as "ŞehirNüfus". Each becomes, in the pasted document, the element the
// library takes as the line it shows as: a header cell a cell, the others a division. A header
// cell keeps the bold a page shows it in, unless it states a weight of its own.

const HTML_NAMESPACE = "http://www.w3.org/1999/xhtml";

/** The line element each is read as, by its tag name. */
const READ_AS = new Map<string, string>([
  ["TH", "td"],
  ...["ASIDE", "CAPTION", "CENTER", "DETAILS", "DIALOG", "DIR", "HGROUP", "HR", "LEGEND", "LISTING", "MENU", "PLAINTEXT", "SEARCH", "SUMMARY", "XMP"].map(
    (name): [string, string] => [name, "div"],
  ),
]);
const SELECTOR = Array.from(READ_AS.keys(), (name) => name.toLowerCase()).join(", ");

/** Turns each element of `doc` shown as a block that the library would read as inline into the line element it shows as, with its attributes and children. */
export function normalizeBlockLines(doc: Document): void {
  for (const element of doc.querySelectorAll(SELECTOR)) {
    if (element.namespaceURI !== HTML_NAMESPACE) continue;
    const line = doc.createElement(READ_AS.get(element.tagName)!);
    for (const attribute of element.attributes) line.setAttributeNodeNS(attribute.cloneNode() as Attr);
    if (element.tagName === "TH" && line.style.fontWeight === "") line.style.fontWeight = "bold";
    while (element.firstChild !== null) line.append(element.firstChild);
    element.replaceWith(line);
  }
}
