#!/usr/bin/env bash
# The shipped window as a user runs it, under Xvfb, side by side with the common
# Qt serial terminal (CuteCom) in the same run:
#   - start-up: process start to the window's MapNotify (timed by the X server's
#     event, not by polling), and the CPU used until then; 5 runs each;
#   - idle: CPU, wake-ups and resident memory over 30 s, our window with both
#     ports open on a pseudo-terminal pair (opened through its own fields, typed
#     as a user would), CuteCom with its window open.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/scripts/common.sh"
install_missing_packages "${PACKAGES[@]}" xvfb xauth xdotool socat python3-xlib cutecom
configure_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$ROOT/build" -j "$JOBS" --target lora-uart-test
IDLE_SECONDS="${IDLE_SECONDS:-30}"

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
socat pty,raw,echo=0,link="$work/ttyA" pty,raw,echo=0,link="$work/ttyB" &
for _ in $(seq 50); do [ -e "$work/ttyB" ] && break; sleep 0.1; done

cat > "$work/measure.sh" <<'INNER'
set -euo pipefail
probe="$1"; bench="$2"; port_a="$3"; port_b="$4"; seconds="$5"
title="LoRa UART Send/Receive Test Tool"

echo "== Start-up: process start to window mapped (wall ms / CPU ms), 5 runs each =="
for run in 1 2 3 4 5; do
    read -r wall cpu _ < <(/usr/bin/python3 "$probe" startup "$title" "$bench")
    echo "bench   run $run: ${wall} ms wall, ${cpu} ms CPU"
done
for run in 1 2 3 4 5; do
    read -r wall cpu _ < <(/usr/bin/python3 "$probe" startup "CuteCom" cutecom)
    echo "cutecom run $run: ${wall} ms wall, ${cpu} ms CPU"
done

echo "== Idle over ${seconds} s =="
KEEP_RUNNING=1 /usr/bin/python3 "$probe" startup "$title" "$bench" > "$HOME/.bench_pid" &
for _ in $(seq 100); do [ -s "$HOME/.bench_pid" ] && break; sleep 0.1; done
pid="$(cut -d' ' -f3 "$HOME/.bench_pid")"
window="$(xdotool search --name "$title" | head -1)"
xdotool windowfocus --sync "$window"
# Device A: port field, Refresh, baud, role (TX), Open; then Device B, role RX.
xdotool key ctrl+a; xdotool type --delay 2 "$port_a"; xdotool key Tab Tab Tab Tab space
sleep 0.5
xdotool key Tab ctrl+a; xdotool type --delay 2 "$port_b"; xdotool key Tab Tab Tab Down Tab space
sleep 0.5
opened=0
for port in "$port_a" "$port_b"; do
    target="$(readlink -f "$port")"
    if ls -l "/proc/$pid/fd" 2>/dev/null | grep -q " $target\$"; then opened=$((opened + 1)); fi
done
echo "bench: $opened of 2 ports open"
sleep 2
echo "bench (both ports open):   $(/usr/bin/python3 "$probe" idle "$pid" "$seconds")"
kill "$pid"

KEEP_RUNNING=1 /usr/bin/python3 "$probe" startup "CuteCom" cutecom > "$HOME/.cutecom_pid" &
for _ in $(seq 100); do [ -s "$HOME/.cutecom_pid" ] && break; sleep 0.1; done
pid="$(cut -d' ' -f3 "$HOME/.cutecom_pid")"
sleep 2
echo "cutecom (window open):     $(/usr/bin/python3 "$probe" idle "$pid" "$seconds")"
kill "$pid"
INNER
HOME="$work" xvfb-run -a -s "-screen 0 1280x900x24" bash "$work/measure.sh" \
    "$ROOT/bench/window_probe.py" "$ROOT/build/src/lora-uart-test" "$work/ttyA" "$work/ttyB" \
    "$IDLE_SECONDS"
