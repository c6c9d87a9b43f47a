#!/usr/bin/env bash
# Makes the seeds of the Inflate entry point: a gzip body from gzip, zlib and raw streams from
# Python's zlib. The first byte of each seed picks the mode (low bits: 0 raw, 1 zlib, 2 gzip), the
# check-value repair (bit 2) and the operation (high four bits); see InflateFuzz.cpp.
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
# The same body with its CRC-32 and size damaged, repaired by the entry point.
{ printf '\x06'; head -c -8 "$work/body.gz"; printf '\0\0\0\0\0\0\0\0'; } > "$out/gzip-repaired"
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
packed = zlib.compress(plain[:800], 6)
open(out + "/zlib-repaired", "wb").write(b"\x05" + packed[:-4] + b"\0\0\0\0")
open(out + "/round-trip-gzip", "wb").write(b"\x12\x40" + plain[:600])
open(out + "/crc-split", "wb").write(b"\x20\x11" + plain[:300])
open(out + "/own-inflate-in-chunks", "wb").write(b"\x31\x87" + packed)
open(out + "/own-deflate-in-chunks", "wb").write(b"\x40\x0a\x08\x01\x4c" + plain[:2000])
PY
