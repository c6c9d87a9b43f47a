#!/usr/bin/env bash
# Installs what is missing, builds, and runs the TV client with the given options.
# When the client would use the built-in service hosts (no --service, QUELLAR_SERVICE_HOSTS or
# registry hosts), it first makes the demo media and starts the demo TV service on
# 127.0.0.1:18081-18084, which runs as long as the client does, and keeps the client's data in
# build/demo/data unless QUELLAR_DATA_DIR says otherwise.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/tools/ensure-deps.sh"
"$root/tools/build.sh" >&2
build="${BUILD_DIR:-$root/build}"
program="$build/platform/linux/quellartv"
for argument in "$@"; do
  case "$argument" in
    --help|-h) exec "$program" "$@" ;;
  esac
done

hosts="$("$program" --print-service-hosts "$@")"
defaults=$'127.0.0.1:18081\n127.0.0.1:18082\n127.0.0.1:18083\n127.0.0.1:18084'
if [ "$hosts" = "$defaults" ]; then
  media="$build/demo/media"
  "$root/tools/demo-media/make-demo-media.sh" "$media" "$build/tools/xs-mux/xs-mux" >&2
  mkdir -p "$build/demo"
  ready="$(mktemp "$build/demo/.service-ready.XXXXXX")"
  python3 "$root/tools/demo-service/demo_service.py" --media "$media" --log "$build/demo/service.log" >"$ready" &
  service=$!
  trap 'kill "$service" 2>/dev/null || true; wait "$service" 2>/dev/null || true; rm -f "$ready"' EXIT
  # The service says "ready" once all four ports listen; it ends at once, naming the port, when
  # one of them is taken.
  for _ in $(seq 100); do
    grep -q '^ready' "$ready" && break
    if ! kill -0 "$service" 2>/dev/null; then
      echo "run.sh: the demo service did not start (see the line above)" >&2
      exit 1
    fi
    sleep 0.1
  done
  grep -q '^ready' "$ready" || { echo "run.sh: the demo service did not get ready" >&2; exit 1; }
  if [ -z "${QUELLAR_DATA_DIR:-}" ]; then
    export QUELLAR_DATA_DIR="$build/demo/data"
    mkdir -p -m 700 "$QUELLAR_DATA_DIR"
  fi
  echo "run.sh: the demo TV service runs on 127.0.0.1:18081-18084 (log: $build/demo/service.log)" >&2
fi
status=0
"$program" "$@" || status=$?
exit "$status"
