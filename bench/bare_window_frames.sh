#!/usr/bin/env bash
# The frame rate a plain WebKitGTK window reaches scrolling the list's rows
# (bench/bare_window_rows.html) on its own display: what the painting path of
# this machine allows at all, beside the window bench's UI_ListScroll.
# Usage: bench/bare_window_frames.sh BUILD [OUT] [virtual|idle]
# (make bench passes OUT like every bench script; this one writes only to stdout)
set -euo pipefail
bare=$(cd "$1" && pwd)/bench/bin/bare_window
page=$(cd "$(dirname "$0")" && pwd)/bare_window_rows.html
mode=${3:-virtual}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
"$1" "file://$2?mode=$3" > "$4/out" 2>/dev/null & pid=$!
for _ in $(seq 1 240); do grep -q "\"done\"" "$4/out" 2>/dev/null && break; sleep 0.5; done
kill "$pid"; wait "$pid" 2>/dev/null || true
grep "^bare: result {" "$4/out"' _ "$bare" "$page" "$mode" "$home" 2>/dev/null
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
