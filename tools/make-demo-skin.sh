#!/usr/bin/env bash
# Draws the pictures of the demo skin (demo-skin/) with ImageMagick. The pictures are committed with
# this script; run it again only to change them, and check the renders of tests/golden/demo/ after.
#
#   tools/make-demo-skin.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/demo-skin"
mkdir -p "$out"
font=DejaVu-Sans-Bold
# -strip and a fixed PNG date keep two runs byte-identical.
png() { convert "${@:1:$#-1}" -strip -define png:exclude-chunks=date,time "${@: -1}"; }

# The screen's background, and the blank pictures the client shows while the skin loads.
png -size 480x640 gradient:'#0a2a55'-'#02070f' PNG24:"$out/background.png"
png -size 480x640 xc:'#02070f' -fill '#3a8ae0' -font "$font" -pointsize 28 -gravity center \
  -annotate +0+0 'Quellar TV' PNG24:"$out/blank.png"
convert -size 480x640 xc:'#02070f' -fill '#3a8ae0' -font "$font" -pointsize 28 -gravity center \
  -annotate +0+0 'Quellar TV' -strip -quality 90 "$out/blank.jpg"

# A button sprite sheet per label: four 64x32 looks with rounded corners and alpha, normal, active,
# pressed and disabled from left to right; the skin cuts them apart with "crop".
button_sheet() {
  local name="$1" label="$2" looks=()
  for fill in '#1f4f9a' '#3a8ae0' '#0d2a58' '#555c66'; do
    looks+=( \( -size 64x32 xc:none -fill "$fill" -stroke '#c8d8f0' -strokewidth 2
      -draw 'roundrectangle 1,1 62,30 10,10' -stroke none -fill white -font "$font" -pointsize 13
      -gravity center -annotate +0+0 "$label" \) )
  done
  png "${looks[@]}" +append PNG32:"$out/$name.png"
}
button_sheet button-tv TV
button_sheet button-list List
button_sheet button-grid Grid
button_sheet button-play Play
button_sheet button-help '?'
button_sheet button-up Up
button_sheet button-down Down
button_sheet button-back Back
button_sheet button-next Next
button_sheet button-home Home
button_sheet button-osd OSD

# Slider pieces: a track, a round thumb and two arrows, 16 pixels high.
png -size 200x16 xc:none -fill '#28374d' -draw 'roundrectangle 0,4 199,11 4,4' PNG32:"$out/track.png"
png -size 16x16 xc:none -fill '#e0e8f8' -draw 'circle 7.5,7.5 7.5,1' PNG32:"$out/thumb.png"
png -size 16x16 xc:none -fill '#9fb4d8' -draw 'polygon 12,2 12,13 3,7.5' PNG32:"$out/arrow-left.png"
png -size 16x16 xc:none -fill '#9fb4d8' -draw 'polygon 3,2 3,13 12,7.5' PNG32:"$out/arrow-right.png"

# The default channel logo (40x30) and the thumbnail placeholder (64x48).
png -size 40x30 xc:'#203048' -fill '#7f9cc8' -font "$font" -pointsize 11 -gravity center -annotate +0+0 'TV' \
  PNG24:"$out/logo.png"
png -size 64x48 gradient:'#33465f'-'#151d29' -fill '#7f9cc8' -draw 'polygon 26,14 26,34 42,24' PNG24:"$out/thumbnail.png"

# The OSD: a semi-transparent panel, play and pause icons and a progress bar.
png -size 480x56 xc:'#000000a0' PNG32:"$out/osd-panel.png"
png -size 24x24 xc:none -fill white -draw 'polygon 6,3 6,20 20,11.5' PNG32:"$out/icon-play.png"
png -size 24x24 xc:none -fill white -draw 'rectangle 5,4 9,19' -draw 'rectangle 14,4 18,19' PNG32:"$out/icon-pause.png"
png -size 200x8 xc:'#3a8ae0' PNG24:"$out/progress.png"

# The status bar's strip drawn as a grey ramp whose brightness becomes its alpha ("alphabrightness"),
# and an 8-bit BMP with a magenta key around the seal mark ("alphamask").
png -size 480x40 gradient:'#000000'-'#b0b0b0' -colorspace Gray PNG8:"$out/status-ramp.png"
convert -size 16x16 xc:magenta -fill '#3a8ae0' -draw 'circle 7.5,7.5 7.5,2' -type Palette -depth 8 -compress None \
  BMP3:"$out/seal-mark.bmp"

# Browser rows: the row background, its highlight, the separator and the group header's band.
png -size 480x56 gradient:'#16263d'-'#0e1828' PNG24:"$out/row.png"
png -size 480x56 xc:'#3a8ae060' PNG32:"$out/row-highlight.png"
png -size 480x2 xc:'#41577a' PNG24:"$out/separator.png"
png -size 480x24 gradient:'#2d4f85'-'#1b3058' PNG24:"$out/group-header.png"
