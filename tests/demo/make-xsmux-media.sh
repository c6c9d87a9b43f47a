#!/bin/sh
# Makes the inputs of xs-mux's test in the folder $1 and packs them with the xs-mux at $2: four
# seconds of testsrc at 128x96 and 25 frames/s coded by libxvid with two B pictures between
# references (xvid.m4v, its packet list xvid.packets), a Vorbis tone (tone.ogg), ffmpeg's own
# decode of the video in display order (ffmpeg.yuv) with each picture's time in seconds
# (ffmpeg.times) and the X-stream (xvid.xs). Then for each RATE:CHANNELS:FRAMES, a tone of that many
# frames (tone-RATE.ogg), ffmpeg's decode of it (tone-RATE.s16) and the same pictures with it
# (tone-RATE.xs): the lengths end inside a packet, one before the pictures and one after them.
set -eu
out="$1"
xsmux="$2"
for tool in ffmpeg ffprobe; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is missing: install the Debian package ffmpeg" >&2; exit 2; }
done
ff() { ffmpeg -nostdin -loglevel error -y "$@"; }
ff -f lavfi -i testsrc=size=128x96:rate=25:duration=4 -c:v libxvid -bf 2 -g 25 -q:v 4 -f m4v "$out/xvid.m4v"
ffprobe -v error -show_packets -show_entries packet=pts_time,pos,size,flags -of compact=p=0 "$out/xvid.m4v" \
  > "$out/xvid.packets"
ff -f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 -ac 2 -c:a libvorbis -f ogg "$out/tone.ogg"
ff -i "$out/xvid.m4v" -fps_mode passthrough -pix_fmt yuv420p -f rawvideo "$out/ffmpeg.yuv"
ffprobe -v error -show_frames -show_entries frame=pts_time -of csv=p=0 "$out/xvid.m4v" > "$out/ffmpeg.times"
"$xsmux" "$out/xvid.xs" mp4v 128 96 25 "$out/xvid.m4v" "$out/xvid.packets" "$out/tone.ogg"
for tone in 44100:2:136717 32000:1:141117; do
  rate="${tone%%:*}"; rest="${tone#*:}"; channels="${rest%%:*}"; frames="${rest#*:}"
  ff -f lavfi -i "sine=frequency=440:sample_rate=$rate:duration=5" -af "atrim=end_sample=$frames" -ac "$channels" \
    -c:a libvorbis -f ogg "$out/tone-$rate.ogg"
  ff -i "$out/tone-$rate.ogg" -f s16le "$out/tone-$rate.s16"
  "$xsmux" "$out/tone-$rate.xs" mp4v 128 96 25 "$out/xvid.m4v" "$out/xvid.packets" "$out/tone-$rate.ogg"
done
