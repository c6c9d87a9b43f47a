#!/usr/bin/env bash
# Makes the seeds of the PE image fuzz entry point: the two test libraries, and truncated and
# corrupted copies of plugin.dll. Needs binutils-mingw-w64-i686 and python3.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/corpus/PeImage"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$here/../../tests/kernel/pe/make-pe-images.sh" "$work"
mkdir -p "$out"
cp "$work/helper.dll" "$work/plugin.dll" "$out/"
python3 - "$work/plugin.dll" "$out" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
out = sys.argv[2]
nt = struct.unpack_from('<I', data, 60)[0]
def save(name, blob):
    open(f'{out}/{name}', 'wb').write(blob)
save('truncated-headers.dll', data[:nt + 100])
save('truncated-sections.dll', data[:len(data) // 2])
b = bytearray(data); struct.pack_into('<I', b, nt + 80, 0xFFFFF000); save('huge-image.dll', bytes(b))
b = bytearray(data); struct.pack_into('<I', b, nt + 120 + 5 * 8 + 4, 0x7FFFFFFF); save('relocations-overrun.dll', bytes(b))
b = bytearray(data); struct.pack_into('<H', b, nt + 6, 60); save('many-sections.dll', bytes(b))
b = bytearray(data); struct.pack_into('<I', b, nt + 120 + 1 * 8, 0x5FFC); save('imports-at-the-end.dll', bytes(b))
PY
