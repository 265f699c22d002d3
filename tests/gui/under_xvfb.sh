#!/usr/bin/env bash
# Runs a command against an Xvfb server of its own, on the xcb platform:
#   under_xvfb.sh WIDTHxHEIGHT SCALE COMMAND [ARGUMENT...]
# The server picks a free display and says which once it accepts clients;
# it is ended when the command ends.
set -euo pipefail
size=$1 scale=$2
shift 2
work=$(mktemp -d)
server=
cleanup() {
    [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset \
    3>"$work/display" 2>"$work/xvfb.log" &
server=$!
# Bounded: a server that never starts fails the run instead of hanging it.
if ! read -r -t 60 display <"$work/display"; then
    echo "under_xvfb: Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR="$scale" "$@"
