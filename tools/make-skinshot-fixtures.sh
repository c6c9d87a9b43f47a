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

# Stage B: a sprite sheet of four 64x24 button looks with rounded, antialiased corners and alpha
# (normal, active, pressed, disabled, left to right) that the skin cuts with "crop"; a stored body
# "main" with a "switch" "screen" of pages "main" and "list", a button "play" and a seal button
# "tab" linked to "screen"/"list".
folder="$root/tests/skinshot/fixtures/stage-b"
mkdir -p "$folder"
looks=()
for fill in '#2050a0' '#3a8ae0' '#103060' '#707070'; do
  looks+=( \( -size 64x24 xc:none -fill "$fill" -stroke white -strokewidth 2 -draw 'roundrectangle 1,1 62,22 9,9' \) )
done
convert "${looks[@]}" +append -strip PNG32:"$folder/buttons.png"
python3 - "$folder/skin.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.Element("skin", name="stage-b", version="1.0", requiredVersion="2200")
for index, look in enumerate(["normal", "active", "pressed", "disabled"]):
    ET.SubElement(root, "image", name="sheet-" + look, image="buttons.png",
                  crop="%d,0,64,24" % (64 * index))
    ET.SubElement(root, "bitmap", name="look-" + look, image="sheet-" + look, topleft="TL(0,0)",
                  bottomright="BR(0,0)")
main = ET.SubElement(root, "body", name="main", store="true", topleft="TL(0,0)", bottomright="BR(0,0)")
screen = ET.SubElement(main, "switch", property="screen")
first = ET.SubElement(screen, "state", name="main")
ET.SubElement(first, "bitmap", topleft="TL(100,100)", prefSize="64,24", image="sheet-disabled")
second = ET.SubElement(screen, "state", name="list")
ET.SubElement(second, "bitmap", topleft="TL(100,140)", prefSize="64,24", image="sheet-active")
looks = dict(normal="look-normal", active="look-active", pressed="look-pressed", disabled="look-disabled")
ET.SubElement(main, "button", property="play", topleft="TL(10,10)", bottomright="TL(74,34)", **looks)
ET.SubElement(main, "sealbutton", property="tab", topleft="TL(10,50)", bottomright="TL(74,74)", linkedSwitch="screen",
              linkedState="list", **looks)
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
PY

# Panel: a translator whose alpha is forced to 50 percent over a semi-transparent 9x9 panel
# background placed at TL(20,20), beside the same background without a panel at TL(40,20).
folder="$root/tests/skinshot/fixtures/panel"
mkdir -p "$folder"
convert -size 9x9 gradient:'rgba(40,120,200,0.8)-rgba(200,60,20,0.4)' -strip PNG32:"$folder/panel.png"
python3 - "$folder/skin.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.Element("skin", name="panel", version="1.0", requiredVersion="2200")
ET.SubElement(root, "image", name="panel", image="panel.png")
main = ET.SubElement(root, "body", name="main", store="true", topleft="TL(0,0)", bottomright="BR(0,0)")
faded = ET.SubElement(main, "translator", topleft="TL(20,20)", bottomright="TL(29,29)", forceAlpha="%50",
                      forceAlphaRelative="false")
ET.SubElement(faded, "bitmap", topleft="TL(0,0)", prefSize="9,9", image="panel")
ET.SubElement(main, "bitmap", topleft="TL(40,20)", prefSize="9,9", image="panel")
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
PY

# Slider: a horizontal slider "volume" of a 200x16 track picture between two 16x16 arrows, with a
# 16x16 thumb, at TL(10,10); the track is a bitmap behind the slider, whose bodies are hollow.
folder="$root/tests/skinshot/fixtures/slider"
mkdir -p "$folder"
convert -size 16x200 gradient:'#304050-#90a0b0' -rotate 90 -strip PNG32:"$folder/track.png"
convert -size 16x16 xc:'rgb(230,200,40)' -fill 'rgb(20,20,20)' -draw 'rectangle 7,2 8,13' -strip PNG32:"$folder/thumb.png"
convert -size 16x16 xc:none -fill 'rgb(32,128,255)' -draw 'polygon 12,2 12,13 3,8' -strip PNG32:"$folder/arrow-left.png"
convert "$folder/arrow-left.png" -flop -strip PNG32:"$folder/arrow-right.png"
python3 - "$folder/skin.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.Element("skin", name="slider", version="1.0", requiredVersion="2200")
for picture in ("track", "thumb", "arrow-left", "arrow-right"):
    ET.SubElement(root, "image", name=picture, image=picture + ".png")
