"""Writes a long Word file with python-docx (Debian's python3-docx), in one of two shapes.
"plain": PARAGRAPHS paragraphs of five runs, a bold and an italic word among them, as python-docx
writes them. "word": PARAGRAPHS paragraphs the way Word writes them: revision ids on paragraphs and
runs, paragraph ids, every run's fonts, size and language, proofing marks, a bookmarked heading
every twentieth paragraph, justified text with line spacing.
Usage: long_docx_writer.py plain|word PARAGRAPHS PATH"""
import sys

import docx
from docx.oxml import OxmlElement
from docx.oxml.ns import qn

WORDS = (
    "Araştırmanın bu bölümü ölçümlerin nasıl yapıldığını, hangi aygıtların kullanıldığını ve sonuçların "
    "hangi koşullarda geçerli olduğunu ayrıntısıyla açıklar; okur yöntemi yineleyebilsin diye her adım "
    "sırasıyla verilir"
).split()


def plain(document, count):
    for n in range(count):
        paragraph = document.add_paragraph(f"Paragraf {n + 1}: uzun bir belgenin sıradan cümlesi, ")
        paragraph.add_run("kalın").bold = True
        paragraph.add_run(" bir söz ve ")
        paragraph.add_run("eğik").italic = True
        paragraph.add_run(" bir söz ile biter.")


def element(tag, **attributes):
    made = OxmlElement(tag)
    for name, value in attributes.items():
        made.set(qn(name.replace("_", ":", 1)), value)
    return made


def run_properties(bold=False, italic=False):
    properties = element("w:rPr")
    properties.append(element("w:rFonts", w_ascii="Times New Roman", w_hAnsi="Times New Roman", w_cs="Times New Roman"))
    if bold:
        properties.append(element("w:b"))
    if italic:
        properties.append(element("w:i"))
    properties.append(element("w:sz", w_val="24"))
    properties.append(element("w:szCs", w_val="24"))
    properties.append(element("w:lang", w_val="tr-TR", w_eastAsia="en-US", w_bidi="ar-SA"))
    return properties


def rsid(n):
    return f"00{(n * 2654435761) % 0xFFFFFF:06X}"


def word_run(paragraph, n, text, **formats):
    run = element("w:r", w_rsidR=rsid(n), w_rsidRPr=rsid(n + 1))
    run.append(run_properties(**formats))
    label = element("w:t")
    label.set(qn("xml:space"), "preserve")
    label.text = text
    run.append(label)
    paragraph.append(run)


def word(document, count):
    body = document.element.body
    section = body[-1]
    for n in range(count):
        paragraph = element("w:p", w14_paraId=f"{n:08X}", w14_textId="77777777", w_rsidR=rsid(n), w_rsidRDefault=rsid(n + 7), w_rsidP=rsid(n))
        properties = element("w:pPr")
        if n % 20 == 0:
            properties.append(element("w:pStyle", w_val="Heading1"))
        properties.append(element("w:spacing", w_after="120", w_line="360", w_lineRule="auto"))
        properties.append(element("w:jc", w_val="both"))
        properties.append(run_properties())
        paragraph.append(properties)
        if n % 20 == 0:
            paragraph.append(element("w:bookmarkStart", w_id=str(n), w_name=f"_Toc{100000000 + n}"))
            word_run(paragraph, n, f"Bölüm {n // 20 + 1}")
            paragraph.append(element("w:bookmarkEnd", w_id=str(n)))
        else:
            words = [WORDS[(n + k) % len(WORDS)] for k in range(60)]
            word_run(paragraph, n, " ".join(words[:18]) + " ")
            paragraph.append(element("w:proofErr", w_type="spellStart"))
            word_run(paragraph, n + 1, words[18])
            paragraph.append(element("w:proofErr", w_type="spellEnd"))
            word_run(paragraph, n + 2, " " + " ".join(words[19:30]) + " ")
            word_run(paragraph, n + 3, "önemli", bold=True)
            word_run(paragraph, n + 4, " " + " ".join(words[30:45]) + " ")
            word_run(paragraph, n + 5, "vurgulu", italic=True)
            word_run(paragraph, n + 6, " " + " ".join(words[45:]) + ".")
        section.addprevious(paragraph)


shape, count, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
made = docx.Document()
{"plain": plain, "word": word}[shape](made, count)
made.save(path)
