#!/usr/bin/python3
# Writes web pages as sites serve them and browsers save them ("HTML only"
# keeps the served bytes): a Russian page in windows-1251 whose charset is
# declared after a long head, a Japanese one in Shift_JIS, pages whose
# declaration contradicts their byte-order mark or their bytes, one that
# declares nothing, each with scripts, styles and comments that are not
# text. Chromium's own saved copies are added by make_fixtures.sh.
# Usage: web_pages.py OUT_DIR
import sys

out = sys.argv[1]

# What a site puts before its charset: analytics, inline styles, a script
# that writes markup of its own.
PREAMBLE = """<!-- saved from url=(0040)http://kvartiry.example/arenda/moskva/ -->
<html lang="ru"><head>
<script type="text/javascript">
  var trackerQueue = window.trackerQueue || [];
  trackerQueue.push(['setAccount', 'UA-0000-1']);
  document.write('<script src="counter.js"><\\/script>');
</script>
<script><!--
  document.write('<script>var adSlot = "banner"</script>');
//--></script>
<style type="text/css">
""" + "".join(
    f"  .listing-{n} {{ margin: {n}px; padding: 2px 4px; font-family: Arial, sans-serif; }}\n"
    for n in range(70)) + """</style>
<!-- counter: the charset follows the styles -->
"""


def head(charset_tag, title, author, description, keywords):
    return (f"{charset_tag}\n<title>{title}</title>\n"
            f'<meta name="author" content="{author}">\n'
            f'<meta name="description" content="{description}">\n'
            f'<meta name="keywords" content="{keywords}">\n</head>\n')


RUSSIAN_BODY = """<body>
<h1>Аренда квартир</h1>
<p>Снять квартиру посуточно недорого, без&nbsp;посредников.</p>
<script>var listingsShown = 10; function showMore() { return "<p>more</p>"; }</script>
<noscript>Включите JavaScript</noscript>
<p>Звоните: Иван Петров, район Хамовники.</p>
<style>p.note { color: red }</style>
<!-- <p>hidden listing</p> -->
</body></html>
"""

russian_head = head(
    '<meta http-equiv="Content-Type" content="text/html; charset=windows-1251">',
    "Аренда квартир в Москве", "Иван Петров", "Квартиры без посредников",
    "аренда, квартиры, Москва")
russian = "<!DOCTYPE html>\n" + PREAMBLE + russian_head + RUSSIAN_BODY
with open(f"{out}/page-windows-1251.html", "wb") as page:
    page.write(russian.encode("cp1251"))
assert russian.encode("cp1251").find(b"charset=windows-1251") > 4918

# The same page without its declaration, as a server that sent the charset
# only in its HTTP header leaves it on disk.
undeclared = "<!DOCTYPE html>\n" + PREAMBLE + russian_head.split("\n", 1)[1] + RUSSIAN_BODY
with open(f"{out}/page-undeclared-windows-1251.html", "wb") as page:
    page.write(undeclared.encode("cp1251"))

japanese = ("<!DOCTYPE html>\n" + PREAMBLE.replace('lang="ru"', 'lang="ja"') + head(
    '<meta charset="Shift_JIS">', "東京都の会議", "山田太郎", "会議の議事録",
    "会議, 東京") + """<body>
<h1>東京都の会議</h1>
<p>議事録は明日公開されます。</p>
<script>var meetingRoom = "A-101";</script>
</body></html>
""")
with open(f"{out}/page-shift_jis.html", "wb") as page:
    page.write(japanese.encode("shift_jis"))

german_body = """<body>
<h1>Übersicht für Zürich</h1>
<p>Größe und Maße des Gebäudes – schön.</p>
<script>var chartColours = ["#f00", "#0f0"];</script>
</body></html>
"""
# A byte-order mark says UTF-8 where an old editor's declaration says Latin-1.
with open(f"{out}/page-bom-declares-latin1.html", "wb") as page:
    page.write(b"\xef\xbb\xbf" + ("<!DOCTYPE html>\n<html><head>" + head(
        '<meta http-equiv="Content-Type" content="text/html; charset=iso-8859-1">',
        "Übersicht Zürich", "Jürgen Groß", "Gebäude in Zürich", "Gebäude, Zürich") +
        german_body).encode("utf-8"))
# A page kept in Windows-1252 whose template declares UTF-8.
with open(f"{out}/page-cp1252-declares-utf8.html", "wb") as page:
    page.write(("<!DOCTYPE html>\n<html><head>" + head(
        '<meta http-equiv="Content-Type" content="text/html; charset=utf-8">',
        "Übersicht Zürich", "Jürgen Groß", "Gebäude in Zürich", "Gebäude, Zürich") +
        german_body).encode("cp1252"))
