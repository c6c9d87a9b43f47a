#!/usr/bin/env bash
# Installs the Debian packages the build needs, asking apt only for what is missing.
set -euo pipefail

packages=(cmake ninja-build g++ ccache libgtest-dev googletest libgmock-dev libbenchmark-dev)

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
