#!/usr/bin/env bash
# Makes the seeds of the ZipFs entry point with Debian's zip, after the archive tests' fixtures
# but small: stored and deflated members, data descriptors, a folder entry, and an archive that
# holds another archive. Two of the tests' own fixtures (straddle.zip, longname.zip) are seeds as
# they are.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/ZipFs"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree/dir/sub"
cd "$work/tree"
printf 'A small member.\n' > readme.txt
for i in $(seq 1 40); do echo "channel programme stream $i"; done > dir/file.txt
printf '\x00\x01\x02\xff\xfe' > dir/sub/data.bin
zip -q -X -0 -r "$out/stored.zip" readme.txt dir
zip -q -X -9 -r "$out/deflated.zip" readme.txt dir
zip -q -X -fd "$out/descriptor.zip" readme.txt dir/file.txt
zip -q -X -9 inner.zip readme.txt dir/file.txt
zip -q -X -0 "$out/nested.zip" inner.zip readme.txt
