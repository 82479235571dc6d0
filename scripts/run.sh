#!/usr/bin/env bash
# Installs what is missing, builds the bench and the LoRa link emulator (only
# those two), starts the emulator in the background (two virtual modules, by
# default on /tmp/lora-a and /tmp/lora-b) and then the bench. Closing the bench
# ends the emulator. Options given to this script go to the emulator, e.g.
# `bash scripts/run.sh --loss 0.1 --air-rate 19.2` or `--port-a /tmp/x --port-b /tmp/y`.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages "${RUN_PACKAGES[@]}"
if [ ! -f "$ROOT/build/CMakeCache.txt" ]; then
    echo "First start: building the bench and the link emulator (only those two) in build/."
    echo "On an idle 2-core machine this takes about 5 minutes of compiling, longer while the machine is busy;"
    echo "later starts only rebuild what changed."
fi
configure_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo
build_started=$SECONDS
echo "Building lora-uart-test and lora-link-sim with $JOBS jobs..."
cmake --build "$ROOT/build" -j "$JOBS" --target lora-uart-test lora-link-sim
echo "Build done in $((SECONDS - build_started)) s."

# The ports and truth file the emulator will use, as its options say.
port_a=/tmp/lora-a
port_b=/tmp/lora-b
truth=""
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
    case "${args[i]}" in
        --port-a) port_a="${args[i + 1]:-}" ;;
        --port-a=*) port_a="${args[i]#*=}" ;;
        --port-b) port_b="${args[i + 1]:-}" ;;
        --port-b=*) port_b="${args[i]#*=}" ;;
        --truth) truth="${args[i + 1]:-}" ;;
        --truth=*) truth="${args[i]#*=}" ;;
    esac
done
truth_args=()
if [ -z "$truth" ]; then
    truth=/tmp/lora-truth.jsonl
    truth_args=(--truth "$truth")
fi

EMULATOR="$ROOT/build/tools/lora_link_sim/lora-link-sim"
"$EMULATOR" --exit-with-parent "${truth_args[@]}" "$@" &
EMULATOR_PID=$!
trap 'kill -TERM "$EMULATOR_PID" 2>/dev/null; wait "$EMULATOR_PID" 2>/dev/null' EXIT

# Until both ports are there; an emulator that ends first (--help, a bad option)
# ends this script with its status instead of starting the bench.
for _ in $(seq 100); do
    [ -e "$port_a" ] && [ -e "$port_b" ] && break
    if ! kill -0 "$EMULATOR_PID" 2>/dev/null; then
        wait "$EMULATOR_PID"
        exit $?
    fi
    sleep 0.05
done

cat <<HINT

Emulated link ready: type $port_a into Device A (role TX) and $port_b
into Device B (role RX), click "Open" on both, then run a test. Every air frame's
fate is written to $truth. With real modules plugged in, pick
their ports from the drop-down instead.

HINT
"$ROOT/build/src/lora-uart-test"
