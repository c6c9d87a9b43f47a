#!/usr/bin/env bash
# Writes the MPEG-4 family's test streams (MPEG-4 part 2, H.263, FLV1) into tests/codecs/fixtures/mpeg4/
# with what ffprobe says about them, and copies a few small ones into the fuzz corpora. The outputs are
# committed, so the tests never run ffmpeg and do not change with its version.
#
# For each stream NAME:
#   NAME.bin      the video packets back to back (an elementary stream for m4v and h263)
#   NAME.packets  ffprobe's packets in decode order, "size,pos" per line
#   NAME.frames   ffprobe's frames in display order, "pkt_pos,pict_type" per line (matched to packets
#                 by pos)
#   NAME.frame0.yuv  for a few streams, ffmpeg's first decoded picture (YUV 4:2:0, planar)
#
# "make-mpeg4-fixtures.sh encoders" writes only the streams of other encoders than ffmpeg's own
# defaults (see encoder_streams below).
#
# "make-mpeg4-fixtures.sh bench [folder]" instead writes the decoding benchmark's streams (500 frames of
# testsrc2 each, and 3 s of a busy picture at a high rate; not committed) into folder, build/bench-mpeg4
# by default.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "${1:-}" = bench ]; then
  dir="${2:-$root/build/bench-mpeg4}"
  mkdir -p "$dir"
  bench() { # name format frames lavfi-source extra-args...
    local name="$1" format="$2" frames="$3" source="$4"
    shift 4
    local file="$dir/$name.$format"
    ffmpeg -hide_banner -loglevel error -y -f lavfi -i "$source" -frames:v "$frames" \
      -pix_fmt yuv420p -threads 1 "$@" -f "$format" "$file"
    ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=size,pos -of csv=p=0 "$file" \
      > "$dir/$name.packets"
    ffmpeg -hide_banner -loglevel error -y -i "$file" -map 0:v:0 -c:v copy -f rawvideo "$dir/$name.bin"
    rm -f "$file"
  }
  testsrc2() { bench "$1" "$2" 500 "testsrc2=size=$3:rate=25" "${@:4}"; }
  testsrc2 mpeg4_320x240 m4v 320x240 -c:v mpeg4 -q:v 4
  testsrc2 mpeg4_640x480 m4v 640x480 -c:v mpeg4 -q:v 4
  testsrc2 mpeg4_1280x720 m4v 1280x720 -c:v mpeg4 -q:v 4
  testsrc2 mpeg4_640x480_bf2 m4v 640x480 -c:v mpeg4 -q:v 4 -bf 2
  testsrc2 h263_352x288 h263 352x288 -c:v h263
  testsrc2 flv_640x480 flv 640x480 -c:v flv -q:v 4
  testsrc2 div3_640x480 avi 640x480 -c:v msmpeg4 -tag:v DIV3 -q:v 4
  testsrc2 xvid_640x480 m4v 640x480 -c:v libxvid -q:v 4 -bf 0
  testsrc2 xvid_640x480_bf2 m4v 640x480 -c:v libxvid -q:v 4 -bf 2
  # High-rate streams, about 60 KB a picture: a Mandelbrot with grain that changes every picture
  # leaves most coefficients of every block coded, so the entropy decoding dominates.
  busy() { bench "$1" "$2" 75 mandelbrot=size=640x480:rate=25 -vf noise=alls=9:allf=t "${@:3}"; }
  busy xvid_busy_640x480 m4v -c:v libxvid -q:v 4 -bf 0
  busy div3_busy_640x480 avi -c:v msmpeg4 -tag:v DIV3 -q:v 4
  echo "MPEG-4 family benchmark streams in $dir"
  exit 0
fi
out="$root/tests/codecs/fixtures/mpeg4"
corpus="$root/fuzz/codecs/corpus"
mkdir -p "$out" "$corpus/Mpeg4Headers" "$corpus/Mpeg4Blocks"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffq() { ffmpeg -hide_banner -loglevel error -y "$@"; }

