#!/usr/bin/env bash
# How exactly a packet test keeps its interval: packet k is due at
# start + k × interval. For each interval a packet test of 4-byte packets runs
# over lora-link-sim's instant link (--profile ideal), whose ground truth has
# one record per frame at the moment its last byte left the UART; the mean
# spacing of those records is the interval the bench achieved, told against the
# one asked and against what the bench itself reports (pacing.achieved_interval_ms
# and pacing.late_sends in the end line). Goal: within 0.5 % on average.
#
# Usage: bench/send_pacing.sh [build folder, default build]
# Environment: INTERVALS (default "2 10 50"), SECONDS_PER_RUN (default 5).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/common.sh"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
SIM="$BUILD/tools/lora_link_sim/lora-link-sim"
CLI="$BUILD/src/lora-uart-test"
INTERVALS="${INTERVALS:-2 10 50}"
SECONDS_PER_RUN="${SECONDS_PER_RUN:-5}"

require_programs "$BUILD" "$SIM" "$CLI"

make_scratch

printf '| asked | achieved (truth) | error | achieved (bench) | late sends | packets |\n'
printf '|---|---|---|---|---|---|\n'
for interval in $INTERVALS; do
    count=$((SECONDS_PER_RUN * 1000 / interval))
    rm -f "$WORK/truth.jsonl"
    "$SIM" --profile ideal --port-a "$WORK/a" --port-b "$WORK/b" --truth "$WORK/truth.jsonl" -q \
        >"$WORK/sim.log" 2>&1 &
    SIM_PID=$!
    for _ in $(seq 50); do [ -e "$WORK/b" ] && break; sleep 0.1; done
    "$CLI" packet --tx "$WORK/a" --rx "$WORK/b" --size 4 --count "$count" --interval "$interval" \
        --min-success 0 --json "$WORK/run.jsonl" >/dev/null 2>&1 || true
    kill -TERM "$SIM_PID"
    wait "$SIM_PID" 2>/dev/null || true
    SIM_PID=""
    python3 - "$interval" "$WORK/truth.jsonl" "$WORK/run.jsonl" <<'PY'
import json, sys
asked = float(sys.argv[1])
# Bytes 4k..4k+3 are packet k: the time its last byte arrived is when its frame ended.
ends = {}
for line in open(sys.argv[2]):
    record = json.loads(line)
    if record["direction"] != "A->B":
        continue
    last = record["offset"] + record["length"] - 1
    ends[last // 4] = record["time"]
# Packets that left back to back share a frame: only a frame's last packet has its own time.
first, last = min(ends), max(ends)
achieved = (ends[last] - ends[first]) / (last - first) * 1000.0 if last > first else float("nan")
end = [json.loads(l) for l in open(sys.argv[3]) if '"type":"end"' in l][-1]
pacing = end["pacing"]
print(f"| {asked:g} ms | {achieved:.4f} ms | {100.0 * (achieved / asked - 1.0):+.3f} % | "
      f"{pacing['achieved_interval_ms']} ms | {pacing['late_sends']} | {end['sent']} |")
PY
done
