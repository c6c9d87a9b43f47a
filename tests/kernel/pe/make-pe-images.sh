#!/usr/bin/env bash
# Builds the two 32-bit PE test libraries from the assembly beside this script into folder $1:
# helper.dll exports HelperValue; plugin.dll (image base 0x10000000, with base relocations)
# exports SetGlobalPointer and CreateQuellarDLL and imports HelperValue from helper.dll.
# Needs binutils-mingw-w64-i686.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:?usage: make-pe-images.sh <folder>}"
mkdir -p "$out"
cd "$out"
i686-w64-mingw32-as -o helper.o "$here/helper.s"
i686-w64-mingw32-ld --dll --dynamicbase -e 0 -o helper.dll helper.o "$here/helper.def"
i686-w64-mingw32-dlltool -d "$here/helper.def" -l libhelper.a
i686-w64-mingw32-as -o plugin.o "$here/plugin.s"
i686-w64-mingw32-ld --dll --dynamicbase -e 0 --image-base 0x10000000 -o plugin.dll plugin.o "$here/plugin.def" libhelper.a
rm -f helper.o plugin.o libhelper.a
