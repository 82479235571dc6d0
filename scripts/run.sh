#!/usr/bin/env bash
# Installs what is missing, builds, starts the LoRa link emulator in the
# background (two virtual modules on /tmp/lora-a and /tmp/lora-b) and then the
# bench. Closing the bench ends the emulator. Options given to this script go
# to the emulator, e.g. `bash scripts/run.sh --loss 0.1 --air-rate 19.2`.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages "${PACKAGES[@]}"
build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo

EMULATOR="$ROOT/build/tools/lora_link_sim/lora-link-sim"
"$EMULATOR" --exit-with-parent --truth /tmp/lora-truth.jsonl "$@" &
EMULATOR_PID=$!
trap 'kill -TERM "$EMULATOR_PID" 2>/dev/null; wait "$EMULATOR_PID" 2>/dev/null' EXIT
for _ in $(seq 50); do [ -e /tmp/lora-b ] && break; sleep 0.1; done

cat <<'HINT'

Emulated link ready: type /tmp/lora-a into Device A (role TX) and /tmp/lora-b
into Device B (role RX), click "Open" on both, then run a test. Every air frame's
fate is written to /tmp/lora-truth.jsonl. With real modules plugged in, pick
their ports from the drop-down instead.

HINT
"$ROOT/build/src/lora-uart-test"
