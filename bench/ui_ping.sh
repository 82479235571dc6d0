#!/usr/bin/env bash
# Whether the window stays responsive through a long packet test, measured from
# outside as a desktop measures it: the window runs under Xvfb (the real xcb
# platform, not offscreen) and drives a 1,000,000-packet test at interval 0 over
# a pty link (bench_gui_packet_e2e's long run), while window_probe.py pings it
# through the X server with _NET_WM_PING, one ping in flight at a time, every
# 10 ms. A round trip is the time the window's UI thread took to get round to
# the ping; the goal is none over 50 ms.
#
# Usage: bench/ui_ping.sh [build folder, default build]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/common.sh"
source "$ROOT/bench/common.sh"
install_missing_packages "${PACKAGES[@]}" xvfb xauth python3-xlib
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
BENCH="$BUILD/bench/bench_gui_packet_e2e"
require_programs "$BUILD" "$BENCH"

make_scratch
cat > "$WORK/measure.sh" <<'INNER'
set -euo pipefail
probe="$1"; bench="$2"; work="$3"
/usr/bin/python3 "$probe" ping "LoRa UART Send/Receive Test Tool" > "$work/ping.txt" &
probe_pid=$!
QT_QPA_PLATFORM=xcb "$bench" --benchmark_filter=long_run_event_loop_stalls \
    --benchmark_counters_tabular=true 2>&1 | grep -E "long_run|stall|Benchmark|----" || true
wait "$probe_pid" || true
echo "_NET_WM_PING round trips during the run: $(cat "$work/ping.txt")"
INNER
xvfb-run -a -s "-screen 0 1280x900x24" bash "$WORK/measure.sh" \
    "$ROOT/bench/window_probe.py" "$BENCH" "$WORK"
