#!/usr/bin/python3
# Writes a legacy workbook with xlwt, the writer behind many sites' and
# scripts' .xls exports: shared strings (one long enough to continue across
# records), dates and times by number format, booleans, two sheets.
# Usage: xlwt_workbook.py OUT.xls
import datetime
import sys

import xlwt

workbook = xlwt.Workbook(encoding="utf-8")
sheet = workbook.add_sheet("\u00dcbersicht")
date = xlwt.easyxf(num_format_str="YYYY-MM-DD")
time = xlwt.easyxf(num_format_str="hh:mm:ss")
date_time = xlwt.easyxf(num_format_str="DD.MM.YYYY hh:mm")
rows = [
    ["Region", "Revenue", "Opened", "Closes", "Audited", "Active"],
    ["Z\u00fcrich", 1234.5, (datetime.date(2009, 10, 1), date), (datetime.time(20, 24), time),
     (datetime.datetime(2024, 1, 1, 12, 0), date_time), True],
    ["Krak\u00f3w", 42, (datetime.date(1999, 12, 31), date), (datetime.time(7, 5, 30), time),
     (datetime.datetime(2010, 6, 15, 8, 30), date_time), False],
]
for r, row in enumerate(rows):
    for c, value in enumerate(row):
        if isinstance(value, tuple):
            sheet.write(r, c, value[0], value[1])
        else:
            sheet.write(r, c, value)

notes = workbook.add_sheet("\u6771\u4eac\u90fd")
notes.write(0, 0, "\u6771\u4eac\u90fd\u306e\u4f1a\u8b70")
# Over 8224 bytes: the shared-string table continues in CONTINUE records,
# the split falling inside this string.
notes.write(1, 0, "filler " * 1300 + "Schlusswort za\u017c\u00f3\u0142\u0107")
notes.write(2, 0, "after the long one")
workbook.save(sys.argv[1])
