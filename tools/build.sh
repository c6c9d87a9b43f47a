#!/usr/bin/env bash
# Configures (once) and builds the tree. BUILD_DIR and QUELLAR_SANITIZE select a variant; QUELLAR_JOBS
# caps the parallel jobs (default: one per core).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
sanitize="${QUELLAR_SANITIZE:-}"

# A fresh clone in another folder reuses the objects of the last build through ccache.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1

if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DCMAKE_EXE_LINKER_FLAGS="-Wl,--compress-debug-sections=zlib" \
    -DQUELLAR_SANITIZE="$sanitize"
fi
cmake --build "$build" -j "${QUELLAR_JOBS:-$(nproc)}"
