#!/usr/bin/env bash
# How exactly lora-link-sim paces its UARTs, and the CPU it takes.
#
# For each baud rate a continuous stream is written to port A and read from
# port B through an instant, lossless link whose only limit is the UART
# pacing (--profile ideal --uart-pacing on). emulator_pacing_probe times the
# bytes that arrive over a window of DURATION seconds, which gives the
# achieved baud rate (10 bits per byte), and samples the emulator's CPU time
# over the same window. A last window with no port open shows the cost of
# sitting idle.
#
# Usage: bench/emulator_pacing.sh [build folder, default build]
# Environment: DURATION (default 10), BAUDS (default "9600 115200"),
#              PROFILE_ARGS (default "--profile ideal --uart-pacing on").
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/common.sh"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
SIM="$BUILD/tools/lora_link_sim/lora-link-sim"
PROBE="$BUILD/bench/emulator_pacing_probe"
DURATION="${DURATION:-10}"
BAUDS="${BAUDS:-9600 115200}"
PROFILE_ARGS="${PROFILE_ARGS:---profile ideal --uart-pacing on}"

require_programs "$BUILD" "$SIM" "$PROBE"

make_scratch

start_emulator() {
    # shellcheck disable=SC2086 # PROFILE_ARGS is a list of options
    "$SIM" $PROFILE_ARGS --quiet --port-a "$WORK/a" --port-b "$WORK/b" >"$WORK/sim.log" 2>&1 &
    SIM_PID=$!
    for _ in $(seq 100); do
        [ -e "$WORK/a" ] && [ -e "$WORK/b" ] && return
        sleep 0.05
    done
    echo "the emulator didn't create its ports:" >&2
    cat "$WORK/sim.log" >&2
    exit 1
}

stop_emulator() {
    kill -TERM "$SIM_PID"
    wait "$SIM_PID" || true
    SIM_PID=""
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

idle_cpu_percent() {
    local hz t0 t1 c0 c1
    hz="$(getconf CLK_TCK)"
    sleep 1
    t0="$(date +%s.%N)" c0="$(cpu_ticks "$SIM_PID")"
    sleep "$DURATION"
    t1="$(date +%s.%N)" c1="$(cpu_ticks "$SIM_PID")"
    awk -v t0="$t0" -v t1="$t1" -v c0="$c0" -v c1="$c1" -v hz="$hz" \
        'BEGIN { printf "%.2f\n", (c1 - c0) / hz / (t1 - t0) * 100 }'
}

row() { printf "%-10s %14s %10s %8s\n" "$@"; }

echo "lora-link-sim UART pacing over ${DURATION} s, options: $PROFILE_ARGS"
row "set baud" "achieved baud" "error %" "CPU %"
for baud in $BAUDS; do
    start_emulator
    read -r achieved error cpu < <("$PROBE" "$WORK/a" "$WORK/b" "$baud" "$DURATION" "$SIM_PID")
    row "$baud" "$achieved" "$error" "$cpu"
    stop_emulator
done
start_emulator
row "idle" "-" "-" "$(idle_cpu_percent)"
stop_emulator
