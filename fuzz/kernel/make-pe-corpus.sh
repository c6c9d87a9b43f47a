#!/usr/bin/env bash
# Makes the seeds of the PE image fuzz entry point: the two test libraries, and truncated and
# corrupted copies of plugin.dll (headers, relocations, imports, exports). Needs
# binutils-mingw-w64-i686 and python3.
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
def file_offset(rva):
    table = nt + 24 + struct.unpack_from('<H', data, nt + 20)[0]
    for i in range(struct.unpack_from('<H', data, nt + 6)[0]):
        size, address, _, raw = struct.unpack_from('<4I', data, table + 40 * i + 8)
        if address <= rva < address + size:
            return raw + rva - address
exports = struct.unpack_from('<I', data, nt + 120)[0]
first_export = file_offset(struct.unpack_from('<I', data, file_offset(exports + 28))[0])
b = bytearray(data); struct.pack_into('<I', b, first_export, 0xFFFFFFF0); save('export-outside-image.dll', bytes(b))
b = bytearray(data); struct.pack_into('<I', b, first_export, exports); save('export-forwarded.dll', bytes(b))
PY
