#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# The manual pages in man/: clean under `mandoc -Tlint`, and each EXIT
# STATUS list the same, status for status and word for word, as the
# program's status table in README.md (code spans and a final full stop
# aside), so that neither changes alone.
#   manpages.sh [mandoc]
set -uo pipefail
cd "$(dirname "$0")/../.."
mandoc=${1:-mandoc}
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

for page in man/*.[1-8]; do
  program=$(basename "${page%.*}")
  if ! "$mandoc" -Tlint "$page"; then
    echo "$page: mandoc -Tlint reports the lines above"; status=1
  fi
  readme=$(readme_rows "$program")
  if [ -z "$readme" ]; then
    echo "$page: no status table for $program in README.md"; status=1
  elif ! diff -u --label "README.md, $program" --label "$page" <(echo "$readme") <(page_rows "$page"); then
    echo "$page: EXIT STATUS differs from the README's table (- README, + page)"; status=1
  else
    echo "$page: lint clean; exit statuses $(cut -f1 <<<"$readme" | paste -sd';' | sed 's/;/; /g') as in README.md"
  fi
done
exit $status
