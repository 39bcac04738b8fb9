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
exec bash "$(dirname "$0")/lib/window_against_peers.sh" "$1" "$2" bench/window/bodies.bench.ts
