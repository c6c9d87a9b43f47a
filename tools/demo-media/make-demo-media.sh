#!/usr/bin/env bash
# Makes the demo service's media in OUT (default: the build folder's demo/media): three channels of
# 120 s at 320x240, 25 fps, with 44,100 Hz stereo Vorbis, each also as a 176x144 preview stream,
# their logos and preview pictures. ch1 and ch2 are H.264 Baseline (the decoder takes no CABAC),
# ch3 MPEG-4 part 2. Every H.264 size is a multiple of 16: the decoder does not crop.
# A stamp of this script, ffmpeg's version and the muxer's source keeps a made folder from being
# made again; a change to any of them makes it again.
# SECONDS other than 120 makes a folder of ch1's main stream alone (streams/ch1.xs and the elementary
# files it was muxed from) of that length: the long stream a benchmark plays.
#
#   make-demo-media.sh [OUT] [XS_MUX] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${BUILD_DIR:-$root/build}"
out="${1:-$build/demo/media}"
xsmux="${2:-$build/tools/xs-mux/xs-mux}"
seconds="${3:-120}"
[[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { echo "SECONDS must be a whole number above 0, not $seconds" >&2; exit 2; }
for tool in ffmpeg ffprobe sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: install the Debian package ffmpeg" >&2; exit 2; }
done
[ -x "$xsmux" ] || { echo "xs-mux is missing at $xsmux: build the target xs-mux first" >&2; exit 2; }

stamp="$( { cat "$0"; echo "$seconds"; ffmpeg -version; cat "$root/tools/xs-mux/main.cpp" "$root/codecs/audio/VorbisStreamEnd.h" "$root/codecs/audio/VorbisStreamEnd.cpp"; } | sha256sum | cut -d' ' -f1)"
if [ -f "$out/stamp" ] && [ "$(cat "$out/stamp")" = "$stamp" ]; then
  exit 0
fi
mkdir -p "$out"
rm -f "$out/stamp"
work="$(mktemp -d "$out/.work.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out/streams" "$out/logos" "$out/previews"

echo "make-demo-media: making the demo media of $seconds s in $out (once, about a minute for 120 s)" >&2
# One line for each file the folder gets, so that a first run is not silent.
made() { echo "make-demo-media: made ${1#"$out"/}" >&2; }
# ffmpeg with the output file last.
ff() {
  ffmpeg -nostdin -loglevel error -y "$@"
  case "${!#}" in "$work"/*) ;; "$out"/*) made "${!#}" ;; esac
}

# channel source video-codec tone [main]: with "main", the main stream alone
channel() {
  local name="$1" source="$2" codec="$3" tone="$4" only="${5:-}"
  # The sine source peaks near -21 dBFS once encoded; lifted by 10 dB the tone is plainly audible
  # and the end-to-end run can tell real sound from near-silence.
  ff -f lavfi -i "sine=frequency=$tone:sample_rate=44100:duration=$seconds" -af volume=10dB -ac 2 -c:a libvorbis \
    -f ogg "$work/$name.ogg"
  local size
  local sizes=(320x240 176x144)
  [ "$only" = main ] && sizes=(320x240)
  for size in "${sizes[@]}"; do
    local file="$work/$name-$size" kind ext args
    if [ "$codec" = h264 ]; then
      kind=h264 ext=h264
      args=(-c:v libx264 -profile:v baseline -pix_fmt yuv420p -preset veryfast -g 25 -bsf:v h264_mp4toannexb -f h264)
    else
      kind=mp4v ext=m4v
      args=(-c:v mpeg4 -q:v 5 -g 25 -f m4v)
    fi
    ff -f lavfi -i "$source=size=$size:rate=25:duration=$seconds" "${args[@]}" "$file.$ext"
    ffprobe -v error -show_packets -show_entries packet=pts_time,pos,size,flags -of compact=p=0 "$file.$ext" \
      > "$file.packets"
    local target="$out/streams/$name.xs"
    [ "$size" = 320x240 ] || target="$out/streams/$name-preview.xs"
    "$xsmux" "$target" "$kind" "${size%x*}" "${size#*x}" 25 "$file.$ext" "$file.packets" "$work/$name.ogg"
    made "$target"
  done
  # The sources of the media check: the main stream's elementary files.
  cp "$work/$name-320x240.$ext" "$out/streams/$name.$ext"
  made "$out/streams/$name.$ext"
  cp "$work/$name.ogg" "$out/streams/$name.ogg"
  made "$out/streams/$name.ogg"
  [ "$only" = main ] && return
  ff -f lavfi -i "$source=size=60x60:rate=1" -frames:v 1 "$out/logos/$name.png"
  ff -f lavfi -i "$source=size=160x120:rate=1" -frames:v 1 -q:v 4 "$out/previews/$name.jpg"
}

if [ "$seconds" != 120 ]; then
  channel ch1 testsrc2 h264 440 main
  echo "$stamp" > "$out/stamp"
  exit 0
fi
channel ch1 testsrc2 h264 440 &
first=$!
channel ch2 smptebars h264 660 &
second=$!
channel ch3 testsrc mpeg4 550
wait "$first"
wait "$second"
# The films folder: a large logo the client scales down, and its two items' pictures.
ff -f lavfi -i "mandelbrot=size=400x300:rate=1" -frames:v 1 "$out/logos/films.png"
ff -f lavfi -i "mandelbrot=size=160x120:rate=1" -frames:v 1 -q:v 4 "$out/previews/films.jpg"
for item in film1 film2; do
  ff -f lavfi -i "rgbtestsrc=size=160x120:rate=1" -frames:v 1 -q:v 4 "$out/previews/$item.jpg"
  ff -f lavfi -i "rgbtestsrc=size=60x60:rate=1" -frames:v 1 "$out/logos/$item.png"
done
echo "$stamp" > "$out/stamp"
