#!/usr/bin/env bash
# Writes the codec test streams and their references with ffmpeg. The outputs are committed with
# this script, so the codec tests never run ffmpeg and their references do not follow its version.
#
#   tools/make-codec-fixtures.sh [section...]   sections: h264, h264_changes, h264_large, h264_residual, audio,
#                                               audio_length (default: all but h264_changes and h264_large)
#   tools/make-codec-fixtures.sh bench <build>  benchmark inputs into <build>/codecs-bench/ (not committed)
#
# Each section is one function, independent of the others; a codec adds its own.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
fixtures="$root/tests/codecs/fixtures"
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }

# The header fields the H.264 core keeps, as "name value" lines under one "SPS", "PPS" or "SLICE"
# line per unit, taken from ffmpeg's trace_headers dump (its Extradata copy is left out).
h264_headers() {
  ffmpeg -nostdin -hide_banner -nostats -i "$1" -c copy -bsf:v trace_headers -f null - 2>&1 |
    sed -n 's/^\[trace_headers @ [0-9a-fx]*\] //p' | awk '
      /^Extradata/ { skip = 1; next }
      /^Packet:/ { skip = 0; section = ""; next }
      skip { next }
      /^Sequence Parameter Set/ { section = "SPS"; print section; next }
      /^Picture Parameter Set/ { section = "PPS"; print section; next }
      /^Slice Header/ { section = "SLICE"; print section; next }
      /^[A-Z]/ { section = ""; next }
      section != "" && NF >= 4 && $(NF - 1) == "=" {
        name = $2
        if (name ~ /^(nal_ref_idc|nal_unit_type|profile_idc|seq_parameter_set_id|log2_max_frame_num_minus4|pic_order_cnt_type|log2_max_pic_order_cnt_lsb_minus4|max_num_ref_frames|pic_width_in_mbs_minus1|pic_height_in_map_units_minus1|frame_mbs_only_flag|direct_8x8_inference_flag|timing_info_present_flag|nal_hrd_parameters_present_flag|vcl_hrd_parameters_present_flag|pic_struct_present_flag|pic_parameter_set_id|entropy_coding_mode_flag|bottom_field_pic_order_in_frame_present_flag|num_ref_idx_l[01]_default_active_minus1|weighted_pred_flag|weighted_bipred_idc|pic_init_qp_minus26|chroma_qp_index_offset|deblocking_filter_control_present_flag|redundant_pic_cnt_present_flag|first_mb_in_slice|slice_type|frame_num|pic_order_cnt_lsb|direct_spatial_mv_pred_flag|num_ref_idx_active_override_flag|num_ref_idx_l[01]_active_minus1|no_output_of_prior_pics_flag|long_term_reference_flag|adaptive_ref_pic_marking_mode_flag|memory_management_control_operation|difference_of_pic_nums_minus1|long_term_pic_num|long_term_frame_idx|max_long_term_frame_idx_plus1|slice_qp_delta|disable_deblocking_filter_idc|slice_alpha_c0_offset_div2|slice_beta_offset_div2)$/)
          print name, $NF
      }'
}

h264_stream() { # name frames size source-filter x264-profile x264-params [extra ffmpeg options]
  local name="$1" frames="$2" size="$3" source="$4" profile="$5" params="$6"
  shift 6
  ff -f lavfi -i "$source=size=$size:rate=25" "$@" -frames:v "$frames" -pix_fmt yuv420p \
    -c:v libx264 -profile:v "$profile" -x264-params "$params" -f h264 "$fixtures/h264/$name.h264"
  h264_headers "$fixtures/h264/$name.h264" > "$fixtures/h264/$name.headers"
  h264_framecrc "$fixtures/h264/$name.h264" "$fixtures/h264/$name.framecrc"
}

# ffmpeg's decoded pictures, one Adler-32 per picture, each at the size it was coded with;
# decoder options go before the input.
h264_framecrc() { # stream output [decoder options]
  local stream="$1" output="$2"
  shift 2
  case "$(basename "$stream")" in refused-*) return 0 ;; esac
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" -i "$stream" -fps_mode passthrough \
    -autoscale 0 -pix_fmt yuv420p -f framecrc - | grep -v '^#' > "$output"
}

