// Writes a DOCX made by the same library the page's conversion worker uses, for the archive check.
import { writeFileSync } from "node:fs";
import { Document, HeadingLevel, Packer, Paragraph, TextRun } from "docx";

const document = new Document({
  sections: [
    {
      children: [
        new Paragraph({ text: "Başlık", heading: HeadingLevel.HEADING_1 }),
        new Paragraph({ children: [new TextRun({ text: "Merhaba dünya", bold: true })] }),
      ],
    },
  ],
});
writeFileSync(process.argv[2], await Packer.toBuffer(document));
