#!/usr/bin/python3
# Has LibreOffice write the office fixtures: it opens the python-docx document
# and saves it in Writer's formats, builds a Calc workbook and an Impress
# presentation whose words are split across formatting, and saves each again
# with a password. Talks to a LibreOffice started by make_fixtures.sh.
# Usage: libreoffice_exports.py PIPE_NAME OUT_DIR WORD_DOCUMENT
import datetime
import os
import sys
import time

import uno
from com.sun.star.awt import Point, Rectangle, Size
from com.sun.star.beans import PropertyValue

PASSWORD = "secret"


def prop(name, value):
    result = PropertyValue()
    result.Name = name
    result.Value = value
    return result


def connect(pipe):
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext(
        "com.sun.star.bridge.UnoUrlResolver", local)
    for _ in range(300):
        try:
            context = resolver.resolve(f"uno:pipe,name={pipe};urp;StarOffice.ComponentContext")
            return context.ServiceManager.createInstanceWithContext(
                "com.sun.star.frame.Desktop", context)
        except Exception:
            time.sleep(0.2)
    sys.exit("LibreOffice did not answer")


def store(document, path, filter_name, *extra):
    document.storeToURL(uno.systemPathToFileUrl(os.path.abspath(path)),
                        (prop("FilterName", filter_name),) + extra)


def password(filter_name):
    if filter_name.endswith("pdf_Export"):
        data = (prop("EncryptFile", True), prop("DocumentOpenPassword", PASSWORD))
        return prop("FilterData", uno.Any("[]com.sun.star.beans.PropertyValue", data))
    if filter_name.endswith("2007 XML"):
        # Office Open XML is encrypted on save only through this form.
        values = []
        for name, value in [("OOXPassword", PASSWORD), ("CryptoType", "Standard")]:
            values.append(uno.createUnoStruct("com.sun.star.beans.NamedValue"))
            values[-1].Name, values[-1].Value = name, value
        return prop("EncryptionData", uno.Any("[]com.sun.star.beans.NamedValue", tuple(values)))
    return prop("Password", PASSWORD)


def make_bold(text_object, start, length):
    cursor = text_object.createTextCursor()
    cursor.gotoStart(False)
    cursor.goRight(start, False)
    cursor.goRight(length, True)
    cursor.CharWeight = 150.0


def number_format(document, code):
    formats = document.NumberFormats
    locale = uno.createUnoStruct("com.sun.star.lang.Locale")
    key = formats.queryKey(code, locale, False)
    return key if key != -1 else formats.addNew(code, locale)


def serial(value):
    epoch = datetime.datetime(1899, 12, 30)
    if isinstance(value, datetime.date) and not isinstance(value, datetime.datetime):
        value = datetime.datetime.combine(value, datetime.time())
    return (value - epoch).total_seconds() / 86400