section_h264() {
  mkdir -p "$fixtures/h264"
  rm -f "$fixtures/h264/"*.h264 "$fixtures/h264/"*.headers "$fixtures/h264/"*.framecrc
  local base="slices=1:sliced-threads=0:threads=1"
  local main="cabac=0:bframes=2:b-pyramid=none:weightp=0:$base"
  h264_stream baseline 30 176x144 testsrc2 baseline "$base"
  for extra in ref=1 qp=10 qp=26 qp=40 qp=51 deblock=-6,-6 deblock=6,6 no-deblock=1 partitions=all \
      constrained-intra=1; do
    h264_stream "baseline-${extra//[=,]/_}" 30 176x144 testsrc2 baseline "$base:$extra"
  done
  h264_stream baseline-keyint_1 10 176x144 testsrc2 baseline "$base:keyint=1"
  h264_stream baseline-qp_1 10 176x144 testsrc2 baseline "$base:qp=1"
  h264_stream baseline-16x16 30 16x16 testsrc2 baseline "$base"
  h264_stream baseline-1280x720 3 1280x720 testsrc2 baseline "$base"
  h264_stream baseline-busy 30 176x144 mandelbrot baseline "$base" -vf noise=alls=12:allf=t
  h264_stream main-weightb_0 30 176x144 testsrc2 main "$main:weightb=0"
  h264_stream main-weightb_1 30 176x144 testsrc2 main "$main:weightb=1"
  h264_stream main-temporal 30 176x144 testsrc2 main "$main:direct=temporal:weightb=0"
  # Small B streams: the fuzzing seeds of whole B pictures.
  h264_stream main-32x32-spatial 10 32x32 testsrc2 main "$main:weightb=1"
  h264_stream main-32x32-temporal 10 32x32 testsrc2 main "$main:direct=temporal:weightb=1"
  for name in main-weightb_0 main-weightb_1 main-temporal; do
    h264_framecrc "$fixtures/h264/$name.h264" "$fixtures/h264/$name.noref.framecrc" -skip_loop_filter noref
    h264_framecrc "$fixtures/h264/$name.h264" "$fixtures/h264/$name.nofilter.framecrc" -skip_loop_filter all
  done
  # Several slices per picture: the core outputs no picture of it.
  h264_stream refused-zerolatency 10 176x144 testsrc2 baseline "threads=4" -tune zerolatency
  # Refused: qp=0 turns baseline into High 4:4:4 Predictive; the second keeps CABAC on.
  h264_stream refused-qp_0 10 176x144 testsrc2 baseline "$base:qp=0"
  h264_stream refused-cabac 10 176x144 testsrc2 main "$base"

  local corpus="$root/fuzz/codecs/corpus"
  mkdir -p "$corpus/H264Stream" "$corpus/H264Utils"
  rm -f "$corpus/H264Stream/"* "$corpus/H264Utils/"*
  # The stream entry point reads its first byte as the framing choice: even "H264", odd "AVC1".
  for name in baseline-16x16 main-weightb_0 main-32x32-spatial main-32x32-temporal refused-cabac; do
    { printf '\x00'; cat "$fixtures/h264/$name.h264"; } > "$corpus/H264Stream/$name"
  done
  python3 - "$fixtures/h264/baseline-16x16.h264" "$corpus/H264Stream/baseline-16x16-avc1" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
units, i = [], 0
def next_start(i):
    j = data.find(b'\x00\x00\x01', i)
    return len(data) if j < 0 else j
i = next_start(0) + 3
while i < len(data):
    j = next_start(i)
    end = j - 1 if j < len(data) and data[j - 1] == 0 else j
    units.append(data[i:end])
    i = j + 3
out = bytearray(b'\x01')
for unit in units:
    out += len(unit).to_bytes(4, 'big') + unit
open(sys.argv[2], 'wb').write(out)
PY
  # The utilities entry point takes the parameter sets at the start of a stream.
  for name in baseline-16x16 baseline-1280x720 main-weightb_0; do
    head -c 64 "$fixtures/h264/$name.h264" > "$corpus/H264Utils/$name"
  done
  section_h264_changes
  section_h264_large
}

