#!/usr/bin/env bash
# Installs the Debian packages the build needs, asking apt only for what is missing.
set -euo pipefail

# Build and tests (lld links the test programs); libogg cuts the Vorbis tests' packets from their pages.
# ffmpeg, python3 and the libjpeg-turbo tools (cjpeg, djpeg) make test media and
# run test peers, curl and xmllint check what the network and XML code serve and write, libavcodec,
# libavformat, libswscale, libswresample and libavfilter are benchmark peers as libxml2, expat and pixman are, and clang
# with its runtime serves the optional libFuzzer build (tools/fuzz.sh).
# zip, unzip and 7z make and check the archive tests' fixtures; ImageMagick reads the screenshots.
# ALSA and SDL2 carry the sound output and the host window; sox reads back the WAV files it writes;
# nginx-light is the TV service's login server in the dialogs page tests.
# Xvfb and xdotool give the window tests a display and drive it; x11-utils (xwininfo, xev) lists its
# windows and watches what they ask of a window manager.
# FreeType and the DejaVu fonts draw the device bitmap's text. iproute2's ss shows that the demo
# service listens on the loopback only.
# The ARM and mingw binutils and qemu make and check the code the plug-in loader and the code
# emitter handle.
packages=(cmake ninja-build g++ ccache lld libgtest-dev googletest libgmock-dev libbenchmark-dev
  zlib1g-dev gzip libpng-dev libjpeg62-turbo-dev libvorbisidec-dev libogg-dev
  ffmpeg libavcodec-dev libavformat-dev libswscale-dev libswresample-dev libavfilter-dev python3 file curl libxml2-utils libxml2-dev libexpat1-dev libjpeg-turbo-progs clang libclang-rt-14-dev
  binutils-arm-linux-gnueabi qemu-user binutils-mingw-w64-i686
  zip unzip p7zip-full imagemagick
  libasound2-dev libsdl2-dev sox libpixman-1-dev libfreetype-dev fonts-dejavu-core
  xvfb xdotool x11-utils nginx-light iproute2)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
