#!/usr/bin/env bash
# The interface in the real window: the test-hooks build of BUILD under
# WebKitWebDriver on its own display and session bus, on a copy of the
# generated store (1,000,000 messages in 100,000 conversations; another
# with OSTRAKON_WINDOW_STORE=path). Medians into OUT/ui_window_bench.json.
# A third argument names another window benchmark file to run the same way.
set -euo pipefail
bench_file=${3:-bench/window/window.bench.ts}
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
node_bin=$root/tools/node/node_modules/.bin
window=$(find "$build" -maxdepth 3 -type f -name ostrakon -perm -u+x | head -n 1)
bare=$build/bench/bin/bare_window
gen=$build/bench/bin/store_gen_tool
for need in "$node_bin/node" "$root/ui/node_modules" "$window" "$bare" "$gen" /usr/bin/WebKitWebDriver; do
  if [[ -z $need || ! -e $need ]]; then
    echo "ui window bench: missing ${need:-the ostrakon window} (a test-hooks build with OSTRAKON_BENCH, tools/node, webkit2gtk-driver)" >&2
    exit 1
  fi
done
store=${OSTRAKON_WINDOW_STORE:-$("$gen" --messages 1000000 --conversations 100000)}
cd "$root/ui"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  env PATH="$node_bin:$PATH" NODE_ENV=production TZ=Europe/Moscow \
  OSTRAKON_BINARY="$window" OSTRAKON_BARE_WINDOW="$bare" OSTRAKON_WINDOW_STORE="$store" \
  OSTRAKON_BENCH_OUT="$out/ui_window_bench.json" \
  node node_modules/vitest/vitest.mjs run -c vitest.window.config.ts "$bench_file"
