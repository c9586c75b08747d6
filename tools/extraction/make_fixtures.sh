#!/usr/bin/env bash
# Regenerates the documents under tests/fixtures/extraction with the programs
# that write such files for real: python-docx, LibreOffice (Writer, Calc,
# Impress), Gnumeric, xlwt, iconv and Chromium (make_text_fixtures.sh).
# Install them with `scripts/setup --reference-tools`; builds and tests need
# none of them, only the committed files. The extraction table test lists
# what a reader sees in each.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$(cd "$here/../.." && pwd)/tests/fixtures/extraction
mkdir -p "$out"
work=$(mktemp -d)
office=
trap 'if [[ -n "$office" ]]; then kill "$office" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

/usr/bin/python3 "$here/python_docx_document.py" "$out/python-docx-split-runs.docx"
/usr/bin/python3 "$here/xlwt_workbook.py" "$out/xlwt.xls"

pipe="qs_fixtures_$$"
soffice --headless --invisible --nologo --norestore \
  "-env:UserInstallation=file://$work/profile" "--accept=pipe,name=$pipe;urp;" &
office=$!
# LibreOffice leaves its lock file beside what it opens: it opens a copy.
cp "$out/python-docx-split-runs.docx" "$work/source.docx"
/usr/bin/python3 "$here/libreoffice_exports.py" "$pipe" "$out" "$work/source.docx"
wait "$office" || true
/usr/bin/python3 "$here/rewritten_packages.py" "$out"

# Gnumeric's Excel 97-2003 and Excel 95 workbooks (BIFF7: texts in a code
# page) and its web page, each as exporter:suffix.
for export in Gnumeric_Excel:excel_biff8:.xls Gnumeric_Excel:excel_biff7:-95.xls \
  Gnumeric_html:html40:.html; do
  ssconvert --export-type="${export%:*}" "$out/libreoffice-calc.ods" \
    "$out/gnumeric${export##*:}" 2>/dev/null
done

"$here/make_text_fixtures.sh"