# An IDR and a P picture of noise at a low QP: each slice unit is longer than 262,144 bytes. Also run
# on its own; section_h264 clears this stream and calls it again.
section_h264_large() {
  h264_stream baseline-large-units 2 640x480 mandelbrot baseline "slices=1:sliced-threads=0:threads=1:qp=18" \
    -vf noise=alls=40:allf=t
}

# Streams that change under the core: two sizes joined, and kinds it refuses (interlaced, explicit
# weighted prediction). Also run on its own; section_h264 clears these files and calls it again.
section_h264_changes() {
  local base="slices=1:sliced-threads=0:threads=1"
  local main="cabac=0:bframes=2:b-pyramid=none:weightp=0:$base"
  local joined="$fixtures/h264/joined-176x144-320x240"
  for size in 176x144 320x240; do
    ff -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 25 -pix_fmt yuv420p -c:v libx264 -profile:v main \
      -x264-params "$main:weightb=0" -f h264 "$joined.$size"
  done
  cat "$joined.176x144" "$joined.320x240" > "$joined.h264"
  rm -f "$joined.176x144" "$joined.320x240"
  h264_framecrc "$joined.h264" "$joined.framecrc"
  # The same size twice, the second stream asking for more references: the store grows.
  local refs="$fixtures/h264/joined-refs-1-4"
  for count in 1 4; do
    ff -f lavfi -i "testsrc2=size=64x64:rate=25" -frames:v 12 -pix_fmt yuv420p -c:v libx264 -profile:v baseline \
      -x264-params "ref=$count:$base" -f h264 "$refs.$count"
  done
  cat "$refs.1" "$refs.4" > "$refs.h264"
  rm -f "$refs.1" "$refs.4"
  h264_framecrc "$refs.h264" "$refs.framecrc"
  h264_stream refused-interlaced 6 64x64 testsrc2 main "cabac=0:interlaced=1:bframes=2:b-pyramid=none:weightp=0:$base"
  h264_stream refused-weightp 6 64x64 testsrc2 main "cabac=0:bframes=0:weightp=2:$base" -vf fade=in:0:6

  local corpus="$root/fuzz/codecs/corpus/H264Stream"
  # Byte 0 bit 7 set: the generic routines instead of the x86 ones.
  { printf '\x80'; cat "$fixtures/h264/main-32x32-temporal.h264"; } > "$corpus/main-32x32-temporal-generic"
  for name in refused-interlaced refused-weightp; do
    { printf '\x00'; cat "$fixtures/h264/$name.h264"; } > "$corpus/$name"
  done
  # Two small streams joined: the store is made again at the second size.
  { printf '\x00'; cat "$fixtures/h264/baseline-16x16.h264"; head -c 1000 "$fixtures/h264/main-32x32-spatial.h264"; } \
    > "$corpus/joined-16x16-32x32"
}

# Seeds of the residual entry point: six parameter bytes (see fuzz/codecs/H264ResidualFuzz.cpp),
# then the RBSP of the first slice x264 wrote, emulation prevention removed.
section_h264_residual() {
  local corpus="$root/fuzz/codecs/corpus/H264Residual"
  mkdir -p "$corpus"
  rm -f "$corpus/"*
  python3 - "$fixtures/h264" "$corpus" <<'PY'
import sys
fixtures, corpus = sys.argv[1], sys.argv[2]
def first_slice(name):
    data = open(f"{fixtures}/{name}.h264", 'rb').read()
    for part in data.split(b'\x00\x00\x01')[1:]:
        if part and part[0] & 0x1F in (1, 5):
            unit = part.rstrip(b'\x00')[1:]
            return unit.replace(b'\x00\x00\x03', b'\x00\x00')
    return b''
seeds = {
    'block-nc0': (bytes([0, 0, 0, 26, 0xC0, 0]), 'baseline-16x16'),
    'block-nc8-ac': (bytes([0, 9, 9, 30, 0xC0, 1]), 'baseline-qp_10'),
    'chroma-dc': (bytes([1, 0, 0, 26, 0, 0]), 'baseline-16x16'),
    'residual-intra4x4': (bytes([2, 3, 5, 20, 0xC1, 0]), 'baseline-keyint_1'),
    'residual-intra16x16': (bytes([2, 1, 2, 40, 0x82, 0x2F]), 'baseline-qp_40'),
    'residual-inter': (bytes([2, 0, 17, 51, 0x40, 0]), 'baseline-busy'),
    'pcm': (bytes([3, 0, 0, 0, 0, 0]), 'baseline-qp_1'),
}
for name, (header, source) in seeds.items():
    open(f"{corpus}/{name}", 'wb').write(header + first_slice(source)[:600])
PY
}

