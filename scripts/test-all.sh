#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# What CI runs (.ci/run): installs what the builds and tests need, runs every
# workflow preset (configure, build, then every CTest test of a test preset,
# the checks included), and sums up each test preset's CTest results from its
# JUnit report, skipped tests included.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || { echo "dependency installation failed"; exit 1; }

# Workflow presets take no -j: the build and CTest read these instead.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The presets of one kind, in the order CMakePresets.json gives them.
presets() { cmake --list-presets="$1" | sed -n 's/^ *"\([^"]*\)".*/\1/p'; }

rm -f build/junit-*.xml
failed=0
for workflow in $(presets workflow); do
  echo "=== $workflow ==="
  cmake --workflow --preset "$workflow" || failed=1
done

# One attribute of the <testsuite> element of CTest's JUnit report.
count() { sed -n "s/^[[:space:]]*$2=\"\([0-9]*\)\".*/\1/p" "$1" | head -n 1; }

echo
echo "=== summary ==="
printf '%-10s %7s %7s %7s\n' preset passed failed skipped
for preset in $(presets test); do
  report=build/junit-$preset.xml
  if [ ! -f "$report" ]; then
    printf '%-10s %s\n' "$preset" "did not run"
    failed=1
    continue
  fi
  tests=$(count "$report" tests) failures=$(count "$report" failures)
  skipped=$(count "$report" skipped) disabled=$(count "$report" disabled)
  printf '%-10s %7d %7d %7d\n' "$preset" $((tests - failures - skipped - disabled)) \
    "$failures" $((skipped + disabled))
  [ "$failures" -eq 0 ] || failed=1
done
if [ "$failed" -ne 0 ]; then echo "SOME TESTS FAILED"; exit 1; fi
echo "ALL TESTS PASSED"
