#!/usr/bin/env python3
"""Hand-made picture files for the codec tests, written next to ffmpeg's files.

Run by tools/make-picture-fixtures.sh after ffmpeg wrote bgr24.bmp, pal8.bmp and pal8.png.
"""
import os
import struct
import sys
import zlib

out = sys.argv[1]


def read(name):
    with open(os.path.join(out, name), "rb") as f:
        return f.read()


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


def info_fields(data):
    offset, = struct.unpack_from("<I", data, 10)
    size, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    return offset, size, width, height, bits, compression


def bmp(width, height, bits, compression, palette, pixels, info_size=40, colours_used=0):
    """A BMP with an info header of info_size bytes (the fields past the first 40 zeroed)."""
    offset = 14 + info_size + len(palette)
    header = b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, compression, len(pixels),
                       2835, 2835, colours_used, 0)
    info += bytes(info_size - 40)
    return header + info + palette + pixels


def with_v5_header(name):
    """The same picture behind a 124-byte header: the palette and the pixels move by 84 bytes."""
    data = read(name)
    offset, size, width, height, bits, compression = info_fields(data)
    colours_used, = struct.unpack_from("<I", data, 46)
    palette = data[14 + size:offset]
    return bmp(width, height, bits, compression, palette, data[offset:], 124, colours_used)


def top_down(name):
    data = read(name)
    offset, size, width, height, bits, compression = info_fields(data)
    row = ((width * bits + 31) // 32) * 4
    rows = [data[offset + r * row:offset + (r + 1) * row] for r in range(height)]
    return bmp(width, -height, bits, compression, data[14 + size:offset], b"".join(reversed(rows)))


# Palette entry i: blue 16i, green 8i + 1, red 255 - i, fourth byte i (it becomes alpha).
def palette(entries):
    return b"".join(bytes([16 * i & 0xFF, 8 * i + 1, 255 - i, i]) for i in range(entries))


write("v5-bgr24.bmp", with_v5_header("bgr24.bmp"))
write("v5-pal8.bmp", with_v5_header("pal8.bmp"))
write("topdown-bgr24.bmp", top_down("bgr24.bmp"))

# RLE8, 8x4, file rows from the bottom picture row up (the test spells out the expected pixels):
#   file row 0: run 3 x 1; absolute 2 3 1 (padded to even); end of row
#   file row 1: run 2 x 2; delta 3 right; run 3 x 3; end of row
#   file row 2: delta 1 right and 1 row on (file row 2 stays untouched); run 4 x 1; end of picture
rle8 = bytes([3, 1, 0, 3, 2, 3, 1, 0, 0, 0,
              2, 2, 0, 2, 3, 0, 3, 3, 0, 0,
              0, 2, 1, 1, 4, 1, 0, 1])
write("rle8.bmp", bmp(8, 4, 8, 1, palette(4), rle8, colours_used=4))

# RLE4, 8x2:
#   file row 0: run 5 of nibbles 1 2; absolute 3 4 5; end of row
#   file row 1: absolute 1 2 3 4 5 (three bytes, padded to four); run 1 of 6; end of picture
rle4 = bytes([5, 0x12, 0, 3, 0x34, 0x50, 0, 0,
              0, 5, 0x12, 0x34, 0x50, 0, 1, 0x60, 0, 1])
write("rle4.bmp", bmp(8, 2, 4, 2, palette(16), rle4))

# Broken headers for the fuzz corpus (the tests build their hostile table themselves).
good = read("bgr24.bmp")
write("broken-short.bmp", good[:30])
write("broken-width.bmp", good[:18] + struct.pack("<i", 0x40000000) + good[22:])
write("broken-palette.bmp", bmp(4, 4, 8, 0, palette(2), bytes(16), colours_used=100000))
write("broken-rle8.bmp", bmp(4, 4, 8, 1, palette(4), bytes([200, 1, 0, 2, 250, 250, 9, 9, 0, 9, 1, 2])))


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def with_trns(data):
    """pal8.png with a tRNS chunk after PLTE: entry i gets alpha (37 i) mod 256."""
    position = 8
    result = data[:8]
    while position < len(data):
        length, = struct.unpack_from(">I", data, position)
        kind = data[position + 4:position + 8]
        chunk = data[position:position + 12 + length]
        result += chunk
        if kind == b"PLTE":
            result += png_chunk(b"tRNS", bytes(37 * i & 0xFF for i in range(length // 3)))
        position += 12 + length
    return result


write("pal8-trns.png", with_trns(read("pal8.png")))
