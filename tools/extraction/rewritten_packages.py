#!/usr/bin/python3
# Rewrites two LibreOffice packages the way other writers lay them out: the
# e-book with its content documents named .xml (the manifest still calls
# them XHTML), and the workbook with no cell or row references, as
# streaming writers leave them out (each cell follows the one before).
# Usage: rewritten_packages.py FIXTURE_DIR
import re
import sys
import zipfile

folder = sys.argv[1]


def rewrite(source, target, change):
    with zipfile.ZipFile(f"{folder}/{source}") as old, \
            zipfile.ZipFile(f"{folder}/{target}", "w") as new:
        for info in old.infolist():
            name, data = change(info.filename, old.read(info))
            method = zipfile.ZIP_STORED if name == "mimetype" else zipfile.ZIP_DEFLATED
            new.writestr(zipfile.ZipInfo(name, info.date_time), data, method)


def xml_chapters(name, data):
    if name.endswith((".opf", ".ncx", ".xhtml")):
        data = data.replace(b".xhtml", b".xml")
    return name.replace(".xhtml", ".xml"), data


def no_references(name, data):
    if name.startswith("xl/worksheets/sheet"):
        data = re.sub(rb'(<(?:c|row)) r="[A-Z]*[0-9]+"', rb"\1", data)
    return name, data


rewrite("libreoffice-writer.epub", "epub-xml-chapters.epub", xml_chapters)
rewrite("libreoffice-calc.xlsx", "xlsx-no-cell-references.xlsx", no_references)
