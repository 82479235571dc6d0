#!/usr/bin/env bash
# What one packet costs to send: a packet test at interval 0 over lora-link-sim's
# instant link (--profile ideal), where nothing but the bench itself limits the
# rate. Reports packets per second (wall clock), the command's CPU per packet
# (user + system, all its threads) and, with STRACE=1, its system calls per
# packet (a shorter run under strace -f -c, which slows it down).
#
# Usage: bench/send_path.sh [build folder, default build]
# Environment: CLI (default the build's lora-uart-test), COUNT (default 200000), SIZE (default 32), RUNS (default 3; the
# median run is reported), STRACE (default 0), NICE (e.g. -10: runs the emulator and
# the command at that niceness, so that other work on a shared machine disturbs the
# wall-clock figure less; needs the right to raise priority).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/common.sh"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
SIM="$BUILD/tools/lora_link_sim/lora-link-sim"
CLI="${CLI:-$BUILD/src/lora-uart-test}"
COUNT="${COUNT:-200000}"
SIZE="${SIZE:-32}"
RUNS="${RUNS:-3}"
STRACE="${STRACE:-0}"
NICE="${NICE:-0}"

require_programs "$BUILD" "$SIM" "$CLI"
make_scratch

start_sim() {
    rm -f "$WORK/a" "$WORK/b"
    nice -n "$NICE" "$SIM" --profile ideal --port-a "$WORK/a" --port-b "$WORK/b" -q >"$WORK/sim.log" 2>&1 &
    SIM_PID=$!
    for _ in $(seq 100); do [ -e "$WORK/b" ] && break; sleep 0.1; done
}

stop_sim() {
    kill -TERM "$SIM_PID"
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=""
}

printf '| run | packets | received | wall s | packets/s | CPU µs/packet |\n'
printf '|---|---|---|---|---|---|\n'
for run in $(seq "$RUNS"); do
    start_sim
    python3 - "$run" "$COUNT" "$WORK/run.jsonl" nice -n "$NICE" "$CLI" packet --tx "$WORK/a" --rx "$WORK/b" \
        --size "$SIZE" --count "$COUNT" --interval 0 --min-success 0 --json "$WORK/run.jsonl" \
        <<'PY' | tee -a "$WORK/table"
import json, resource, subprocess, sys, time
run, count, json_path, command = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4:]
before = resource.getrusage(resource.RUSAGE_CHILDREN)
started = time.monotonic()
subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
wall = time.monotonic() - started
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
end = [json.loads(l) for l in open(json_path) if '"type":"end"' in l][-1]
# The run's own sending time, from its first packet to its last arrival, when it says.
print(f"| {run} | {end['sent']} | {end.get('received_ok', end.get('received', '?'))} | "
      f"{wall:.2f} | {end['sent'] / wall:.0f} | {cpu / end['sent'] * 1e6:.1f} |")
PY
    stop_sim
done
sort -t'|' -k6 -n "$WORK/table" | sed -n "$(((RUNS + 1) / 2))p" | sed 's/^| [0-9]* /| median /'

if [ "$STRACE" = 1 ]; then
    count=$((COUNT / 10))
    start_sim
    strace -f -c -o "$WORK/strace.txt" "$CLI" packet --tx "$WORK/a" --rx "$WORK/b" --size "$SIZE" \
        --count "$count" --interval 0 --min-success 0 >/dev/null 2>&1 || true
    stop_sim
    total=$(awk '/^[0-9 .]+ total$/ {print $4} /total$/ && NF==6 {print $4}' "$WORK/strace.txt" |
        tail -1)
    echo
    echo "System calls: $total for $count packets ($(python3 -c "print(f'{$total / $count:.1f}')") a packet)"
    sort -k4 -n -r "$WORK/strace.txt" | sed -n '3,12p'
fi
