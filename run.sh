#!/usr/bin/env bash
# Installs what is missing, builds, and runs the TV client with the given options.
# When the client would use the built-in service hosts (no --service, QUELLAR_SERVICE_HOSTS or
# registry hosts), it first makes the demo media and starts the demo TV service on
# 127.0.0.1:18081-18084, which runs as long as the client does, and keeps the client's data in
# build/demo/data unless QUELLAR_DATA_DIR says otherwise. When a service already answers there
# (a first ./run.sh), it is used as it is, and the client hands over to the running one.
# SIGTERM, SIGINT and SIGHUP go on to the client; the demo service ends after it.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
build="${BUILD_DIR:-$root/build}"
program="$build/platform/linux/quellartv"

# The last build that ran to its end started at this file's time: when no source is newer, a build
# would have nothing to do and the program starts at once.
built="$build/.run-built"
sources_changed() {
  [ -f "$built" ] && [ -x "$program" ] || return 0
  [ -n "$(find "$root" \( -path "$root/build*" -o -path "$root/.git" \) -prune -o -type f -newer "$built" -print \
    -quit)" ]
}
if sources_changed; then
  "$root/tools/ensure-deps.sh"
  mkdir -p "$build"
  started="$(mktemp "$build/.run-building.XXXXXX")"
  "$root/tools/build.sh" >&2 || { rm -f "$started"; exit 1; }
  mv "$started" "$built"
fi
for argument in "$@"; do
  case "$argument" in
    --help|-h|--version) exec "$program" "$@" ;;
  esac
done

hosts="$("$program" --print-service-hosts "$@")"
defaults=$'127.0.0.1:18081\n127.0.0.1:18082\n127.0.0.1:18083\n127.0.0.1:18084'
service=
if [ "$hosts" = "$defaults" ]; then
  if [ -z "${QUELLAR_DATA_DIR:-}" ]; then
    export QUELLAR_DATA_DIR="$build/demo/data"
    mkdir -p -m 700 "$QUELLAR_DATA_DIR"
  fi
  if (exec 3<>/dev/tcp/127.0.0.1/18081) 2>/dev/null; then
    echo "run.sh: a TV service already answers on 127.0.0.1:18081 (an earlier ./run.sh?): the client uses it" >&2
  else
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
    echo "run.sh: the demo TV service runs on 127.0.0.1:18081-18084 (log: $build/demo/service.log)" >&2
  fi
fi

# The client runs as a child so that the service can end after it; the signals that would end
# this script end the client instead, which closes as its window's close does.
"$program" "$@" &
client=$!
for signal in TERM INT HUP; do
  trap 'kill -'"$signal"' "$client" 2>/dev/null || true' "$signal"
done
status=0
wait "$client" || status=$?
# A trapped signal ends the wait early: wait again until the client has ended.
while kill -0 "$client" 2>/dev/null; do
  status=0
  wait "$client" || status=$?
done
exit "$status"
