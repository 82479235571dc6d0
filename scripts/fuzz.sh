#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# bounded time, keeping its corpus between runs.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_PER_TARGET="${1:-60}"
BUILD="$ROOT/build-fuzz"
TARGETS=(fuzz_test_stream_parser fuzz_file_stream_parser)

install_missing_packages cmake make qt6-base-dev qt6-serialport-dev libgl-dev clang libclang-rt-14-dev

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBENCH_BUILD_FUZZERS=ON -DBENCH_BUILD_BENCHMARKS=OFF -DBUILD_TESTING=OFF
cmake --build "$BUILD" --target "${TARGETS[@]}" -j "$JOBS"

failed=0
for target in "${TARGETS[@]}"; do
    corpus="$BUILD/corpus/$target"
    findings="$BUILD/findings/$target"
    log="$BUILD/$target.log"
    mkdir -p "$corpus" "$findings"
    # Hand-made seeds (read, never written) and a dictionary of tokens the
    # fuzzer would hardly guess, where a target has them.
    extra=()
    [ -d "$ROOT/fuzz/seeds/$target" ] && extra+=("$ROOT/fuzz/seeds/$target")
    [ -f "$ROOT/fuzz/dictionaries/$target.dict" ] && extra+=("-dict=$ROOT/fuzz/dictionaries/$target.dict")
    echo "== $target: ${SECONDS_PER_TARGET} s =="
    status=0
    "$BUILD/fuzz/$target" "$corpus" "${extra[@]}" -max_total_time="$SECONDS_PER_TARGET" \
        -artifact_prefix="$findings/" -print_final_stats=1 >"$log" 2>&1 || status=$?
    executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    rate="$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")"
    found="$(find "$findings" -type f | wc -l)"
    echo "executions: ${executions:-?}  (${rate:-?}/s)  corpus: $(find "$corpus" -type f | wc -l) inputs  findings: $found"
    if [ "$status" -ne 0 ] || [ "$found" -gt 0 ]; then
        failed=1
        echo "exit status $status; findings in $findings, log in $log"
        grep -E 'ERROR|invariant broken|runtime error' "$log" | head -5 || true
    fi
done
exit "$failed"
