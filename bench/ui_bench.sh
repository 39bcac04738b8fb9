#!/usr/bin/env bash
# The interface benchmarks (jsdom, the fake engine): medians into OUT/ui_bench.json.
set -euo pipefail
out=$2
root=$(cd "$(dirname "$0")/.." && pwd)
node_bin=$root/tools/node/node_modules/.bin
if [[ ! -x $node_bin/node || ! -d $root/ui/node_modules ]]; then
  echo "ui bench: tools/node or ui/node_modules missing (build ostrakon_ui first)" >&2
  exit 1
fi
mkdir -p "$out"
cd "$root/ui"
PATH=$node_bin:$PATH NODE_ENV=production OSTRAKON_BENCH_OUT=$(cd "$out" && pwd)/ui_bench.json TZ=Europe/Moscow \
  node node_modules/vitest/vitest.mjs run -c vitest.bench.config.ts
