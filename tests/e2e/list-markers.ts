// A document whose list markers are wide or drawn apart, for the window tests of the editor and of
// the PDF: a checked and an unchecked item; a thousand numbered items with a sub-item and eight
// items under that one, so that "10.", "100.", "1000." and "viii." are shown; and right-to-left
// items aligned right, one a level deeper and one long enough to take a second line.

type Op = { insert: string; attributes?: Record<string, string | number> };

/** A marker to look at: its item's text, the marker as the editor draws it, and the side of the text it stands on. */
export interface MarkedItem {
  name: string;
  /** Unique in the document. */
  text: string;
  marker: string;
  side: "left" | "right";
}

const NUMBERED_ITEMS = 1000;
const RTL = { list: "ordered", direction: "rtl", align: "right" } as const;
/** Long enough to take a second line at every width of the editor and on an A4 page. */
export const LONG_RTL_TEXT = Array.from({ length: 24 }, (_, at) => `كلمة${at + 1}`).join(" ");

const numbered = (n: number) => `Madde ${n}`;

export const MARKED_ITEMS: readonly MarkedItem[] = [
  { name: "a checked item", text: "Yapıldı", marker: "☑", side: "left" },
  { name: "an unchecked item", text: "Yapılacak", marker: "☐", side: "left" },
  { name: "item 9", text: numbered(9), marker: "9.", side: "left" },
  { name: "item 10", text: numbered(10), marker: "10.", side: "left" },
  { name: "item 100", text: numbered(100), marker: "100.", side: "left" },
  { name: "item 1000", text: numbered(NUMBERED_ITEMS), marker: `${NUMBERED_ITEMS}.`, side: "left" },
  { name: "sub-sub-item viii", text: "Ayrıntı 8", marker: "viii.", side: "left" },
  { name: "a right-to-left item", text: "عنصر رئيسي", marker: "1.", side: "right" },
  { name: "a right-to-left sub-item", text: "عنصر فرعي", marker: "a.", side: "right" },
  { name: "a long right-to-left item", text: LONG_RTL_TEXT, marker: "2.", side: "right" },
];

export function listMarkerOps(): Op[] {
  const line = (text: string, attributes?: Record<string, string | number>): Op[] => [{ insert: text }, { insert: "\n", ...(attributes && { attributes }) }];
  return [
    ...line("Yapıldı", { list: "checked" }),
    ...line("Yapılacak", { list: "unchecked" }),
    ...line("Numaralı liste"),
    ...line(numbered(1), { list: "ordered" }),
    ...line("Alt madde", { list: "ordered", indent: 1 }),
    ...Array.from({ length: 8 }, (_, at) => line(`Ayrıntı ${at + 1}`, { list: "ordered", indent: 2 })).flat(),
    ...Array.from({ length: NUMBERED_ITEMS - 1 }, (_, at) => line(numbered(at + 2), { list: "ordered" })).flat(),
    ...line("Sağdan sola liste"),
    ...line("عنصر رئيسي", RTL),
    ...line("عنصر فرعي", { ...RTL, indent: 1 }),
    ...line(LONG_RTL_TEXT, RTL),
  ];
}
