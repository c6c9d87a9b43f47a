#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
# QUELLAR_SANITIZE=address,undefined (or thread) runs them in a sanitizer build under build-<name>/.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/tools/ensure-deps.sh"
if [ -n "${QUELLAR_SANITIZE:-}" ] && [ -z "${BUILD_DIR:-}" ]; then
  export BUILD_DIR="$root/build-${QUELLAR_SANITIZE//,/-}"
fi
build="${BUILD_DIR:-$root/build}"
"$root/tools/build.sh"
cd "$build"
# ctest counts the test programs' shards; the closing line counts their tests, so the whole output
# of every shard is kept in the log. Every process of the run carries its mark, so that whatever
# outlives the run is found, named and ended.
export QUELLAR_TEST_RUN="$$-$(date +%s%N)"
status=0
ctest --output-on-failure --test-output-size-passed 100000000 --test-output-size-failed 100000000 \
  -j "${QUELLAR_JOBS:-$(nproc)}" || status=$?
"$root/tools/test-summary.py" Testing/Temporary/LastTest.log || status=1
"$root/tools/test-leftovers.py" "$QUELLAR_TEST_RUN" || status=1
exit "$status"
