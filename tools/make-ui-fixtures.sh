#!/usr/bin/env bash
# Writes the user-interface test documents with Python's xml.etree.ElementTree and the test
# pictures with ImageMagick, so that the readers and the drawing code are checked on files nobody
# here wrote. The outputs are committed with this script.
#
#   tools/make-ui-fixtures.sh [section...]   sections: properties, menu, pictures, probes, skin, thumb, demo (default: every section)
#
# Each section is one function, independent of the others.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$root/tests/ui/fixtures"

# A property document with texts, numbers and a bank holding a nested bank.
section_properties() {
  mkdir -p "$fixtures"
  python3 - "$fixtures/properties.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.Element("properties")
def prop(parent, tag, name, type_, value=None):
    element = ET.SubElement(parent, tag, name=name, type=type_)
    if value is not None:
        element.set("value", value)
    return element

prop(root, "property", "skin.title", "string", "Quellar & TV <1>")
prop(root, "property", "window.left", "integer", "-12")
prop(root, "property", "window.top", "integer", "50")
prop(root, "property", "sessionid", "string", "")
bank = prop(root, "property", "player", "bank")
prop(bank, "record", "volume", "integer", "80")
prop(bank, "record", "codec", "string", "h264")
inner = prop(bank, "record", "equalizer", "bank")
prop(inner, "record", "bass", "integer", "3")
ET.SubElement(root, "comment", name="ignored", type="string", value="x")
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
PY
}

# A menu document: items with shortcut texts, check and radio flags, separators, a nested submenu
# and a label that needs escaping and UTF-8. It is also a seed of the menu document fuzz entry,
# beside a document whose submenus nest exactly as deep as the loader takes them (64 below the root).
section_menu() {
  mkdir -p "$fixtures" "$root/fuzz/ui/corpus/MenuDocument"
  python3 - "$fixtures/menu.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.Element("submenu", name="Channel")
ET.SubElement(root, "item", name="Play", shortkey="Enter")
ET.SubElement(root, "item", shortkey="F", checked="true", name="Full screen")
ET.SubElement(root, "separator")
sort = ET.SubElement(root, "submenu", name="Sort by")
ET.SubElement(sort, "item", name="Name", radio="true", checked="true")
ET.SubElement(sort, "item", name="Number", radio="true")
ET.SubElement(sort, "item", radio="true", disabled="true", name="Date")
ET.SubElement(root, "separator")
ET.SubElement(root, "item", name="Über \"Quellar\" & <more>", disabled="TRUE")
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
PY
  cp "$fixtures/menu.xml" "$root/fuzz/ui/corpus/MenuDocument/python-menu.xml"
  python3 - "$root/fuzz/ui/corpus/MenuDocument/nested-limit.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.Element("submenu", name="0")
level = root
for depth in range(1, 65):
    ET.SubElement(level, "item", name=f"item {depth}")
    level = ET.SubElement(level, "submenu", name=str(depth))
ET.SubElement(level, "separator")
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
PY
}

# A 64x32 picture with straight alpha (red at the top to blue at the bottom, alpha 51 at the left
# to 255 at the right) and a 61x17 opaque one, stripped of every chunk but the pixels.
section_pictures() {
  mkdir -p "$fixtures"
  convert -size 64x32 gradient:red-blue \( -size 32x64 gradient:white-gray20 -rotate 90 \) \
    -alpha off -compose CopyOpacity -composite -strip PNG32:"$fixtures/alpha-gradient-64x32.png"
  convert -size 61x17 radial-gradient:yellow-navy -strip PNG24:"$fixtures/opaque-61x17.png"
}

# One picture of each kind the skin decodes (a 16x8 PNG with alpha, an interlaced PNG, a JPEG of
# quality 95 and an 8-bit palette BMP), with ImageMagick's own reading of pixel (3, 4) of each,
# one "file: value" line per picture in probes.txt.
section_probes() {
  mkdir -p "$fixtures"
  convert -size 16x8 gradient:'rgba(255,0,0,0.2)'-'rgba(0,0,255,1)' -strip PNG32:"$fixtures/probe-alpha-16x8.png"
  convert -seed 7 -size 24x12 plasma:fractal -strip -interlace PNG PNG24:"$fixtures/probe-interlaced-24x12.png"
  convert -size 32x16 gradient:orange-teal -strip -quality 95 "$fixtures/probe-q95-32x16.jpg"
  convert -seed 3 -size 20x10 plasma:fractal -strip -colors 64 -type Palette BMP3:"$fixtures/probe-palette-20x10.bmp"
  : > "$fixtures/probes.txt"
  for file in probe-alpha-16x8.png probe-interlaced-24x12.png probe-q95-32x16.jpg probe-palette-20x10.bmp; do
    echo "$file: $(convert "$fixtures/$file" -format '%[pixel:p{3,4}]' info:)" >> "$fixtures/probes.txt"
  done
}

