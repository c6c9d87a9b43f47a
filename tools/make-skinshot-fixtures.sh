#!/usr/bin/env bash
# Writes the skins that skinshot renders in its checks: the documents with Python's
# xml.etree.ElementTree, the pictures with ImageMagick. The outputs are committed with this script.
#
#   tools/make-skinshot-fixtures.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
folder="$root/tests/skinshot/fixtures/stage-a"

# Stage A: a stored translator "main" over the whole screen holding a body with a 48x32 picture
# with alpha at TL(10,10), a text in DejaVu Sans 16, and one "if"/"else" on BASE_MOBILE_SCREEN
# that shows a blue or a red band along the bottom.
mkdir -p "$folder"
convert -size 48x32 gradient:yellow-green \( -size 32x48 gradient:white-gray30 -rotate 90 \) \
  -alpha off -compose CopyOpacity -composite -strip PNG32:"$folder/badge.png"
python3 - "$folder/skin.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.Element("skin", name="stage-a", version="1.0", requiredVersion="2200")
ET.SubElement(root, "font", name="body", font="DejaVu Sans", fontHeight="16")
ET.SubElement(root, "image", name="badge", image="badge.png")
main = ET.SubElement(root, "translator", name="main", store="true", topleft="TL(0,0)", bottomright="BR(0,0)")
page = ET.SubElement(main, "body", topleft="TL(0,0)", bottomright="BR(0,0)")
ET.SubElement(page, "bitmap", topleft="TL(10,10)", prefSize="48,32", image="badge")
ET.SubElement(page, "text", topleft="TL(10,60)", bottomright="TR(-10,120)", font="body", color="(white)",
              defaultValue="Stage A\\nskinshot")
condition = ET.SubElement(page, "if", condition="BASE_MOBILE_SCREEN")
ET.SubElement(condition, "text", topleft="BL(0,-20)", bottomright="BR(0,0)", font="body", color="(white)",
              background="(blue)", defaultValue="mobile screen")
# The children after the "else" element form the other branch.
ET.SubElement(condition, "else")
ET.SubElement(condition, "text", topleft="BL(0,-20)", bottomright="BR(0,0)", font="body", color="(white)",
              background="(red)", defaultValue="other screen")
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
PY
