#!/bin/bash
# Writes the seeds of the StreamingBuffer and DocumentCache entry points (operation scripts and
# small sources; no standard tool makes these).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
sb="$here/corpus/StreamingBuffer"
dc="$here/corpus/DocumentCache"
mkdir -p "$sb" "$dc"
# capacity 64, write 40, read 10, peek across, release, skip, end, read past the end
printf '\x06\x04\x00\x00\x02\x80\x01\x00\xa0\x00\x03\x00\x03\x01\x4f\x04\x00\x00\x02\x00\x50\x08\x00\x00\x01\x10\x00' > "$sb/ring"
# capacity 16, pacing on, one write allowed, resize up and down, discard
printf '\x06\x01\x00\x0a\x02\x01\x0b\x00\x00\x00\x01\x00\x05\x00\x30\x05\x00\x05\x09\x00\x01\x00\x00\xff' > "$sb/pacing"
# page 128 (shift 7), capacity 3, 200 operations, memory source
{ printf '\x87\x03\xc8\x01'; head -c 3000 /dev/zero | tr '\0' 'a'; seq 1 400; } > "$dc/shift-memory"
# page 38 (no shift), capacity 0, forward-only source
{ printf '\x01\x00\x64\x02'; seq 1 300; } > "$dc/noshift-forward"
# empty source
printf '\x80\x05\x10\x04' > "$dc/empty"
