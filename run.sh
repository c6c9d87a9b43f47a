#!/usr/bin/env bash
# Installs what is missing, builds, and runs the TV client.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/tools/ensure-deps.sh"
"$root/tools/build.sh" >&2
exec "${BUILD_DIR:-$root/build}/platform/linux/quellartv" "$@"
