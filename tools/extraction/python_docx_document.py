#!/usr/bin/python3
# Writes a word-processor document with python-docx whose words are split
# across runs of different formatting, as word processors keep them.
# Usage: python_docx_document.py OUT.docx
import sys

import docx

document = docx.Document()
document.core_properties.author = "Ada Lovelace"
document.core_properties.title = "Quarterly report"
document.add_heading("Quarterly \u00dcbersicht", level=1)

paragraph = document.add_paragraph()
for text, bold, italic in [
    ("Foo", False, False),
    ("bar", True, False),
    (" and ", False, False),
    ("Big", False, False),
    ("Company", False, True),
    (" met in ", False, False),
    ("za", False, False),
    ("\u017c\u00f3\u0142\u0107", True, False),
    (" time.", False, False),
]:
    run = paragraph.add_run(text)
    run.bold = bold
    run.italic = italic

paragraph = document.add_paragraph()
paragraph.add_run("\u6771\u4eac")
paragraph.add_run("\u90fd").bold = True
paragraph.add_run("\u306e\u4f1a\u8b70")

paragraph = document.add_paragraph()
run = paragraph.add_run("before")
run.add_break()
run.add_text("after")
run.add_tab()
run.add_text("tabbed")

table = document.add_table(rows=2, cols=2)
for cell, text in zip(table._cells, ["Alpha", "Beta", "Gamma", "Delta"]):
    cell.text = text

document.add_paragraph("Fish & chips cost <5 \u20ac, \u201cquoted\u201d.")
document.save(sys.argv[1])
