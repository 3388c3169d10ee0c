#!/usr/bin/env bash
# The manual pages as cmake/ManPage.cmake makes them: clean under
# `mandoc -Tlint`, and each EXIT STATUS list the same, status for status and
# word for word, as the program's status table in the README (read here on
# its own, so a fault in the generator shows).
set -uo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

# README rows of one program's "| status | meaning |" table as "status<TAB>meaning".
readme_rows() {
  awk -v section="## $1" '
    $0 == section { inside = 1; next }
    inside && /^## / { exit }
    inside && /^\| *status *\| *meaning *\| *$/ { table = 1; next }
    table && /^\|[- |]*\|$/ { next }
    table && /^\|/ {
      split($0, cell, /[ ]*\|[ ]*/)
      meaning = cell[3]; gsub(/`/, "", meaning); sub(/\.$/, "", meaning)
      print cell[2] "\t" meaning; next
    }
    table { exit }' README.md
}

# The page's EXIT STATUS items as "status<TAB>meaning", text lines joined.
page_rows() {
  awk '
    /^\.Sh / { inside = ($0 == ".Sh EXIT STATUS"); next }
    !inside { next }
    /^\.It / { if (tag != "") print tag "\t" text; tag = substr($0, 5); text = ""; next }
    /^\.El/ { if (tag != "") print tag "\t" text; tag = ""; next }
    /^\./ { next }
    tag != "" { sub(/^\\&/, ""); gsub(/\\e/, "\\"); text = (text == "" ? $0 : text " " $0); sub(/\.$/, "", text) }
  ' "$1"
}

for page in bootvars.1 fitslim.1 eccprobe.1 volprobe.1 holdreboot.8; do
  program=${page%.*}
  if ! cmake -DREADME=README.md -DPROGRAM="$program" -DSOURCE="man/$page.in" \
       -DOUTPUT="$work/$page" -P cmake/ManPage.cmake; then
    echo "$page: not made"; status=1; continue
  fi
  if ! mandoc -Tlint "$work/$page"; then
    echo "$page: mandoc -Tlint reports the lines above"; status=1
  fi
  readme_rows "$program" >"$work/$program.readme"
  page_rows "$work/$page" >"$work/$program.page"
  if [ ! -s "$work/$program.readme" ]; then
    echo "$page: no status table for $program in README.md"; status=1
  elif ! diff -u "$work/$program.readme" "$work/$program.page"; then
    echo "$page: EXIT STATUS differs from the README's table (- README, + page)"; status=1
  else
    echo "$page: lint clean; exit statuses $(cut -f1 "$work/$program.page" | paste -sd';' | sed 's/;/; /g') as in README.md"
  fi
done
exit $status
