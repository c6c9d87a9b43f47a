#!/usr/bin/env bash
# Writes the media-processing test pictures and sounds and ffmpeg's conversions of them. The
# outputs are committed with this script, so the tests never run ffmpeg and their references do
# not follow its version (made with Debian 12's ffmpeg 5.1).
#
#   tools/make-mediaproc-fixtures.sh [section...]   sections: convert scale turn fused rgb16 pcm codeclist filters video (default: every section)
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

# Scaling: ramps whose samples equal their column (or row), swscale's nearest and bilinear
# scalings of them cut to the two lines that matter, and testsrc2 pictures with swscale's bicubic
# enlargements of them.
section_scale() {
  local dir="$fixtures/scale"
  mkdir -p "$dir"
  rm -f "$dir"/*.yuv
  ff -f lavfi -i "nullsrc=s=256x64,format=yuv420p,geq=lum='X':cb='X':cr='X'" -frames:v 1 -f rawvideo "$dir/ramp-x.yuv"
  ff -f lavfi -i "nullsrc=s=64x256,format=yuv420p,geq=lum='Y':cb='Y':cr='Y'" -frames:v 1 -f rawvideo "$dir/ramp-y.yuv"
  local flags
  for flags in neighbor bilinear; do
    local width height
    for width in 64 96 128 160 200 240 320 384 504 800; do
      ff -f rawvideo -pix_fmt yuv420p -s 256x64 -i "$dir/ramp-x.yuv" \
        -vf "scale=$width:64:flags=$flags,crop=iw:2:0:0" -f rawvideo "$dir/ramp-x.$flags.$width.yuv"
    done
    for height in 64 96 128 144 200 240 320 480; do
      ff -f rawvideo -pix_fmt yuv420p -s 64x256 -i "$dir/ramp-y.yuv" \
        -vf "scale=64:$height:flags=$flags,crop=2:ih:0:0" -f rawvideo "$dir/ramp-y.$flags.$height.yuv"
    done
  done
  local size
  for size in 176x144 320x240; do
    ff -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 1 -pix_fmt yuv420p -f rawvideo "$dir/testsrc2.$size.yuv"
  done
  ff -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$dir/testsrc2.176x144.yuv" -vf "scale=320:240:flags=bicubic" \
    -f rawvideo "$dir/testsrc2.176x144.bicubic.320x240.yuv"
  ff -f rawvideo -pix_fmt yuv420p -s 320x240 -i "$dir/testsrc2.320x240.yuv" -vf "scale=800:480:flags=bicubic" \
    -f rawvideo "$dir/testsrc2.320x240.bicubic.800x480.yuv"
}

# Quarter and half turns: testsrc2 at a width that is a multiple of 4 and at one that is not,
# turned by ffmpeg.
section_turn() {
  local dir="$fixtures/turn"
  mkdir -p "$dir"
  rm -f "$dir"/*.yuv
  local size
  for size in 176x144 174x144; do
    local base="$dir/testsrc2.$size"
    ff -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 1 -pix_fmt yuv420p -f rawvideo "$base.yuv"
    local raw=(-f rawvideo -pix_fmt yuv420p -s "$size" -i "$base.yuv")
    ff "${raw[@]}" -vf "transpose=clock" -f rawvideo "$base.clock.yuv"
    ff "${raw[@]}" -vf "transpose=cclock" -f rawvideo "$base.cclock.yuv"
    ff "${raw[@]}" -vf "hflip,vflip" -f rawvideo "$base.half.yuv"
  done
}

# Scale-and-convert: grey ramps (sample 16 + column or row) scaled by swscale's nearest choice,
# cut to two lines; testsrc2 320x240 scaled to 640x480 and converted to RGB32 straight and turned,
# cut to a band of 40 rows. Needs section scale's testsrc2 pictures.
section_fused() {
  local dir="$fixtures/fused"
  mkdir -p "$dir"
  rm -f "$dir"/*.yuv "$dir"/*.bgra
  local width height pair
  for width in 208 200 176; do
    ff -f lavfi -i "nullsrc=s=${width}x16,format=yuv420p,geq=lum='16+X':cb=128:cr=128" -frames:v 1 \
      -f rawvideo "$dir/grey-x.$width.yuv"
    ff -f lavfi -i "nullsrc=s=16x${width},format=yuv420p,geq=lum='16+Y':cb=128:cr=128" -frames:v 1 \
      -f rawvideo "$dir/grey-y.$width.yuv"
  done
  for pair in 208:240 176:320 200:176 176:100; do
    width=${pair%:*}
    local to=${pair#*:}
    ff -f rawvideo -pix_fmt yuv420p -s "${width}x16" -i "$dir/grey-x.$width.yuv" \
      -vf "scale=$to:16:flags=neighbor,crop=iw:2:0:0" -f rawvideo "$dir/grey-x.$width.$to.yuv"
    ff -f rawvideo -pix_fmt yuv420p -s "16x${width}" -i "$dir/grey-y.$width.yuv" \
      -vf "scale=16:$to:flags=neighbor,crop=2:ih:0:0" -f rawvideo "$dir/grey-y.$width.$to.yuv"
  done
  local chain="scale=flags=neighbor,format=yuv444p,scale=640:480:flags=neighbor"
  local toRgb="scale=flags=neighbor+full_chroma_int+accurate_rnd,format=bgra"
  local raw=(-f rawvideo -pix_fmt yuv420p -s 320x240 -i "$fixtures/scale/testsrc2.320x240.yuv")
  ff "${raw[@]}" -vf "$chain,$toRgb,crop=640:40:0:220" -f rawvideo "$dir/testsrc2.640x480.straight.bgra"
  ff "${raw[@]}" -vf "$chain,transpose=cclock,$toRgb,crop=480:40:0:300" -f rawvideo "$dir/testsrc2.640x480.cclock.bgra"
  ff "${raw[@]}" -vf "$chain,transpose=clock,$toRgb,crop=480:40:0:300" -f rawvideo "$dir/testsrc2.640x480.clock.bgra"
}

# The 16-bit RGB scaler: gray8 ramps whose samples equal their column (or row), and swscale's
# nearest choices for them.
section_rgb16() {
  local dir="$fixtures/rgb16"
  mkdir -p "$dir"
  rm -f "$dir"/*.gray
  local pair
  for pair in 176:320 176:100 240:120 240:400; do
    local from=${pair%:*} to=${pair#*:}
    ff -f lavfi -i "nullsrc=s=${from}x2,format=gray,geq=lum='X'" -frames:v 1 \
      -vf "scale=$to:1:flags=neighbor" -f rawvideo "$dir/ramp-x.$from.$to.gray"
  done
  for pair in 176:100 176:120 176:320 240:480; do
    local from=${pair%:*} to=${pair#*:}
    ff -f lavfi -i "nullsrc=s=2x${from},format=gray,geq=lum='Y'" -frames:v 1 \
      -vf "scale=2:$to:flags=neighbor" -f rawvideo "$dir/ramp-y.$from.$to.gray"
  done
}

# PCM conversion: short WAV clips in the layouts decoders deliver, and swresample's conversions of
# them (without dither, so the width conversions are exact) as raw 16-bit little-endian samples.
section_pcm() {
  local dir="$fixtures/pcm"
  mkdir -p "$dir"
  rm -f "$dir"/*.wav "$dir"/*.s16
  local pair="sine=f=440:r=RATE:d=0.1[a];sine=f=660:r=RATE:d=0.1[b];[a][b]amerge=inputs=2"
  ff -filter_complex "${pair//RATE/22050}" -c:a pcm_u8 -f wav "$dir/pair.22050.u8.wav"
  ff -filter_complex "${pair//RATE/48000}" -c:a pcm_s24le -f wav "$dir/pair.48000.s24.wav"
  local tones="0.2*sin(2*PI*300*t)|0.2*sin(2*PI*500*t)|0.2*sin(2*PI*700*t)|0.2*sin(2*PI*90*t)"
  tones="$tones|0.2*sin(2*PI*1100*t)|0.2*sin(2*PI*1300*t)"
  ff -f lavfi -i "aevalsrc=$tones:s=48000:c=5.1:d=0.1" -c:a pcm_s16le -f wav "$dir/six.48000.s16.wav"
  local rate
  for rate in 44100 22050; do
    ff -f lavfi -i "sine=f=1000:r=$rate:d=0.2" -c:a pcm_s16le -f wav "$dir/sine.$rate.s16.wav"
  done
  ff -i "$dir/pair.22050.u8.wav" -c:a pcm_s16le -f s16le "$dir/pair.22050.u8.s16"
  ff -i "$dir/pair.48000.s24.wav" -c:a pcm_s16le -f s16le "$dir/pair.48000.s24.s16"
  ff -i "$dir/pair.22050.u8.wav" -af "aformat=sample_fmts=s16,pan=mono|c0=0.5*c0+0.5*c1" -c:a pcm_s16le -f s16le "$dir/pair.22050.mono.s16"
  ff -i "$dir/six.48000.s16.wav" -af "pan=stereo|c0=c0+0.5*c2+0.25*c3+0.5*c4|c1=c1+0.5*c2+0.25*c3+0.5*c5" \
    -c:a pcm_s16le -f s16le "$dir/six.48000.stereo.s16"
  ff -i "$dir/sine.44100.s16.wav" -af aresample=48000 -c:a pcm_s16le -f s16le "$dir/sine.44100.48000.s16"
  ff -i "$dir/sine.44100.s16.wav" -af aresample=22050 -c:a pcm_s16le -f s16le "$dir/sine.44100.22050.s16"
  ff -i "$dir/sine.22050.s16.wav" -af aresample=44100 -c:a pcm_s16le -f s16le "$dir/sine.22050.44100.s16"
}

# The rendering resolver's codec list: one video entry named by characters and two audio entries
# named by number, one of them above 0x9F so that its digits include letters.
section_codeclist() {
  local dir="$fixtures/codeclist"
  mkdir -p "$dir"
  cat > "$dir/codecs.xml" <<'XML'
<?xml version="1.0" encoding="utf-8"?>
<CODECS name="resolver test">
  <VIDEOFILTER name="Planar video" fourccid="YV12" version="3"/>
  <AUDIOFILTER name="MPEG layer 3" fourccint="0x55"/>
  <AUDIOFILTER name="Numbered audio" fourccint="0xAB"/>
</CODECS>
XML
}

# The picture filters: testsrc2 at two sizes whose planes are not multiples of 32 bytes and a random
# picture; the brightness/contrast/saturation/hue constants of six settings by their formulas
# (bcsh.constants: one line "b c s h offset gain cos sin" each) and geq's results of the per-sample
# function with those constants. geq needs nearest sampling: its bilinear default changes chroma at
# slice edges.
section_filters() {
  local dir="$fixtures/filters"
  mkdir -p "$dir"
  rm -f "$dir"/*.yuv "$dir"/*.yuva "$dir"/*.bgra "$dir"/bcsh.constants
  ff -f lavfi -i "testsrc2=size=176x144:rate=25" -frames:v 1 -pix_fmt yuv420p -f rawvideo "$dir/testsrc2.176x144.yuv"
  ff -f lavfi -i "testsrc2=size=100x60:rate=25" -frames:v 1 -pix_fmt yuv420p -f rawvideo "$dir/testsrc2.100x60.yuv"
  python3 -c "import random,sys; r=random.Random(51); sys.stdout.buffer.write(bytes(r.randrange(256) for _ in range(64*48*3//2)))" \
    > "$dir/random.64x48.yuv"
  python3 - > "$dir/bcsh.constants" <<'PY'
import math
def trunc_div(a, b):
    return int(a / b) if a * b >= 0 else -(abs(a) // abs(b))
for b, c, s, h in [(70, 60, 80, 65), (100, 50, 50, 50), (20, 90, 10, 30), (50, 50, 50, 75), (0, 0, 50, 50), (50, 100, 100, 100)]:
    offset, gain = 0, 128
    if not (b == 50 and c == 50):
        offset, gain = trunc_div((b - 50) * 256, 100), trunc_div(c * 256, 100)
    cos, sin = 64, 0
    if not (c == 50 and s == 50 and h == 50):
        g = s * c * 0.0256
        angle = (h - 50) * 0.0628318
        cos, sin = int(math.cos(angle) * g), int(math.sin(-angle) * g)
    print(b, c, s, h, offset, gain, cos, sin)
PY
  local picture size b c s h offset gain cos sin
  while read -r b c s h offset gain cos sin; do
    for picture in testsrc2.176x144 testsrc2.100x60 random.64x48; do
      size="${picture#*.}"
      ff -f rawvideo -pix_fmt yuv420p -s "$size" -i "$dir/$picture.yuv" \
        -vf "geq=lum='clip($offset+floor(lum(X,Y)*$gain/128),0,255)':cb='clip(floor(((cb(X,Y)-128)*$cos-(cr(X,Y)-128)*$sin)/64)+128,0,255)':cr='clip(floor(((cb(X,Y)-128)*$sin+(cr(X,Y)-128)*$cos)/64)+128,0,255)':interpolation=nearest" \
        -f rawvideo "$dir/$picture.bcsh.$b.$c.$s.$h.yuv"
    done
  done < "$dir/bcsh.constants"
  # The OSD logo: 64x48 testsrc2 with alpha 0 left of x = 8, 255 right of x = 56 and a ramp
  # between, as bgra and as yuva420p, and ffmpeg's overlay of it at (40, 30) on the 176x144 frame.
  local logo="testsrc2=size=64x48:rate=25,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='clip((X-8)*255/48,0,255)'"
  ff -f lavfi -i "$logo" -frames:v 1 -pix_fmt bgra -f rawvideo "$dir/logo.64x48.bgra"
  ff -f lavfi -i "$logo" -frames:v 1 -pix_fmt yuva420p -f rawvideo "$dir/logo.64x48.yuva"
  ff -f rawvideo -pix_fmt yuv420p -s 176x144 -i "$dir/testsrc2.176x144.yuv" \
    -f rawvideo -pix_fmt yuva420p -s 64x48 -i "$dir/logo.64x48.yuva" \
    -filter_complex "[0][1]overlay=40:30:format=yuv420" -f rawvideo "$dir/testsrc2.176x144.logo.yuv"
  # The logo a quarter turn clockwise, as the overlay OSD draws it onto a surface turned by one.
  ff -f rawvideo -pix_fmt bgra -s 64x48 -i "$dir/logo.64x48.bgra" -vf transpose=clock -f rawvideo "$dir/logo.64x48.clock.bgra"
}

# The video manager: ten testsrc2 pictures at 96x64, ffmpeg's per-frame checksums of them and the
# last one converted to RGB32.
section_video() {
  local dir="$fixtures/video" size=96x64
  mkdir -p "$dir"
  ff -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 10 -pix_fmt yuv420p -f rawvideo "$dir/testsrc2-10.yuv"
  ff -f lavfi -i "testsrc2=size=$size:rate=25" -frames:v 10 -pix_fmt yuv420p -f framecrc "$dir/testsrc2-10.framecrc"
  ff -f rawvideo -pix_fmt yuv420p -s "$size" -i "$dir/testsrc2-10.yuv" -vf "select=eq(n\\,9),scale=flags=neighbor+full_chroma_int+accurate_rnd,format=bgra" \
    -frames:v 1 -f rawvideo "$dir/testsrc2-10.last.bgra"
}

sections=("$@")
[ ${#sections[@]} -gt 0 ] || sections=(convert scale turn fused rgb16 pcm codeclist filters video)
for section in "${sections[@]}"; do
  "section_$section"
done
