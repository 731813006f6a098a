"""Writes a Word file with python-docx (Debian's python3-docx) for the import tests: a title and a
level-2 heading, bold and italic runs, a bulleted and a numbered list each with a nested item in
the template's own list styles, a two-cell table, a hyperlink, a run of hidden text and a page
break. Usage: docx_writer.py PATH"""
import sys

import docx
from docx.opc.constants import RELATIONSHIP_TYPE
from docx.oxml import OxmlElement
from docx.oxml.ns import qn


def add_hyperlink(paragraph, url, text):
    relation = paragraph.part.relate_to(url, RELATIONSHIP_TYPE.HYPERLINK, is_external=True)
    link = OxmlElement("w:hyperlink")
    link.set(qn("r:id"), relation)
    run = OxmlElement("w:r")
    label = OxmlElement("w:t")
    label.text = text
    run.append(label)
    link.append(run)
    paragraph._p.append(link)


document = docx.Document()
document.add_heading("Rapor başlığı", level=1)
document.add_heading("Alt bölüm", level=2)
paragraph = document.add_paragraph("Düz metin, ")
paragraph.add_run("kalın").bold = True
paragraph.add_run(" ve ")
paragraph.add_run("eğik").italic = True
paragraph.add_run(" yazı.")
document.add_paragraph("Birinci madde", style="List Bullet")
document.add_paragraph("İç madde", style="List Bullet 2")
document.add_paragraph("Sıralı madde", style="List Number")
document.add_paragraph("İç sıralı madde", style="List Number 2")
table = document.add_table(rows=1, cols=2)
table.cell(0, 0).text = "Hücre bir"
table.cell(0, 1).text = "Hücre iki"
paragraph = document.add_paragraph("Bağlantı: ")
add_hyperlink(paragraph, "https://example.org/rapor", "örnek site")
paragraph = document.add_paragraph("Görünen ")
paragraph.add_run("gizli söz").font.hidden = True
paragraph.add_run("metin.")
document.add_page_break()
document.add_paragraph("Son sayfa.")
document.save(sys.argv[1])
