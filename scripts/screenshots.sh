#!/usr/bin/env bash
# Remakes the screenshots in docs/: the real window under Xvfb, driven over a
# socat pseudo-terminal pair by tools/window_tour.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages "${PACKAGES[@]}" xvfb xauth xdotool imagemagick fonts-dejavu-core \
    fonts-noto-color-emoji
build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

cat > "$work/shoot.sh" <<'INNER'
# Inside Xvfb: $1 tour program, $2 scene, $3 output PNG, $4 work folder.
# The ports get the short names a reader would type by hand.
set -euo pipefail
socat pty,raw,echo=0,link=/tmp/ttyA pty,raw,echo=0,link=/tmp/ttyB &
socat_pid=$!
for _ in $(seq 50); do [ -e /tmp/ttyB ] && break; sleep 0.1; done
rm -f "$4/ready"
"$1" /tmp/ttyA /tmp/ttyB "$2" "$4/ready" &
tour_pid=$!
for _ in $(seq 600); do [ -e "$4/ready" ] && break; sleep 0.1; done
window="$(xdotool search --onlyvisible --name "LoRa UART Send/Receive Test Tool" | head -1)"
import -window "$window" "$3"
kill "$tour_pid" "$socat_pid"
wait 2>/dev/null || true
INNER

for scene in window packet log file; do
    case "$scene" in
        window) out=window ;; packet) out=packet_test ;; log) out=debug_log ;; file) out=file_transfer ;;
    esac
    xvfb-run -a -s "-screen 0 1280x900x24" \
        bash "$work/shoot.sh" "$ROOT/build/tools/window_tour/window_tour" "$scene" \
        "$ROOT/docs/$out.png" "$work"
    echo "docs/$out.png"
done
