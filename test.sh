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
ctest --output-on-failure -j "${QUELLAR_JOBS:-$(nproc)}"
