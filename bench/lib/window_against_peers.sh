#!/usr/bin/env bash
# A window benchmark against the window tests' mail server: the test-hooks
# build of BUILD under WebKitWebDriver on its own display and session bus,
# the messages delivered by e2e_peers, the figures into
# OUT/ui_window_bench.json. The third argument names the benchmark file.
set -euo pipefail
bench_file=$3
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
node_bin=$root/tools/node/node_modules/.bin
window=$(find "$build" -maxdepth 3 -type f -name ostrakon -perm -u+x | head -n 1)
peers=$build/testing/e2e/e2e_peers
seed=$build/testing/e2e/e2e_seed
for need in "$node_bin/node" "$root/ui/node_modules" "$window" "$peers" "$seed" /usr/bin/WebKitWebDriver; do
  if [[ -z $need || ! -e $need ]]; then
    echo "ui window bench: missing ${need:-the ostrakon window} (a test-hooks build with OSTRAKON_BENCH, tools/node, webkit2gtk-driver)" >&2
    exit 1
  fi
done
cd "$root/ui"
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  env PATH="$node_bin:$PATH" NODE_ENV=production TZ=Europe/Moscow \
  OSTRAKON_BINARY="$window" OSTRAKON_E2E_PEERS="$peers" OSTRAKON_E2E_SEED="$seed" \
  OSTRAKON_BENCH_OUT="$out/ui_window_bench.json" \
  node node_modules/vitest/vitest.mjs run -c vitest.window.config.ts "$bench_file"