for picture in ("thumb", "arrow-left", "arrow-right"):
    ET.SubElement(root, "bitmap", name="look-" + picture, image=picture, topleft="TL(0,0)", prefSize="16,16")
main = ET.SubElement(root, "body", name="main", store="true", topleft="TL(0,0)", bottomright="BR(0,0)")
ET.SubElement(main, "bitmap", topleft="TL(26,10)", prefSize="200,16", image="track")
ET.SubElement(main, "slider", property="volume", orientation="horizontal", start="look-arrow-left",
              end="look-arrow-right", slider="look-thumb", topleft="TL(10,10)", bottomright="TL(242,26)")
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
PY

# Textures: a 200x100 framed picture with alpha (rounded corners, an 8-pixel frame around a
# gradient with a white diagonal, so it also serves as a nine-patch with "center" "8,8,184,84")
# placed by a texture in each of the six modes, a 64x48 opaque picture stretched over a box, and
# a rounded, antialiased gradient blended over the background.
folder="$root/tests/skinshot/fixtures/textures"
mkdir -p "$folder"
convert -size 200x100 xc:none -fill '#c08030' -draw 'roundrectangle 0,0 199,99 10,10' \
  \( -size 184x84 gradient:'#2060c0'-'#80d0ff' -stroke white -draw 'line 0,0 183,83' \) -geometry +8+8 -composite \
  -strip PNG32:"$folder/frame.png"
convert -size 64x48 gradient:'#103060'-'#f0c040' -fill '#e02020' -draw 'circle 32,24 32,12' -alpha off \
  -strip PNG24:"$folder/thumb.png"
python3 - "$folder/skin.xml" <<'PY'
import sys
import xml.etree.ElementTree as ET

root = ET.Element("skin", name="textures", version="1.0", requiredVersion="2200")
ET.SubElement(root, "image", name="frame", image="frame.png")
ET.SubElement(root, "image", name="thumb", image="thumb.png")
main = ET.SubElement(root, "body", name="main", store="true", topleft="TL(0,0)", bottomright="BR(0,0)")
ET.SubElement(main, "gradient", topleft="TL(0,0)", bottomright="BR(0,0)", tl="#404040", br="#202020")
ET.SubElement(main, "texture", topleft="TL(10,10)", bottomright="TL(160,120)", image="frame")
for left, mode in ((170, "stretch"), (330, "fit")):
    ET.SubElement(main, "texture", topleft="TL(%d,10)" % left, bottomright="TL(%d,120)" % (left + 140),
                  image="frame", mode=mode)
ET.SubElement(main, "texture", topleft="TL(10,130)", bottomright="TL(160,240)", image="frame", mode="distort")
ET.SubElement(main, "texture", topleft="TL(170,130)", bottomright="TL(470,240)", image="frame", mode="normal")
ET.SubElement(main, "texture", topleft="TL(10,250)", bottomright="TL(250,350)", image="frame", center="8,8,184,84")
ET.SubElement(main, "texture", topleft="TL(260,250)", bottomright="TL(340,350)", image="thumb", mode="distort")
ET.SubElement(main, "gradient", topleft="TL(350,250)", bottomright="TL(470,350)", tl="#e0ff2020", tr="#e020ff20",
              bl="#802020ff", br="#80ffffff", round="16", antialiasing="true", alpha="true")
ET.ElementTree(root).write(sys.argv[1], encoding="utf-8", xml_declaration=True)
PY
