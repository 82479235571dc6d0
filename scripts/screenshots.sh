#!/usr/bin/env bash
# Remakes the screenshots in docs/: the real window under Xvfb, driven by
# tools/window_tour over the link emulator (lora-link-sim) at 19.2 kbit/s, the
# air data rate the tour gives the window. The packet test loses frames on
# purpose (a fixed seed, so the pictures come out the same every time).
# BUILD_DIR names the build folder to use (default: build).
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages "${PACKAGES[@]}" xvfb xauth xdotool imagemagick fonts-dejavu-core \
    fonts-noto-color-emoji
BUILD_DIR="${BUILD_DIR:-build}"
build_tree "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

cat > "$work/shoot.sh" <<'INNER'
# Inside Xvfb: $1 tour program, $2 emulator program, $3 scene, $4 output PNG,
# $5 work folder, then the emulator's options. The ports get the names the
# README tells a reader to type.
set -euo pipefail
tour="$1" emulator="$2" scene="$3" out="$4" work="$5"
shift 5
"$emulator" --port-a /tmp/lora-a --port-b /tmp/lora-b --quiet "$@" &
emulator_pid=$!
for _ in $(seq 50); do [ -e /tmp/lora-b ] && break; sleep 0.1; done
rm -f "$work/ready"
"$tour" /tmp/lora-a /tmp/lora-b "$scene" "$work/ready" &
tour_pid=$!
for _ in $(seq 600); do [ -e "$work/ready" ] && break; sleep 0.1; done
window="$(xdotool search --onlyvisible --name "LoRa UART Send/Receive Test Tool" | head -1)"
import -window "$window" "$out"
kill "$tour_pid"
wait "$tour_pid" 2>/dev/null || true
kill "$emulator_pid"
wait 2>/dev/null || true
INNER

for scene in window packet log file sweep; do
    options=(--air-rate 19.2 --seed 7)
    case "$scene" in
        window) out=window ;;
        packet) out=packet_test; options+=(--loss 0.03) ;;
        log) out=debug_log; options+=(--loss 0.03) ;;
        file) out=file_transfer ;;
        sweep) out=sweep ;;
    esac
    xvfb-run -a -s "-screen 0 1280x1024x24" \
        bash "$work/shoot.sh" "$ROOT/$BUILD_DIR/tools/window_tour/window_tour" \
        "$ROOT/$BUILD_DIR/tools/lora_link_sim/lora-link-sim" "$scene" "$ROOT/docs/$out.png" \
        "$work" "${options[@]}"
    echo "docs/$out.png"
done
