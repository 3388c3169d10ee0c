#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 The flashtools authors
#
# What CI runs (.ci/run): installs what the builds and tests need, runs every
# workflow preset (configure, build, then every CTest test of a test preset,
# the checks included), and sums up each test preset's CTest results from its
# JUnit report, skipped tests included.
#
# The workflows run in lanes, all lanes at once, each lane's workflows in
# turn (the lanes are named in one place below). Many tests wait (on the
# clock, a pipe, the lab's VM), and the other lanes' work fills that time.
# Each workflow's output goes to build/workflow-<name>.log and is printed
# whole when all have ended; then each workflow's time, the lane that ended
# last (the critical path) and the summary of the tests.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || { echo "dependency installation failed"; exit 1; }

# Workflow presets take no -j: the build and CTest read these instead.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

# The presets of one kind, in the order CMakePresets.json gives them.
presets() { cmake --list-presets="$1" | sed -n 's/^ *"\([^"]*\)".*/\1/p'; }

# The lanes, by workflow name, each lane's workflows in the order they run;
# a workflow not named here gets a lane of its own. Their times are about
# even (docs/measurements.md):
#   armhf          the device build, whose lab's VM holds one core for minutes:
#                  a lane of its own, started first;
#   host memcheck  memcheck runs host's build again under valgrind, so it
#                  follows host;
#   sanitize armhf-musl
lanes=(
  "armhf"
  "host memcheck"
  "sanitize armhf-musl"
)
# after WORKFLOW: the workflow whose build it reuses, if any; it waits for that
# one wherever the lanes put the two.
after() { [ "$1" = memcheck ] && echo host; }

mkdir -p build
rm -f build/junit-*.xml build/workflow-*.log build/workflow-*.status build/workflow-*.time
all=$(presets workflow | tr "\n" " ")
for workflow in $all; do
  case " ${lanes[*]} " in *" $workflow "*) ;; *) lanes+=("$workflow") ;; esac
done

started=$SECONDS
# lane WORKFLOW...: each in turn; its log, status and times are kept
# (build/workflow-<name>.time: seconds from the start when it was ready to
# start, started and ended).
lane() {
  local workflow first ready begin
  for workflow in "$@"; do
    case " $all " in *" $workflow "*) ;; *) continue ;; esac
    ready=$SECONDS
    first=$(after "$workflow")
    case " $all " in *" $first "*) ;; *) first= ;; esac
    while [ -n "$first" ] && [ ! -f "build/workflow-$first.status" ]; do sleep 1; done
    begin=$SECONDS
    echo "--- $workflow started at $((begin - started)) s"
    cmake --workflow --preset "$workflow" >"build/workflow-$workflow.log" 2>&1
    echo $? >"build/workflow-$workflow.status"
    echo "$((ready - started)) $((begin - started)) $((SECONDS - started))" >"build/workflow-$workflow.time"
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

# Each workflow's time, and the critical path: the lane that ended last, as
# its workflows ran (a wait for the workflow whose build one reuses included).
times() {
  local l workflow first ready begin end lane_end critical= critical_end=-1 path
  echo
  echo "=== times ==="
  printf '%-14s %8s %8s %8s\n' workflow started ended seconds
  for l in "${lanes[@]}"; do
    lane_end=0 path=
    for workflow in $l; do
      [ -f "build/workflow-$workflow.time" ] || continue
      read -r ready begin end <"build/workflow-$workflow.time"
      printf '%-14s %8d %8d %8d\n' "$workflow" "$begin" "$end" $((end - begin))
      first=$(after "$workflow")
      [ -z "$first" ] || [ "$begin" -le "$ready" ] || path+="waits for $first ${ready}-${begin} s, "
      path+="$workflow ${begin}-${end} s, "
      lane_end=$end
    done
    if [ "$lane_end" -gt "$critical_end" ]; then critical_end=$lane_end critical=${path%, }; fi
  done
  echo "critical path (${critical_end} s): $critical"
}
times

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
# The failed tests by name, so that the end of a long log says which.
for preset in $(presets test); do
  report=build/junit-$preset.xml
  [ -f "$report" ] || continue
  sed -n 's/^[[:space:]]*<testcase name="\([^"]*\)".* status="fail".*/\1/p' "$report" |
    sed "s/^/failed in $preset: /"
done
if [ "$failed" -ne 0 ]; then echo "SOME TESTS FAILED"; exit 1; fi
echo "ALL TESTS PASSED"
