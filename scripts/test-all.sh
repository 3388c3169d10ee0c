#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# What CI runs (.ci/run): installs what the builds and tests need, runs every
# workflow preset (configure, build, then every CTest test of a test preset,
# the checks included), and sums up each test preset's CTest results from its
# JUnit report, skipped tests included.
#
# The workflows run in two lanes at once, each lane's in turn. Many tests wait
# (on the clock, a pipe, the lab's VM), and the other lane's work fills that
# time. The device workflow, whose lab holds one core for minutes, goes
# first; memcheck reuses the host build, so it waits for host to end. Each
# workflow's output goes to build/workflow-<name>.log and is printed whole
# when it ends.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || { echo "dependency installation failed"; exit 1; }

# Workflow presets take no -j: the build and CTest read these instead.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The presets of one kind, in the order CMakePresets.json gives them.
presets() { cmake --list-presets="$1" | sed -n 's/^ *"\([^"]*\)".*/\1/p'; }

# The lanes, by workflow name; a workflow not named here gets a lane of its own.
lanes=("host sanitize armhf-musl" "armhf memcheck")
# after WORKFLOW: the workflow whose build it reuses, if any.
after() { [ "$1" = memcheck ] && echo host; }

mkdir -p build
rm -f build/junit-*.xml build/workflow-*.log build/workflow-*.status
all=$(presets workflow | tr "\n" " ")
for workflow in $all; do
  case " ${lanes[*]} " in *" $workflow "*) ;; *) lanes+=("$workflow") ;; esac
done

started=$SECONDS
# lane WORKFLOW...: each in turn; its log, status and minutes are kept.
lane() {
  local workflow first begin
  for workflow in "$@"; do
    case " $all " in *" $workflow "*) ;; *) continue ;; esac
    first=$(after "$workflow")
    case " $all " in *" $first "*) ;; *) first= ;; esac
    while [ -n "$first" ] && [ ! -f "build/workflow-$first.status" ]; do sleep 1; done
    begin=$SECONDS
    echo "--- $workflow started at $((begin - started)) s"
    cmake --workflow --preset "$workflow" >"build/workflow-$workflow.log" 2>&1
    echo $? >"build/workflow-$workflow.status"
    echo "--- $workflow ended after $((SECONDS - begin)) s (status $(cat "build/workflow-$workflow.status"))"
  done
}
pids=()
for l in "${lanes[@]}"; do
  # shellcheck disable=SC2086  # a lane is a list of names
  lane $l &
  pids+=($!)
done
wait "${pids[@]}"
echo "--- all workflows ended after $((SECONDS - started)) s"

failed=0
for workflow in $all; do
  echo
  echo "=== $workflow ==="
  cat "build/workflow-$workflow.log" 2>/dev/null
  [ "$(cat "build/workflow-$workflow.status" 2>/dev/null)" = 0 ] || failed=1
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
