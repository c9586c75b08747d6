#!/usr/bin/env bash
# Regenerates the web pages and plain-text files under
# tests/fixtures/extraction: pages as sites serve them and browsers save them
# (web_pages.py), Chromium's own saved copy of one (its DOM written out in
# UTF-8 under the page's old declaration), and one text in UTF-16 and UTF-32
# as iconv writes them, with and without a byte-order mark. Needs chromium
# and iconv; make_fixtures.sh runs it too.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
out=$(cd "$here/../.." && pwd)/tests/fixtures/extraction
work=$(mktemp -d)
server=
trap 'if [[ -n "$server" ]]; then kill "$server" 2>/dev/null || true; fi; rm -rf "$work"' EXIT

/usr/bin/python3 "$here/web_pages.py" "$out"

# Served without a charset in its header, as a file server does.
port=$((20000 + RANDOM % 20000))
/usr/bin/python3 -m http.server "$port" --bind 127.0.0.1 --directory "$out" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
  curl -sf "http://127.0.0.1:$port/page-windows-1251.html" >/dev/null && break
  sleep 0.1
done
chromium --headless --no-sandbox --disable-gpu "--user-data-dir=$work/profile" \
  --dump-dom "http://127.0.0.1:$port/page-windows-1251.html" \
  >"$out/chromium-saved-windows-1251.html" 2>/dev/null
grep -q "Аренда квартир" "$out/chromium-saved-windows-1251.html" ||
  { echo "chromium did not read the windows-1251 page" >&2; exit 1; }

text="Quarterly Übersicht for Zürich
Аренда квартир в Москве
東京都の会議は明日です
"
for encoding in UTF-16LE UTF-16BE UTF-32LE UTF-32BE; do
  printf '%s' "$text" | iconv -f UTF-8 -t "$encoding" >"$out/text-${encoding,,}.txt"
done
# iconv's UTF-16 and UTF-32 start with a byte-order mark.
printf '%s' "$text" | iconv -f UTF-8 -t UTF-16 >"$out/text-utf-16-bom.txt"
printf '%s' "$text" | iconv -f UTF-8 -t UTF-32 >"$out/text-utf-32-bom.txt"
