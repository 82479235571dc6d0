#!/usr/bin/env bash
# Headless start to first packet: how long `lora-uart-test packet` takes from
# the moment its process starts to the first test packet leaving the TX port
# and reaching the RX port, over the link emulator. The times are read from the
# run's own debug log (--csv: wall-clock time of every TX and RX event), so
# nothing is added to the program to measure it.
#
# The run drains first: it listens until the RX port has been quiet for 200 ms
# before the first packet, so that nothing earlier is credited to it. That wait
# is by design and is part of the figure; the rest is the program's own start.
#
# When xvfb-run and python3-xlib are installed, the same figure is taken for
# the window (process start to the window mapped), as bench/idle_cost.sh times it.
#
# Usage: bench/cli_start.sh [build folder, default build]
# Environment: RUNS (default 5), EMULATOR_ARGS (default "--profile ideal": no
#              airtime, so that the figure is the program's; e.g. "--air-rate 19.2").
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/common.sh"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
SIM="$BUILD/tools/lora_link_sim/lora-link-sim"
BENCH="$BUILD/src/lora-uart-test"
RUNS="${RUNS:-5}"
EMULATOR_ARGS="${EMULATOR_ARGS:---profile ideal}"

require_programs "$BUILD" "$SIM" "$BENCH"

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
# shellcheck disable=SC2086 # EMULATOR_ARGS is a list of options
"$SIM" --port-a "$work/a" --port-b "$work/b" --truth "$work/truth.jsonl" $EMULATOR_ARGS \
    >"$work/sim.log" 2>&1 &
for _ in $(seq 50); do [ -e "$work/b" ] && break; sleep 0.1; done

# The wall-clock time of the first event of a direction in the debug log, in seconds.
first_event() {
    awk -F, -v direction="$2" 'NR > 1 && $2 == direction { print $1; exit }' "$1"
}

milliseconds_between() {
    awk -v from="$1" -v to="$2" 'BEGIN { printf "%.0f", (to - from) * 1000 }'
}

echo "== Process start to exit, doing nothing (--version), $RUNS runs =="
for run in $(seq "$RUNS"); do
    start=$(date +%s%N)
    "$BENCH" --version >/dev/null
    end=$(date +%s%N)
    echo "run $run: $(( (end - start) / 1000000 )) ms"
done

echo "== Headless: process start to the first packet (emulator: $EMULATOR_ARGS), $RUNS runs =="
for run in $(seq "$RUNS"); do
    start=$(date +%s.%N)
    "$BENCH" packet --tx "$work/a" --rx "$work/b" --count 1 --csv "$work/log.csv" >/dev/null
    # The TX event is logged once the write has gone out of the UART; the RX
    # event when the packet was parsed on the other port.
    tx=$(first_event "$work/log.csv" TX)
    rx=$(first_event "$work/log.csv" RX)
    echo "run $run: received on RX after $(milliseconds_between "$start" "$rx") ms" \
        "(write done on TX after $(milliseconds_between "$start" "$tx") ms;" \
        "200 ms of it is the drain's quiet)"
done

echo "== Window: process start to the window mapped, as bench/idle_cost.sh times it, $RUNS runs =="
if ! command -v xvfb-run >/dev/null || ! /usr/bin/python3 -c "import Xlib" 2>/dev/null; then
    echo "skipped: needs xvfb-run and python3-xlib (apt-get install xvfb xauth python3-xlib)"
    exit 0
fi
cat >"$work/window_start.sh" <<'INNER'
for run in $(seq "$3"); do
    read -r wall cpu _ < <(/usr/bin/python3 "$1" startup "LoRa UART Send/Receive Test Tool" "$2")
    echo "run $run: ${wall} ms wall, ${cpu} ms CPU"
done
INNER
HOME="$work" xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/window_start.sh" \
    "$ROOT/bench/window_probe.py" "$BENCH" "$RUNS"