# Streams as other encoders write them, each with ffmpeg's pictures as NAME.yuvd.z: every picture in
# display order as its bytewise difference (modulo 256) from the one before (the first from zeros),
# zlib-compressed, so that long streams of mostly still pictures stay small.
#  - drift_*_328x248: a size that is no multiple of 16, with a textured square crossing the right and
#    bottom edges over 24 pictures of one GOP, from ffmpeg's mpeg4, libxvid, msmpeg4 (DIV3) and flv
#    encoders. Each encoder predicts from references padded from the macroblock edge; a decoder that
#    pads from the picture edge drifts away from them.
#  - libxvid_176x144, libxvid_640x480: libxvid's own first pictures (AC prediction with coded
#    differences in most intra blocks).
encoder_streams() {
  local size=328x248 square
  square="gradients=size=128x128:rate=25:speed=0.05:nb_colors=4:c0=red:c1=blue:c2=yellow:c3=white"
  local moving="smptebars=size=$size:rate=25[bg];$square[fg];[bg][fg]overlay=x='W-w/2+56*sin(t*3.1)':y='H-h/2+56*cos(t*2.3)'"
  other() { # name format source pictures width height extra-args...
    local name="$1" format="$2" source="$3" count="$4" width="$5" height="$6"
    shift 6
    local file="$work/$name.$format"
    ffq -f lavfi -i "$source" -frames:v "$count" -pix_fmt yuv420p -threads 1 "$@" -f "$format" "$file"
    probe "$file" "$name"
    if [ "$format" = m4v ]; then
      cp "$file" "$out/$name.bin"
    else
      ffq -i "$file" -map 0:v:0 -c:v copy -f rawvideo "$out/$name.bin"
    fi
    ffq -threads 1 -i "$file" -fps_mode passthrough -pix_fmt yuv420p -f rawvideo - | python3 -c '
import sys, zlib
size = int(sys.argv[1]) * int(sys.argv[2]) * 3 // 2
data = sys.stdin.buffer.read()
previous = bytes(size)
out = bytearray()
for k in range(len(data) // size):
    picture = data[k * size:(k + 1) * size]
    out += bytes((a - b) & 255 for a, b in zip(picture, previous))
    previous = picture
sys.stdout.buffer.write(zlib.compress(bytes(out), 9))' "$width" "$height" > "$out/$name.yuvd.z"
  }
  other drift_m4v_328x248 m4v "$moving" 24 328 248 -c:v mpeg4 -q:v 4 -g 300
  other drift_libxvid_328x248 avi "$moving" 24 328 248 -c:v libxvid -q:v 4 -g 300
  other drift_div3_328x248 avi "$moving" 24 328 248 -c:v msmpeg4 -tag:v DIV3 -q:v 4 -g 300
  other drift_flv_328x248 flv "$moving" 24 328 248 -c:v flv -q:v 4 -g 300
  other libxvid_176x144 avi testsrc2=size=176x144:rate=25 3 176 144 -c:v libxvid -q:v 4
  other libxvid_640x480 avi testsrc=size=640x480:rate=25 3 640 480 -c:v libxvid -q:v 4
}

# -threads 1 everywhere: the mpeg4 encoder cuts slices per thread, so without it the bytes would depend
# on the machine's core count.
source_of() { echo "testsrc2=size=$1:rate=25"; }

probe() { # container-file name
  local file="$1" name="$2"
  ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=size,pos -of csv=p=0 "$file" \
    > "$out/$name.packets"
  ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pict_type,pkt_pos -of csv=p=0 "$file" \
    > "$out/$name.frames"
}
if [ "${1:-}" = encoders ]; then
  encoder_streams
  echo "Other encoders' streams in $out"
  exit 0
fi

# name size format extra-args...
encode() {
  local name="$1" size="$2" format="$3"
  shift 3
  local file="$work/$name.$format"
  ffq -f lavfi -i "$(source_of "$size")" -frames:v 12 -pix_fmt yuv420p -threads 1 "$@" -f "$format" "$file"
  probe "$file" "$name"
  if [ "$format" = m4v ] || [ "$format" = h263 ]; then
    cp "$file" "$out/$name.bin"
  else
    # Containers are stored as their packets back to back, cut again by the packet sizes.
    ffq -i "$file" -map 0:v:0 -c:v copy -f rawvideo "$out/$name.bin"
  fi
}

mpeg4=(-c:v mpeg4 -q:v 4)
variants=("g1:-g 1" "bf2:-bf 2" "mv4:-flags +mv4" "ps300:-ps 300" "mpegquant:-mpeg_quant 1")

encode m4v_base 176x144 m4v "${mpeg4[@]}"
for v in "${variants[@]}"; do
  # shellcheck disable=SC2086
  encode "m4v_${v%%:*}" 128x96 m4v "${mpeg4[@]}" ${v#*:}
done
# The AVI streams hold the same bytes as the m4v ones; what they add is the cutting into packets, which
# matters with B pictures, so only the base and the B variant are kept.
for tag in XVID DX50; do
  lower="$(echo "$tag" | tr 'A-Z' 'a-z')"
  encode "${lower}_base" 176x144 avi "${mpeg4[@]}" -tag:v "$tag"
  encode "${lower}_bf2" 128x96 avi "${mpeg4[@]}" -bf 2 -tag:v "$tag"
done
encode libxvid 128x96 avi -c:v libxvid -q:v 4
encode h263_base 176x144 h263 -c:v h263
encode h263_ps300 128x96 h263 -c:v h263 -ps 300
encode flv_base 176x144 flv -c:v flv -q:v 4

# DIV3 as ffmpeg's msmpeg4 (version 3) encoder writes it, in AVI as it is met; 20 pictures so that
# its P pictures toggle their rounding more than once.
ffq -f lavfi -i "$(source_of 176x144)" -frames:v 20 -pix_fmt yuv420p -threads 1 -c:v msmpeg4 -tag:v DIV3 \
  -f avi "$work/div3_base.avi"
probe "$work/div3_base.avi" div3_base
ffq -i "$work/div3_base.avi" -map 0:v:0 -c:v copy -f rawvideo "$out/div3_base.bin"
# Static bars make the encoder pick coefficient sets 0 and 1 for P pictures as well. Quantisers of 25
# and more would not do: there ffmpeg's encoder, with its default bug workarounds, scales the DC by
# other tables than the format's.
ffq -f lavfi -i smptebars=size=176x144:rate=25 -frames:v 12 -pix_fmt yuv420p -threads 1 -c:v msmpeg4 -q:v 24 \
  -tag:v DIV3 -f avi "$work/div3_bars.avi"
probe "$work/div3_bars.avi" div3_bars
ffq -i "$work/div3_bars.avi" -map 0:v:0 -c:v copy -f rawvideo "$out/div3_bars.bin"

# Streams the core refuses: interlaced, quarter-sample and data-partitioned VOLs.
encode refuse_ildct 128x96 m4v "${mpeg4[@]}" -flags +ildct
encode refuse_qpel 128x96 m4v "${mpeg4[@]}" -flags +qpel
encode refuse_partitioned 128x96 m4v "${mpeg4[@]}" -data_partitioning 1

# The first picture of a few streams as ffmpeg decodes it, for checking the texture layer.
for f in m4v_g1.m4v m4v_mpegquant.m4v h263_ps300.h263 flv_base.flv; do
  ffq -i "$work/$f" -frames:v 1 -f rawvideo -pix_fmt yuv420p "$out/${f%.*}.frame0.yuv"
done

# Streams for the picture checks: other quantisers, a picture size that is no multiple of 16, and
# static content whose P pictures skip every macroblock.
encode m4v_q2 128x96 m4v -c:v mpeg4 -q:v 2
encode m4v_q10 128x96 m4v -c:v mpeg4 -q:v 10
encode m4v_168x136 168x136 m4v "${mpeg4[@]}"
ffq -f lavfi -i smptebars=size=128x96:rate=25 -frames:v 6 -pix_fmt yuv420p -threads 1 "${mpeg4[@]}" -f m4v \
  "$work/m4v_static.m4v"
probe "$work/m4v_static.m4v" m4v_static
cp "$work/m4v_static.m4v" "$out/m4v_static.bin"

# ffmpeg's decoding of every stream the picture tests check, and its macroblock map:
#   NAME.yuv.z   the pictures in display order (YUV 4:2:0, planar), zlib-compressed
#   NAME.mbmap   per picture in display order, the type letter, then per macroblock quantiser and class
#                ("4i", "4A", "4S", "4>", "4>+", "4<", "4X", "4D", "4d")
mbmap() { # container-file
  ffmpeg -hide_banner -nostats -threads 1 -debug mb_type+qp -i "$1" -f null - 2>&1 | python3 -c '
import re, sys
pictures = []
for line in sys.stdin:
    m = re.match(r"^\[(?:mpeg4|h263|flv) @ 0x[0-9a-f]+\] (.*)$", line.rstrip("\n"))
    if not m:
        continue
    text = m.group(1)
    t = re.match(r"New frame, type: (\w)", text)
    if t:
        pictures.append([t.group(1)])
    elif pictures and re.fullmatch(r"(\s*\d+[^\d\s][+]?)+\s*", text):
        pictures[-1] += [q + c + plus for q, c, plus in re.findall(r"(\d+)([^\d\s])([+]?)", text)]
for p in pictures:
    print(" ".join(p))
'
}
pictures() { # name container-file
  ffq -threads 1 -i "$2" -fps_mode passthrough -pix_fmt yuv420p -f rawvideo - \
    | python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))' \
    > "$out/$1.yuv.z"
}
reference() { # name container-file
  pictures "$1" "$2"
  mbmap "$2" > "$out/$1.mbmap"
}
for f in m4v_base.m4v m4v_q2.m4v m4v_q10.m4v m4v_g1.m4v m4v_bf2.m4v m4v_mv4.m4v m4v_ps300.m4v \
  m4v_mpegquant.m4v m4v_168x136.m4v m4v_static.m4v xvid_base.avi dx50_base.avi xvid_bf2.avi dx50_bf2.avi \
  libxvid.avi h263_base.h263 h263_ps300.h263 flv_base.flv; do
  reference "${f%.*}" "$work/$f"