# Vorbis streams in Ogg, the stereo one with ffmpeg's s16 decoding (zlib-compressed), and an MPEG-2 layer III
# file that starts with a frame header, for the audio type analyser.
section_audio() {
  local audio="$fixtures/audio"
  mkdir -p "$audio"
  local two_sines=(-f lavfi -i sine=440:sample_rate=44100 -f lavfi -i sine=frequency=660:sample_rate=44100
    -filter_complex amerge -t 1)
  # Bit-exact: a fixed stream serial number and no version text, so that the files come out the same.
  local exact=(-fflags +bitexact -flags:a +bitexact)
  ff "${two_sines[@]}" -c:a libvorbis -q:a 4 "${exact[@]}" "$audio/st.ogg"
  ff -f lavfi -i sine=440:sample_rate=22050 -t 1 -c:a libvorbis -q:a 4 "${exact[@]}" "$audio/mono22050.ogg"
  # A full-scale square wave: its decoding overshoots the 16-bit range.
  ff -f lavfi -i "aevalsrc=if(lt(mod(t*220\,1)\,0.5)\,1\,-1):s=44100" -t 0.25 -c:a libvorbis -q:a 4 "${exact[@]}" \
    "$audio/square.ogg"
  ff -i "$audio/st.ogg" -f s16le - | python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))' \
    > "$audio/st.s16.z"
  ff "${two_sines[@]}" -c:a libmp3lame -ar 24000 -id3v2_version 0 -write_xing 0 "${exact[@]}" -f mp3 \
    "$audio/mpeg2-24000.mp3"

  local corpus="$root/fuzz/codecs/corpus"
  mkdir -p "$corpus/VorbisDecoder" "$corpus/StreamTypeAnalyser"
  rm -f "$corpus/VorbisDecoder/"* "$corpus/StreamTypeAnalyser/"*
  # The Vorbis entry point reads a kind byte, a size-prefixed format block, then size-prefixed
  # packets (see its source): the mono stream as kind 1 (WAVEFORMATEX with the headers), the
  # stereo one as kind 2 (the headers in the stream), both cut short.
  python3 - "$audio" "$corpus/VorbisDecoder" <<'PY'
import struct, sys
def packets(path):
    data = open(path, 'rb').read()
    out, current, at = [], b'', 0
    while at < len(data):
        segments = data[at + 26]
        table = data[at + 27:at + 27 + segments]
        at += 27 + segments
        for lace in table:
            current += data[at:at + lace]
            at += lace
            if lace < 255:
                out.append(current)
                current = b''
    return out
def part(b):
    return struct.pack('<H', len(b)) + b
mono = packets(sys.argv[1] + '/mono22050.ogg')
block = struct.pack('<HHIIHHH', 0x674f, 1, 22050, 0, 1, 16, 6) + struct.pack('<HHH', *map(len, mono[:3]))
seed = b'\x00' + part(block + b''.join(mono[:3])) + b''.join(map(part, mono[3:12])) + part(b'')
open(sys.argv[2] + '/mono22050-kind1', 'wb').write(seed)
stereo = packets(sys.argv[1] + '/st.ogg')
block = struct.pack('<hI', 2, 44100) + bytes(16)
seed = b'\x01' + part(block) + b''.join(map(part, stereo[:10])) + part(b'')
open(sys.argv[2] + '/st-kind2', 'wb').write(seed)
PY
  # The analyser entry point's first byte chooses the announced type (see its source).
  { printf '\x04'; head -c 64 "$fixtures/h264/baseline.h264"; } > "$corpus/StreamTypeAnalyser/h264"
  { printf '\x03'; head -c 64 "$fixtures/mpeg4/m4v_base.bin"; } > "$corpus/StreamTypeAnalyser/mp4v"
  { printf '\x01'; head -c 8 "$audio/mpeg2-24000.mp3"; } > "$corpus/StreamTypeAnalyser/mp3"
  printf '\x02\x12\x10' > "$corpus/StreamTypeAnalyser/aac"
}

