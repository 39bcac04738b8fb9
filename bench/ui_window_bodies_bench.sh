#!/usr/bin/env bash
# Bodies built to be costly to lay out, in the real window: the test-hooks
# build of BUILD under WebKitWebDriver on its own display and session bus,
# the messages delivered by the window tests' mail server (e2e_peers). The
# time from a click on the row to the message frame reporting its height
# goes into OUT/ui_window_bench.json as UI_Window/BodyFrameHeight/*
# (target: at most 1 s for each shape), the time to its last report (a long
# body shows a slice at a time) as UI_Window/BodyFrameSettled/*, the longest
# time the page did not answer meanwhile as UI_Window/BodyStall/*, and the
# time another
# conversation chosen meanwhile takes to show as UI_Window/BodySwitchAway/*
# (targets 300 ms). OSTRAKON_BODY_SHAPES=name,... times only those shapes
# (the list must show every row at once: a dozen or fewer);
# OSTRAKON_WINDOW_RUNS=n and OSTRAKON_WINDOW_WARMUP=0 for a quick look.
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
node_bin=$root/tools/node/node_modules/.bin
window=$(find "$build" -maxdepth 3 -type f -name ostrakon -perm -u+x | head -n 1)
peers=$build/testing/e2e/e2e_peers
seed=$build/testing/e2e/e2e_seed
for need in "$node_bin/node" "$root/ui/node_modules" "$window" "$peers" "$seed" /usr/bin/WebKitWebDriver; do
  if [[ -z $need || ! -e $need ]]; then
    echo "ui window bodies bench: missing ${need:-the ostrakon window} (a test-hooks build with OSTRAKON_BENCH, tools/node, webkit2gtk-driver)" >&2
    exit 1
  fi
done
cd "$root/ui"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  env PATH="$node_bin:$PATH" NODE_ENV=production TZ=Europe/Moscow \
  OSTRAKON_BINARY="$window" OSTRAKON_E2E_PEERS="$peers" OSTRAKON_E2E_SEED="$seed" \
  OSTRAKON_BENCH_OUT="$out/ui_window_bench.json" \
  node node_modules/vitest/vitest.mjs run -c vitest.window.config.ts bench/window/bodies.bench.ts