# A small skin: "skin/skin.xml" (written by ElementTree) with two pictures beside it, and the same
# three files zipped once by Info-ZIP's zip and once by Python's zipfile (deflated).
section_skin() {
  local folder="$fixtures/skin"
  mkdir -p "$folder"
  convert -size 6x4 gradient:red-blue -strip PNG32:"$folder/logo.png"
  convert -size 5x3 xc:'rgb(10,200,30)' -strip PNG24:"$folder/back.png"
  python3 - "$folder/skin.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.Element("skin", name="fixture", version="1.0", requiredVersion="2200")
ET.SubElement(root, "color", name="text", base="baseColor", brightness="%50")
ET.SubElement(root, "image", name="logo", image="logo.png", store="true")
ET.SubElement(root, "image", name="back", image="back.png")
ET.SubElement(root, "body", name="row", prefSize="40,10")
main = ET.SubElement(root, "body", name="main", store="true", topleft="TL(0,0)", bottomright="BR(0,0)")
ET.SubElement(main, "bitmap", topleft="TL(0,0)", prefSize="6,4", image="logo")
ET.SubElement(main, "body", style="row", topleft="TL(0,10)")
ET.SubElement(main, "body", style="row", topleft="TL(0,20)")
condition = ET.SubElement(main, "if", condition="BASE_MOBILE")
ET.SubElement(condition, "bitmap", topleft="BR(-5,-3)", bottomright="BR(0,0)", image="back")
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
PY
  rm -f "$fixtures/skin-infozip.zip" "$fixtures/skin-pyzip.zip"
  (cd "$folder" && zip -q -X "$fixtures/skin-infozip.zip" skin.xml logo.png back.png)
  python3 - "$folder" "$fixtures/skin-pyzip.zip" <<'PY'
import sys
import zipfile

with zipfile.ZipFile(sys.argv[2], "w", compression=zipfile.ZIP_DEFLATED) as archive:
    for name in ("skin.xml", "logo.png", "back.png"):
        archive.write(f"{sys.argv[1]}/{name}", name)
PY
}

# A thumbnail as the browser's loader gets one, with ffmpeg's own decode of it (BGRA) to compare with.
section_thumb() {
  mkdir -p "$fixtures"
  ffmpeg -loglevel error -y -f lavfi -i testsrc=size=64x48 -frames:v 1 "$fixtures/thumb-64x48.jpg"
  ffmpeg -loglevel error -y -i "$fixtures/thumb-64x48.jpg" -f rawvideo -pix_fmt bgra "$fixtures/thumb-64x48.bgra"
}

# The demo skin's pictures that come from outside tools (tools/demo-skin-images draws the rest at
# build time): the JPEG shown while the skin loads, the grey ramp of an "alphabrightness" element
# and an 8-bit BMP with a magenta key for an "alphamask" element.
section_demo() {
  local out="$root/demo-skin"
  convert -size 480x640 xc:'#02070f' -fill '#3a8ae0' -font DejaVu-Sans-Bold -pointsize 28 -gravity center \
    -annotate +0+0 'Quellar TV' -strip -quality 90 "$out/blank.jpg"
  convert -size 480x40 gradient:'#000000'-'#b0b0b0' -colorspace Gray -strip \
    -define png:exclude-chunks=date,time PNG8:"$out/status-ramp.png"
  convert -size 16x16 xc:magenta -fill '#3a8ae0' -draw 'circle 7.5,7.5 7.5,2' -type Palette -depth 8 -compress None \
    BMP3:"$out/seal-mark.bmp"
}

sections=("$@")
[ ${#sections[@]} -eq 0 ] && sections=(properties menu pictures probes skin thumb demo)
for section in "${sections[@]}"; do "section_$section"; done
