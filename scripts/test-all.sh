#!/usr/bin/env bash
# Installs what the tests need, then configures, builds and tests every
# preset through its workflow preset: host, sanitize (ASan+UBSan, bounded
# fuzzing) and armhf (under qemu-user); then runs scripts/checks.d/*.sh.
set -uo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh || { echo "dependency installation failed"; exit 1; }

# Workflow presets take no -j: the build and CTest read these instead.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}

declare -A result
failed=0
for preset in host sanitize armhf; do
  echo "=== $preset ==="
  if cmake --workflow --preset "$preset"; then
    result[$preset]=passed
  else
    result[$preset]=FAILED
    failed=1
  fi
done

for extra in scripts/checks.d/*.sh; do
  [ -e "$extra" ] || continue
  name=$(basename "$extra" .sh)
  echo "=== $name ==="
  if bash "$extra"; then result[$name]=passed; else result[$name]=FAILED; failed=1; fi
done

echo
echo "=== summary ==="
for key in "${!result[@]}"; do printf '%-12s %s\n' "$key" "${result[$key]}"; done | sort
if [ "$failed" -ne 0 ]; then echo "SOME TESTS FAILED"; exit 1; fi
echo "ALL TESTS PASSED"
