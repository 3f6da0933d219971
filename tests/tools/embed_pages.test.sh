#!/usr/bin/env bash
# The embed step fails the build when the document's files are not all there.
set -euo pipefail
build=$1
embed="$build/skyvane-embed"
work=$(mktemp -d "${TMPDIR:-/tmp}/skyvane-embed-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

page="$work/ui"
mkdir -p "$page"
# No index.html.
echo 'body {}' >"$page/styles.css"
if "$embed" "$work/out.cpp" pages "$page" 2>"$work/err"; then fail "embedding without index.html succeeded"; fi
grep -q "index.html is missing" "$work/err" || fail "message: $(cat "$work/err")"

# The document names files that are missing.
cat >"$page/index.html" <<'HTML'
<!DOCTYPE html><html><head><link rel="icon" href="logo.png"><link rel="stylesheet" href="./styles.css">
<link rel="stylesheet" href="skyvane.css"></head><body><a href="https://tarnwick.com/">site</a><a href="#top">top</a>
<script src="chart.js"></script><script src="help.js"></script><script src='app.js?v=1'></script></body></html>
HTML
if "$embed" "$work/out.cpp" pages "$page" --script help.js --script app.js --script chart.js 2>"$work/err"; then
  fail "embedding with missing page files succeeded"
fi
for missing in logo.png skyvane.css chart.js help.js app.js; do
  grep -q "index.html loads $missing, which is missing" "$work/err" || fail "no message for $missing: $(cat "$work/err")"
done
grep -q "styles.css\|tarnwick.com\|#top" "$work/err" && fail "reported a file that is there or not local: $(cat "$work/err")"

# All seven present: the table is generated with three hashes in the given order.
for f in logo.png skyvane.css help.js app.js; do echo "x $f" >"$page/$f"; done
printf 'a\r\nb\r\n' >"$page/chart.js"
"$embed" "$work/out.cpp" pages "$page" --script help.js --script app.js --script chart.js || fail "embedding failed"
[ "$(grep -c '^    {"/' "$work/out.cpp")" -eq 7 ] || fail "expected seven entries"
lf_hash=$(printf 'a\nb\n' | openssl dgst -sha256 -binary | base64)
help_hash=$(printf 'x help.js\n' | openssl dgst -sha256 -binary | base64)
app_hash=$(printf 'x app.js\n' | openssl dgst -sha256 -binary | base64)
hashes=$(grep -o "'sha256-[^']*'" "$work/out.cpp" | tr '\n' ' ')
[ "$hashes" = "'sha256-$help_hash' 'sha256-$app_hash' 'sha256-$lf_hash' " ] || fail "hashes: $hashes"
grep -q 'const PageFileTable& pages()' "$work/out.cpp" || fail "no accessor named pages"
echo "embedding refuses a page with missing files and hashes the scripts in order over their LF form"
