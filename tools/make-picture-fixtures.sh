#!/usr/bin/env bash
# Writes the picture-codec test files (BMP, JPEG, PNG) and their references with ffmpeg and the
# libjpeg-turbo tools, plus a few hand-made BMP and PNG files and two packed palettes from
# ImageMagick. The outputs are committed with this
# script, so the tests never depend on the tools' versions for their references.
#
#   tools/make-picture-fixtures.sh
#
# References: ffmpeg's decoding as raw bgra (.bgra, .bgra64 for 16-bit channels) for BMP and PNG,
# djpeg's PNM (.pnm) for JPEG.
# The seeds of the picture fuzz entry points are copied from here.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/tests/codecs/fixtures/pictures"
corpus="$root/fuzz/codecs/corpus"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
source_small() { ff -f lavfi -i testsrc2=size=64x48 -frames:v 1 "$@"; }
bgra_reference() { ff -i "$1" -pix_fmt bgra -f rawvideo "${1%.*}.bgra"; }

section_pictures() {
  rm -rf "$out"
  mkdir -p "$out"
  local tmp
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' RETURN

  # BMP as ffmpeg writes it: 40-byte info headers; rgb565le carries bit-field masks, pixels at 66.
  for format in bgr24 bgra rgb555le rgb565le pal8 monob; do
    source_small -pix_fmt "$format" "$out/$format.bmp"
    bgra_reference "$out/$format.bmp"
  done

  # JPEG: ffmpeg's mjpeg (JFIF APP0 first), cjpeg colour and grey from ffmpeg's PPM of the same
  # source, and a 640x480 picture whose stream at quality 80 exceeds 16 KB.
  source_small -c:v mjpeg "$out/mjpeg.jpg"
  source_small -pix_fmt rgb24 "$tmp/small.ppm"
  cjpeg -quality 80 "$tmp/small.ppm" > "$out/cjpeg-colour.jpg"
  cjpeg -quality 80 -grayscale "$tmp/small.ppm" > "$out/cjpeg-grey.jpg"
  ff -f lavfi -i testsrc2=size=640x480 -frames:v 1 -pix_fmt rgb24 "$tmp/large.ppm"
  cjpeg -quality 80 "$tmp/large.ppm" > "$out/cjpeg-640x480.jpg"
  for name in mjpeg cjpeg-colour cjpeg-grey; do
    djpeg -pnm "$out/$name.jpg" > "$out/$name.pnm"
  done

  # PNG in each colour type; the rgba one gets an alpha ramp so that alpha is really compared.
  source_small -vf "format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='4*X'" -pix_fmt rgba "$out/rgba.png"
  for format in rgb24 gray ya8 pal8 rgb48be; do
    source_small -pix_fmt "$format" "$out/$format.png"
  done
  # 640x480 inputs of the benchmark and of the JPEG encoder's two-pass check.
  for format in rgb24 rgba; do
    ff -f lavfi -i testsrc2=size=640x480 -frames:v 1 -pix_fmt "$format" "$out/640x480-$format.png"
  done

  python3 "$root/tools/make-picture-fixtures.py" "$out"
  # A packed 2-bit palette, plain and interlaced, made by ImageMagick.
  convert -size 37x23 gradient:red-blue -colors 4 -strip -define png:bit-depth=2 -define png:color-type=3 \
    PNG8:"$out/pal2.png"
  convert "$out/pal2.png" -strip -interlace PNG "$out/pal2-interlaced.png"

  for name in rgba rgb24 gray ya8 pal8 pal8-trns; do
    bgra_reference "$out/$name.png"
  done
  # 16-bit channels keep their 16 bits in the reference; the tests compare the high bytes.
  ff -i "$out/rgb48be.png" -pix_fmt bgra64le -f rawvideo "$out/rgb48be.bgra64"

  for kind in Bmp Jpeg Png; do
    rm -rf "$corpus/Picture$kind"
    mkdir -p "$corpus/Picture$kind"
  done
  cp "$out"/*.bmp "$corpus/PictureBmp/"
  cp "$out/mjpeg.jpg" "$out/cjpeg-colour.jpg" "$out/cjpeg-grey.jpg" "$corpus/PictureJpeg/"
  cp "$out/rgba.png" "$out/rgb24.png" "$out/gray.png" "$out/ya8.png" "$out/pal8.png" \
    "$out/rgb48be.png" "$out/pal8-trns.png" "$out/pal2.png" "$out/pal2-interlaced.png" "$corpus/PicturePng/"
}

section_pictures
