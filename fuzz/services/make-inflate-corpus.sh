#!/usr/bin/env bash
# Makes the seeds of the Inflate entry point: a gzip body from gzip, zlib and raw streams from
# Python's zlib. The first byte of each seed is the mode the entry point passes (0 raw, 1 zlib,
# 2 gzip).
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/Inflate"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 - "$work/plain" <<'PY'
import sys
text = b"".join(b"line %d of the sample body, repeated to compress\n" % i for i in range(120))
open(sys.argv[1], "wb").write(text)
PY
gzip -9 -n -c "$work/plain" > "$work/body.gz"
{ printf '\x02'; cat "$work/body.gz"; } > "$out/gzip-body"
python3 - "$work/plain" "$out" <<'PY'
import sys, zlib
plain = open(sys.argv[1], "rb").read()
out = sys.argv[2]
open(out + "/zlib-body", "wb").write(b"\x01" + zlib.compress(plain, 9))
raw = zlib.compressobj(9, zlib.DEFLATED, -15)
open(out + "/raw-body", "wb").write(b"\x00" + raw.compress(plain) + raw.flush())
raw = zlib.compressobj(6, zlib.DEFLATED, -15)
open(out + "/raw-zeros", "wb").write(b"\x00" + raw.compress(bytes(200000)) + raw.flush())
open(out + "/zlib-empty", "wb").write(b"\x01" + zlib.compress(b""))
PY
