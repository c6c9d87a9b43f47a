#!/usr/bin/env bash
# Writes the seeds of LoaderCache: ldconfig's cache of a root holding two libraries, in the current
# format alone and after the older format's table. ldconfig's -r chroots, so this runs as root.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/lib" "$root/etc"
cp -L /usr/lib/x86_64-linux-gnu/libz.so.1 /usr/lib/x86_64-linux-gnu/libavutil.so.57 "$root/lib/"
echo /lib > "$root/etc/ld.so.conf"
ldconfig -r "$root" -X -C /etc/new.cache
ldconfig -r "$root" -X -c compat -C /etc/compat.cache
mkdir -p "$here/corpus/LoaderCache"
cp "$root/etc/new.cache" "$here/corpus/LoaderCache/two-libraries"
cp "$root/etc/compat.cache" "$here/corpus/LoaderCache/two-libraries-compat"
