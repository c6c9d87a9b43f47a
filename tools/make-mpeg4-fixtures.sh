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
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/tests/codecs/fixtures/mpeg4"
corpus="$root/fuzz/codecs/corpus"
mkdir -p "$out" "$corpus/Mpeg4Headers" "$corpus/Mpeg4Blocks"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# -threads 1 everywhere: the mpeg4 encoder cuts slices per thread, so without it the bytes would depend
# on the machine's core count.
source_of() { echo "testsrc2=size=$1:rate=25"; }
ffq() { ffmpeg -hide_banner -loglevel error -y "$@"; }

probe() { # container-file name
  local file="$1" name="$2"
  ffprobe -v error -select_streams v:0 -show_packets -show_entries packet=size,pos -of csv=p=0 "$file" \
    > "$out/$name.packets"
  ffprobe -v error -select_streams v:0 -show_frames -show_entries frame=pict_type,pkt_pos -of csv=p=0 "$file" \
    > "$out/$name.frames"
}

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

# Streams the core refuses: interlaced, quarter-sample and data-partitioned VOLs.
encode refuse_ildct 128x96 m4v "${mpeg4[@]}" -flags +ildct
encode refuse_qpel 128x96 m4v "${mpeg4[@]}" -flags +qpel
encode refuse_partitioned 128x96 m4v "${mpeg4[@]}" -data_partitioning 1

# Seeds: the first two packets of a few streams, a kind byte in front (0 MP4V, 1 H263, 2 FLV1).
seed() { # name kind-byte packet-count
  local name="$1" kind="$2" count="$3" bytes
  bytes=$(head -n "$count" "$out/$name.packets" | cut -d, -f1 | paste -sd+ | bc)
  { printf "\\x$kind"; head -c "$bytes" "$out/$name.bin"; } > "$corpus/Mpeg4Headers/$name"
}
seed m4v_ps300 00 2
seed m4v_bf2 00 3
seed h263_ps300 01 2
seed flv_base 02 2
seed refuse_qpel 00 1
# Block seeds: four selector bytes, then coded data from the middle of an intra picture.
for name in m4v_g1 h263_ps300; do
  { printf '\x00\x05\x01\x00'; head -c 600 "$out/$name.bin" | tail -c 400; } > "$corpus/Mpeg4Blocks/$name"
done
{ printf '\x02\x0c\x00\x01'; head -c 600 "$out/m4v_mpegquant.bin" | tail -c 400; } > "$corpus/Mpeg4Blocks/mpegquant"
echo "MPEG-4 family fixtures in $out"