done
# ffmpeg prints no macroblock map for DIV3: its pictures only.
pictures div3_base "$work/div3_base.avi"
pictures div3_bars "$work/div3_bars.avi"

encoder_streams

# Header seeds: a kind byte (0 MP4V, 1 H263, 2 FLV1, 3 DIV3), then the first packets of a stream, each behind
# its 16-bit big-endian length.
seed() { # name kind-byte packet-count [corpus [seed name]]
  local name="$1" kind="$2" count="$3" target="${4:-Mpeg4Headers}" file="${5:-$1}" offset=0 size
  {
    printf "\\x$kind"
    while read -r size; do
      printf "\\x$(printf %02x $((size >> 8)))\\x$(printf %02x $((size & 255)))"
      head -c $((offset + size)) "$out/$name.bin" | tail -c "$size"
      offset=$((offset + size))
    done < <(head -n "$count" "$out/$name.packets" | cut -d, -f1)
  } > "$corpus/$target/$file"
}
seed m4v_ps300 00 2
seed m4v_bf2 00 3
seed h263_ps300 01 2
seed flv_base 02 2
seed refuse_qpel 00 1
seed div3_base 03 2
# Frame seeds in the same form, decoded whole.
mkdir -p "$corpus/Mpeg4Frames"
seed m4v_ps300 00 3 Mpeg4Frames
seed m4v_bf2 00 5 Mpeg4Frames
seed m4v_mv4 00 3 Mpeg4Frames
seed h263_ps300 01 3 Mpeg4Frames
seed flv_base 02 2 Mpeg4Frames
seed div3_base 03 3 Mpeg4Frames
# Kind byte + 4: the plain motion routines and transform instead of the SSE2 ones.
seed m4v_bf2 04 5 Mpeg4Frames m4v_bf2-plain
seed h263_ps300 05 3 Mpeg4Frames h263_ps300-plain
# Block seeds: four selector bytes (routine, quantiser, scan/table/first index, pattern and intra
# flags), then coded data from inside an intra picture.
block_seed() { # name selector-bytes source
  { printf "$2"; head -c 600 "$out/$3.bin" | tail -c 400; } > "$corpus/Mpeg4Blocks/$1"
}
block_seed h263_inter '\x01\x05\x00\x00' m4v_g1
block_seed short_header '\x02\x0d\x08\x00' h263_ps300
block_seed flv2 '\x02\x03\x28\x00' flv_base
block_seed mpeg_quant '\x00\x0c\x04\x00' m4v_mpegquant
block_seed intra_macroblock '\x03\x04\x00\xff' m4v_g1
# Routine byte bit 2: the generic transform instead of the SSE2 one.
block_seed mpeg_quant-generic '\x04\x0c\x04\x00' m4v_mpegquant
block_seed intra_macroblock-generic '\x07\x04\x00\xff' m4v_g1
echo "MPEG-4 family fixtures in $out"
