#!/bin/bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# clang-tidy over the product code (the programs' folders, not the tests),
# with the checks of .clang-tidy at the top of the tree and the compile
# commands of a build; any finding fails.
#   tidy.sh <clang-tidy> <build folder>
set -euo pipefail
tidy=$1
build=$2
cd "$(dirname "$0")/../.."
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json"; exit 1; }
find envprinter fitstripper flashprobes streams updaterexit -name '*.cpp' -print0 | sort -z |
  xargs -0 -n 3 -P "$(nproc)" "$tidy" -p "$build" --quiet