def workbook(desktop, out):
    document = desktop.loadComponentFromURL("private:factory/scalc", "_blank", 0,
                                            (prop("Hidden", True),))
    sheets = document.Sheets
    figures = sheets.getByIndex(0)
    figures.Name = "Figures"
    date = number_format(document, "MM/DD/YY")
    clock = number_format(document, "HH:MM:SS")
    stamp = number_format(document, "YYYY-MM-DD HH:MM")
    long_date = number_format(document, "D. MMMM YYYY")
    rows = [
        ["Region", "Revenue", "Opened", "Closes", "Audited", "Doubled"],
        ["Z\u00fcrich", 1234.5, (datetime.date(2009, 10, 1), date),
         (datetime.time(20, 24), clock), (datetime.datetime(2024, 1, 1, 12, 0), stamp), "=B2*2"],
        ["Krak\u00f3w", 42, (datetime.date(1999, 12, 31), long_date),
         (datetime.time(7, 5, 30), clock), (datetime.datetime(2010, 6, 15, 8, 30), stamp),
         "=B3*2"],
    ]
    for r, row in enumerate(rows):
        for c, value in enumerate(row):
            cell = figures.getCellByPosition(c, r)
            if isinstance(value, tuple):
                moment, key = value
                if isinstance(moment, datetime.time):
                    cell.Value = (moment.hour * 3600 + moment.minute * 60 + moment.second) / 86400
                else:
                    cell.Value = serial(moment)
                cell.NumberFormat = key
            elif isinstance(value, str) and value.startswith("="):
                cell.Formula = value
            elif isinstance(value, str):
                cell.String = value
            else:
                cell.Value = value
    rich = figures.getCellByPosition(0, 4)
    rich.String = "BigCompany"
    make_bold(rich, 3, 7)
    chart_area = Rectangle()
    chart_area.X, chart_area.Y, chart_area.Width, chart_area.Height = 1000, 4000, 12000, 7000
    figures.Charts.addNewByName("Revenue", chart_area,
                                (figures.getCellRangeByName("A1:B3").RangeAddress,), True, True)

    sheets.insertNewByName("\u6771\u4eac\u90fd", 1)
    notes = sheets.getByIndex(1)
    notes.getCellByPosition(0, 0).String = "\u6771\u4eac\u90fd\u306e\u4f1a\u8b70"
    # Over 8224 bytes: the legacy format's shared strings continue in
    # CONTINUE records, the split falling inside this text.
    notes.getCellByPosition(0, 1).String = "filler " * 1300 + "Schlusswort za\u017c\u00f3\u0142\u0107"
    notes.getCellByPosition(0, 2).String = "after the long one"

    store(document, f"{out}/libreoffice-calc.xlsx", "Calc MS Excel 2007 XML")
    store(document, f"{out}/libreoffice-calc.ods", "calc8")
    store(document, f"{out}/libreoffice-calc.xls", "MS Excel 97")
    store(document, f"{out}/password.xlsx", "Calc MS Excel 2007 XML", password("Calc MS Excel 2007 XML"))
    store(document, f"{out}/password.ods", "calc8", password("calc"))
    store(document, f"{out}/password.xls", "MS Excel 97", password("calc"))
    document.close(True)


def presentation(desktop, out):
    document = desktop.loadComponentFromURL("private:factory/simpress", "_blank", 0,
                                            (prop("Hidden", True),))
    pages = document.DrawPages
    pages.insertNewByIndex(0)
    slides = [
        [("Foobar roadmap", 3, 3), ("BigCompany targets", 3, 7)],
        [("za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144", 2, 4),
         ("\u6771\u4eac\u90fd\u306e\u4f1a\u8b70", 2, 1)],
    ]
    for index, texts in enumerate(slides):
        page = pages.getByIndex(index)
        while page.Count:
            page.remove(page.getByIndex(0))
        for position, (text, start, length) in enumerate(texts):
            shape = document.createInstance("com.sun.star.drawing.TextShape")
            page.add(shape)
            shape.setSize(Size(20000, 2500))
            shape.setPosition(Point(2000, 2000 + 4000 * position))
            shape.String = text
            make_bold(shape, start, length)
    store(document, f"{out}/libreoffice-impress.pptx", "Impress MS PowerPoint 2007 XML")
    store(document, f"{out}/libreoffice-impress.odp", "impress8")
    store(document, f"{out}/password.pptx", "Impress MS PowerPoint 2007 XML",
          password("Impress MS PowerPoint 2007 XML"))
    document.close(True)


def word_processor(desktop, out, source):
    document = desktop.loadComponentFromURL(uno.systemPathToFileUrl(os.path.abspath(source)),
                                            "_blank", 0, (prop("Hidden", True),))
    store(document, f"{out}/libreoffice-writer.docx", "MS Word 2007 XML")
    store(document, f"{out}/libreoffice-writer.odt", "writer8")
    store(document, f"{out}/libreoffice-writer.rtf", "Rich Text Format")
    store(document, f"{out}/libreoffice-writer.html", "HTML (StarWriter)")
    store(document, f"{out}/libreoffice-writer.epub", "EPUB")
    store(document, f"{out}/libreoffice-writer.pdf", "writer_pdf_Export")
    store(document, f"{out}/password.docx", "MS Word 2007 XML", password("MS Word 2007 XML"))
    store(document, f"{out}/password.odt", "writer8", password("writer"))
    store(document, f"{out}/password.pdf", "writer_pdf_Export", password("writer_pdf_Export"))
    document.close(True)


def main():
    pipe, out, source = sys.argv[1:4]
    desktop = connect(pipe)
    word_processor(desktop, out, source)
    workbook(desktop, out)
    presentation(desktop, out)
    desktop.terminate()


main()
