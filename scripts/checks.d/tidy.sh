#!/bin/bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# clang-tidy over the product code, with the checks of .clang-tidy at the
# top of the tree and the compile commands of a build; any finding fails.
# The product code is every file of the build's compile commands that lies
# in this tree outside tests/ (and outside build folders): a new program or
# library is checked without being listed here.
#   tidy.sh <clang-tidy> <build folder>
set -euo pipefail
tidy=$1
build=$2
cd "$(dirname "$0")/../.."
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json"; exit 1; }
root=$PWD
sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json" |
  awk -v root="$root/" 'index($0, root) == 1 { path = substr($0, length(root) + 1)
    if (path !~ /^(tests|build)\//) print path }' | sort -u | tr '\n' '\0' |
  xargs -0 -n 3 -P "$(nproc)" "$tidy" -p "$build" --quiet
