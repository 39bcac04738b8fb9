#!/usr/bin/env bash
# The window under long use: 10,000 of the soak test's actions
# (OSTRAKON_SOAK_ACTIONS) in the window bench's set-up, on a copy of the
# generated store. Crashes, error answers and the memory after every 1,000
# actions go into OUT/ui_window_bench.json as UI_Soak/N.
set -euo pipefail
exec bash "$(dirname "$0")/ui_window_bench.sh" "$1" "$2" bench/window/soak.bench.ts
