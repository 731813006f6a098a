"""Reads DOCX files with python-docx (Debian's python3-docx) and prints, per file, one JSON line:
the paragraphs (text, style name, numbering level or null, its level's number format and text or null,
where its level sets the number, whether it runs right to left, the texts of its bold runs), the
sections (column count, page size, continuous or not), the texts and fields of each section's default
header, and the look of each heading style."""
import json
import sys

import docx
from docx.oxml.ns import qn


def numbering_level(paragraph):
    p_pr = paragraph._p.pPr
    if p_pr is None or p_pr.numPr is None or p_pr.numPr.ilvl is None:
        return None
    return int(p_pr.numPr.ilvl.val)


def list_level(paragraph, numbering):
    """The definition of the paragraph's list level, or None."""
    p_pr = paragraph._p.pPr
    if p_pr is None or p_pr.numPr is None or p_pr.numPr.numId is None:
        return None
    num = numbering.num_having_numId(p_pr.numPr.numId.val)
    return numbering.xpath(
        f'w:abstractNum[@w:abstractNumId="{num.abstractNumId.val}"]/w:lvl[@w:ilvl="{numbering_level(paragraph) or 0}"]'
    )[0]


def numbering_format(paragraph, numbering):
    """The number format and level text of the paragraph's list level, as "lowerLetter %2.", or None."""
    level = list_level(paragraph, numbering)
    if level is None:
        return None
    return f'{level.find(qn("w:numFmt")).get(qn("w:val"))} {level.find(qn("w:lvlText")).get(qn("w:val"))}'


def number_place(paragraph, numbering):
    """How the paragraph's list level aligns its number, and its indents in twips, or None."""
    level = list_level(paragraph, numbering)
    if level is None:
        return None
    indent = level.find(f'{qn("w:pPr")}/{qn("w:ind")}')
    return {
        "alignment": level.find(qn("w:lvlJc")).get(qn("w:val")),
        "left": int(indent.get(qn("w:left"))),
        "hanging": int(indent.get(qn("w:hanging"))),
    }


def heading_look(style):
    """A heading style's own run look: bold, size in points, colour, font."""
    font = style.font
    return {
        "name": style.name,
        "bold": font.bold,
        "size": font.size.pt if font.size is not None else None,
        "color": str(font.color.rgb) if font.color.type is not None else None,
        "font": font.name,
    }


def right_to_left(paragraph):
    p_pr = paragraph._p.pPr
    return p_pr is not None and p_pr.find(qn("w:bidi")) is not None


def columns(section):
    cols = section._sectPr.find(qn("w:cols"))
    return int(cols.get(qn("w:num"), "1")) if cols is not None else 1


def header_of(section):
    header = section.header
    if header.is_linked_to_previous:
        return None
    fields = [node.text for node in header._element.iter(qn("w:instrText"))]
    fields += [node.get(qn("w:instr")) for node in header._element.iter(qn("w:fldSimple"))]
    return {"texts": [p.text for p in header.paragraphs], "fields": [f.strip() for f in fields if f]}


for path in sys.argv[1:]:
    document = docx.Document(path)
    numbering = document.part.numbering_part.element
    print(json.dumps({
        "paragraphs": [
            {
                "text": p.text,
                "style": p.style.name,
                "level": numbering_level(p),
                "numbering": numbering_format(p, numbering),
                "numberPlace": number_place(p, numbering),
                "rightToLeft": right_to_left(p),
                "bold": [r.text for r in p.runs if r.bold],
            }
            for p in document.paragraphs
        ],
        "sections": [
            {
                "columns": columns(s),
                "width": s.page_width.twips if s.page_width is not None else None,
                "height": s.page_height.twips if s.page_height is not None else None,
                "start": str(s.start_type),
                "header": header_of(s),
            }
            for s in document.sections
        ],
        "headings": [heading_look(s) for s in document.styles if s.name.startswith("Heading ")],
        "title": document.core_properties.title,
        "creator": document.core_properties.author,
    }, ensure_ascii=False))