# Vorbis streams whose last page cuts the last packet's padding, at the service's two rates, with
# ffmpeg's s16 decoding (zlib-compressed): the reference for where a decoding starts and how long it is.
section_audio_length() {
  local audio="$fixtures/audio"
  mkdir -p "$audio"
  local rate
  for rate in 44100 32000; do
    ff -f lavfi -i sine=440:sample_rate=$rate -t 2 -c:a libvorbis -q:a 4 -fflags +bitexact -flags:a +bitexact "$audio/length$rate.ogg"
    ff -i "$audio/length$rate.ogg" -f s16le - |
      python3 -c 'import sys, zlib; sys.stdout.buffer.write(zlib.compress(sys.stdin.buffer.read(), 9))' \
      > "$audio/length$rate.s16.z"
  done
}

section_bench() {
  local out="${1:?usage: make-codec-fixtures.sh bench <build folder>}/codecs-bench"
  mkdir -p "$out"
  local base="slices=1:sliced-threads=0:threads=1"
  [ -s "$out/h264-640x480.h264" ] ||
    ff -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 500 -pix_fmt yuv420p -c:v libx264 \
      -profile:v baseline -x264-params "$base" -f h264 "$out/h264-640x480.h264"
  [ -s "$out/h264-320x240.h264" ] ||
    ff -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v 500 -pix_fmt yuv420p -c:v libx264 \
      -profile:v baseline -x264-params "$base" -f h264 "$out/h264-320x240.h264"
  [ -s "$out/h264-1280x720.h264" ] ||
    ff -f lavfi -i testsrc2=size=1280x720:rate=25 -frames:v 250 -pix_fmt yuv420p -c:v libx264 \
      -profile:v baseline -x264-params "$base" -f h264 "$out/h264-1280x720.h264"
  [ -s "$out/h264-busy-640x480.h264" ] ||
    ff -f lavfi -i mandelbrot=size=640x480:rate=25 -vf noise=alls=12:allf=t -frames:v 200 -pix_fmt yuv420p \
      -c:v libx264 -profile:v baseline -x264-params "$base" -f h264 "$out/h264-busy-640x480.h264"
  # About 60 KB a picture, nearly every coefficient coded: the CAVLC residual decoding dominates.
  [ -s "$out/h264-busy-rate-640x480.h264" ] ||
    ff -f lavfi -i mandelbrot=size=640x480:rate=25 -vf noise=alls=9:allf=t -frames:v 75 -pix_fmt yuv420p \
      -c:v libx264 -profile:v baseline -crf 19 -x264-params "$base" -f h264 "$out/h264-busy-rate-640x480.h264"
  # About 600 KB a picture: every slice unit is longer than the core's first RBSP buffer.
  [ -s "$out/h264-large-units-1280x720.h264" ] ||
    ff -f lavfi -i mandelbrot=size=1280x720:rate=25 -vf noise=alls=20:allf=t -frames:v 50 -pix_fmt yuv420p \
      -c:v libx264 -profile:v baseline -crf 14 -x264-params "$base" -f h264 "$out/h264-large-units-1280x720.h264"
  [ -s "$out/vorbis-60s.ogg" ] ||
    ff -f lavfi -i sine=440:sample_rate=44100 -f lavfi -i sine=frequency=660:sample_rate=44100 \
      -filter_complex amerge -t 60 -c:a libvorbis -q:a 4 "$out/vorbis-60s.ogg"
  [ -s "$out/h264-main-640x480.h264" ] ||
    ff -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v 500 -pix_fmt yuv420p -c:v libx264 -profile:v main \
      -x264-params "cabac=0:bframes=2:b-pyramid=none:weightp=0:weightb=1:$base" -f h264 "$out/h264-main-640x480.h264"
}

if [ $# -eq 0 ]; then
  set -- h264 h264_residual audio audio_length
fi
case "$1" in
  bench) section_bench "${2:-}" ;;
  *) for section in "$@"; do "section_$section"; done ;;
esac
