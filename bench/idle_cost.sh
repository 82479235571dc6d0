#!/usr/bin/env bash
# Idle cost of the bench window with both ports open on pseudo-terminals
# (CPU over 10 s and resident memory), and the time from start to the window
# being shown. Runs under Xvfb, like a user's desktop.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/common.sh"
install_missing_packages "${PACKAGES[@]}" xvfb xauth xdotool socat
build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
socat pty,raw,echo=0,link="$work/ttyA" pty,raw,echo=0,link="$work/ttyB" &
for _ in $(seq 50); do [ -e "$work/ttyB" ] && break; sleep 0.1; done

echo "== Idle cost =="
xvfb-run -a -s "-screen 0 1280x900x24" "$ROOT/build/bench/idle_window" "$work/ttyA" "$work/ttyB" 10

echo "== Start-up time (process start to window mapped), 5 runs =="
cat > "$work/startup.sh" <<'INNER'
for run in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$1" &
    pid=$!
    xdotool search --sync --onlyvisible --name "LoRa UART Send/Receive Test Tool" >/dev/null
    end=$(date +%s%N)
    echo "run $run: $(( (end - start) / 1000000 )) ms"
    kill "$pid"; wait "$pid" 2>/dev/null || true
done
INNER
xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/startup.sh" "$ROOT/build/src/lora-uart-test"
