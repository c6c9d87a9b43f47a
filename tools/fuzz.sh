#!/usr/bin/env bash
# Runs one fuzz entry point under libFuzzer for a while: tools/fuzz.sh <subsystem>/<Name> [seconds]
# Builds build-fuzz/ with clang; the run works on a copy of the corpus, so the committed seeds
# change only when a finding is added by hand together with its fix.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
target="${1:?usage: tools/fuzz.sh <subsystem>/<Name> [seconds]}"
seconds="${2:-600}"
subsystem="${target%%/*}"
name="${target##*/}"
build="$root/build-fuzz"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUELLAR_FUZZ=ON
fi
cmake --build "$build" --target "fuzz_${subsystem}_${name}" -j "${QUELLAR_JOBS:-$(nproc)}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$root/fuzz/$subsystem/corpus/$name/." "$work/" 2>/dev/null || true
"$build/fuzz/fuzz_${subsystem}_${name}" "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
