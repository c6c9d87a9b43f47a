#!/usr/bin/env bash
# Writes the media-processing test pictures and swscale's conversions of them with ffmpeg. The
# outputs are committed with this script, so the tests never run ffmpeg and their references do
# not follow its version (made with Debian 12's ffmpeg 5.1).
#
#   tools/make-mediaproc-fixtures.sh [section...]   sections: convert (default: every section)
#
# Each section is one function, independent of the others.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$root/tests/mediaproc/fixtures"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -cpuflags 0 -y "$@"; }

# Colour conversion: two natural pictures at 96x64 in the three input formats, and swscale's
# plain-C results of the conversions the converters make.
section_convert() {
  local dir="$fixtures/convert" size=96x64
  mkdir -p "$dir"
  rm -f "$dir"/*.yuv "$dir"/*.bgr0 "$dir"/*.rgb565 "$dir"/*.bgra
  for source in testsrc2 mandelbrot; do
    local base="$dir/$source"
    ff -f lavfi -i "$source=size=$size:rate=25" -frames:v 1 -pix_fmt yuv420p -f rawvideo "$base.yuv"
    ff -f lavfi -i "$source=size=$size:rate=25" -frames:v 1 -pix_fmt bgr0 -f rawvideo "$base.bgr0"
    ff -f lavfi -i "$source=size=$size:rate=25" -frames:v 1 -pix_fmt rgb565le -f rawvideo "$base.rgb565"
    local toRgb="scale=flags=neighbor+full_chroma_int+accurate_rnd,format=bgra"
    local raw=(-f rawvideo -pix_fmt yuv420p -s "$size" -i "$base.yuv")
    ff "${raw[@]}" -vf "$toRgb" -f rawvideo "$base.straight.bgra"
    ff "${raw[@]}" -vf "transpose=cclock,$toRgb" -f rawvideo "$base.cclock.bgra"
    ff "${raw[@]}" -vf "transpose=clock,$toRgb" -f rawvideo "$base.clock.bgra"
    ff -f rawvideo -pix_fmt rgb565le -s "$size" -i "$base.rgb565" \
      -vf "scale=out_range=full:flags=area+accurate_rnd,format=yuv420p" -f rawvideo "$base.rgb565.full.yuv"
    for range in full tv; do
      ff -f rawvideo -pix_fmt bgr0 -s "$size" -i "$base.bgr0" \
        -vf "scale=out_range=$range:flags=area+accurate_rnd,format=yuv420p" -f rawvideo "$base.bgr0.$range.yuv"
    done
  done
}

sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(convert)
for section in "${sections[@]}"; do
  "section_$section"
done
