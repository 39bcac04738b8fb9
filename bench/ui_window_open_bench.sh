#!/usr/bin/env bash
# Opening conversations of 1, 10, 60 and 200 messages in the real window:
# the test-hooks build of BUILD under WebKitWebDriver on its own display and
# session bus, the messages delivered by the window tests' mail server
# (e2e_peers). The time from a click on the row to the expanded message's
# frame reporting its height goes into OUT/ui_window_bench.json as
# UI_Window/Open/* (first open) and UI_Window/Reopen/*, with their steps and
# the engine reads alone (UI_Window/OpenRead/*); p50 and p90, with the
# machine's load. Targets: p90 at most 100 ms up to 60 messages, 150 ms at 200.
exec bash "$(dirname "$0")/lib/window_against_peers.sh" "$1" "$2" bench/window/open.bench.ts
