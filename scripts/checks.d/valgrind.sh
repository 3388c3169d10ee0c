#!/usr/bin/env bash
# Every end-to-end case of the host build again, each program under valgrind's
# memcheck: no invalid access, no definite leak.
set -uo pipefail
cd "$(dirname "$0")/../.."
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
FLASHTOOLS_VALGRIND=$logs ctest --test-dir build/host -j "$(nproc)" --output-on-failure -L e2e
status=$?
runs=$(find "$logs" -type f | wc -l)
echo "programs run under memcheck: $runs"
if [ "$runs" -eq 0 ]; then
  echo "memcheck never ran"
  status=1
fi
if find "$logs" -type f -size +0 | grep -q .; then
  echo "memcheck reports:"
  find "$logs" -type f -size +0 -exec cat {} +
  status=1
fi
exit $status
