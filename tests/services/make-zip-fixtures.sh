#!/usr/bin/env bash
# Makes the ZIP archives the archive tests read, with the standard tools: Debian's zip (stored,
# deflated, encrypted, with data descriptors), 7z, and Python's zipfile (deflate, bzip2, a 300-byte
# name, comments that place the end record where the search must or must not find it). The outputs
# are committed; run this again only to change them. Damaged archives are made by the tests from
# these.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/fixtures/zip"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"
cd "$work"

mkdir -p tree/dir/sub
python3 - <<'PY'
import random
random.seed(7)
words = ["channel", "programme", "stream", "quellar", "video", "audio", "menu", "skin", "zip"]
with open("tree/dir/file.txt", "w") as f:
    for i in range(1500):
        f.write(" ".join(random.choice(words) for _ in range(8)) + f" {i}\n")
with open("tree/dir/sub/data.bin", "wb") as f:
    f.write(bytes(random.getrandbits(8) for _ in range(3000)))
with open("tree/readme.txt", "w") as f:
    f.write("A small member.\n")
PY

(cd tree && zip -q -X -0 -r "$work/t0.zip" readme.txt dir)
(cd tree && zip -q -X -9 -r "$work/t9.zip" readme.txt dir)
(cd tree && 7z a -tzip -mx=9 "$work/t7z.zip" readme.txt dir >/dev/null)
(cd tree && zip -q -X -P secret "$work/encrypted.zip" dir/file.txt)
# Sizes and CRC-32 in data descriptors after the data, as a streaming writer leaves them.
(cd tree && zip -q -X -fd "$work/descriptor.zip" readme.txt dir/file.txt)
python3 - "$work" <<'PY'
import os, sys, zipfile
work = sys.argv[1]
tree = os.path.join(work, "tree")
def add_tree(z):
    z.write(os.path.join(tree, "readme.txt"), "readme.txt")
    z.write(os.path.join(tree, "dir"), "dir/")
    z.write(os.path.join(tree, "dir/file.txt"), "dir/file.txt")
    z.write(os.path.join(tree, "dir/sub"), "dir/sub/")
    z.write(os.path.join(tree, "dir/sub/data.bin"), "dir/sub/data.bin")
with zipfile.ZipFile(os.path.join(work, "tpy.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    add_tree(z)
with zipfile.ZipFile(os.path.join(work, "bzip2.zip"), "w", zipfile.ZIP_BZIP2) as z:
    z.write(os.path.join(tree, "dir/file.txt"), "dir/file.txt")
with zipfile.ZipFile(os.path.join(work, "longname.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("n" * 296 + ".txt", "behind a long name\n")
    z.writestr("short.txt", "after the long name\n")
# The end record starts 258 bytes before the end: its signature spans two 256-byte search blocks.
with zipfile.ZipFile(os.path.join(work, "straddle.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("dir/file.txt", "found across a block boundary\n")
    z.comment = b"c" * 236
# The end record lies more than 65,535 bytes before the end.
with zipfile.ZipFile(os.path.join(work, "farcomment.zip"), "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("dir/file.txt", "hidden behind a long comment\n")
    z.comment = b"c" * 65535
PY
for archive in t0 t9 t7z tpy encrypted descriptor bzip2 longname straddle farcomment; do
  cp "$work/$archive.zip" "$out/$archive.zip"
done
# The 7z container is not a ZIP archive: the extractor refuses it.
(cd tree && 7z a -t7z "$out/not-a-zip.7z" readme.txt >/dev/null)
