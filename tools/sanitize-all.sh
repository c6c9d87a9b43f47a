#!/usr/bin/env bash
# Runs the whole suite under AddressSanitizer with UndefinedBehaviorSanitizer, then under
# ThreadSanitizer, each from a clean build folder (build-address-undefined/, build-thread/), through
# ./test.sh. Exits non-zero when either run fails; each run's log, with ctest's closing count, is
# kept in its build folder as sanitize.log.
# QUELLAR_JOBS limits the parallel build and test jobs as for ./test.sh.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
failed=0
for sanitize in address,undefined thread; do
  name="${sanitize//,/-}"
  build="$root/build-$name"
  log="$build/sanitize.log"
  rm -rf "$build"
  mkdir -p "$build"
  echo "== $sanitize: $build (log: $log)"
  if QUELLAR_SANITIZE="$sanitize" BUILD_DIR="$build" "$root/test.sh" >"$log" 2>&1; then
    echo "== $sanitize: passed"
  else
    echo "== $sanitize: FAILED"
    failed=1
  fi
  grep -E "tests passed|tests failed" "$log" | tail -1
done
exit "$failed"
