#!/usr/bin/env bash
# Peak memory of receiving a file, for a 1 MiB file and for the largest one a
# transfer carries (65535 chunks of 4096 bytes: 268,431,360 bytes), each in a
# process of its own: the receiver's memory should not grow with the file.
#
# Usage: bench/receive_memory.sh [build folder, default build]
# The received files go to a scratch folder in the build folder (on disk, not
# in a RAM-backed /tmp) and are removed.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$ROOT/bench/common.sh"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
PROGRAM="$BUILD/bench/receive_memory"
require_programs "$BUILD" "$PROGRAM"

work="$(mktemp -d "$BUILD/receive_memory.XXXXXX")"
trap 'rm -rf "$work"' EXIT

small="$("$PROGRAM" 1048576 4096 "$work")"
large="$("$PROGRAM" 268431360 4096 "$work")"
echo "$small"
echo "$large"
peak() { sed -E 's/.* peak_rss_kib ([0-9]+).*/\1/' <<<"$1"; }
echo "peak RSS: 1 MiB file $(($(peak "$small") / 1024)) MiB," \
    "268 MB file $(($(peak "$large") / 1024)) MiB," \
    "difference $((($(peak "$large") - $(peak "$small")) / 1024)) MiB"
