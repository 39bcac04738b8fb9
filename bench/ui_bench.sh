#!/usr/bin/env bash
# The interface benchmarks (jsdom, the fake engine): medians into OUT/ui_bench.json.
set -euo pipefail
# Absolute before the cd into ui/: OUT may be given relative.
mkdir -p "$2"
out=$(cd "$2" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
node_bin=$root/tools/node/node_modules/.bin
if [[ ! -x $node_bin/node || ! -d $root/ui/node_modules ]]; then
  echo "ui bench: tools/node or ui/node_modules missing (build ostrakon_ui first)" >&2
  exit 1
fi
cd "$root/ui"
PATH=$node_bin:$PATH NODE_ENV=production OSTRAKON_BENCH_OUT=$out/ui_bench.json TZ=Europe/Moscow \
  node node_modules/vitest/vitest.mjs run -c vitest.bench.config.ts
