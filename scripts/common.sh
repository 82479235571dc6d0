# Shared by run.sh and test.sh: install what is missing, then configure and
# build incrementally. Source it; don't run it.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"

# Debian packages the project needs, and what for (see README.md).
PACKAGES=(
    cmake g++ make pkg-config          # the build
    qt6-base-dev qt6-serialport-dev    # Qt Core, Widgets, Test and Serial Port
    qt6-tools-dev qt6-l10n-tools       # Qt Linguist's CMake package, lupdate and lrelease
    libgl-dev                          # OpenGL headers that Qt's Widgets CMake package asks for
    libbenchmark-dev                   # Google Benchmark, for bench/
    clang libclang-rt-14-dev           # libFuzzer and the sanitizer runtime for fuzz/
    socat                              # pty pairs for trying the bench by hand
    ser2net                            # an RFC 2217 server the remote-port tests put before the emulator
    libxml2-utils                      # xmllint: the tests validate --junit against a JUnit schema
    python3-prometheus-client          # the tests read --metrics back with its OpenMetrics parser
    fonts-noto-color-emoji             # the window's ✅, which no other Debian font has
)
# Those that scripts/run.sh needs to build and show the window: not the
# benchmark, fuzzing and sanitizer tools, which a first start can do without.
RUN_PACKAGES=(cmake g++ make pkg-config qt6-base-dev qt6-serialport-dev qt6-tools-dev
    qt6-l10n-tools libgl-dev fonts-noto-color-emoji)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing_packages() {
    local missing=()
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$pkg")
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -qq
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
    fi
}

# configure_tree DIR [cmake options...]: configure once.
configure_tree() {
    local dir="$1"
    shift
    if [ ! -f "$ROOT/$dir/CMakeCache.txt" ]; then
        cmake -S "$ROOT" -B "$ROOT/$dir" "$@"
    fi
}

# build_tree DIR [cmake options...]: configure once, then build everything incrementally.
build_tree() {
    configure_tree "$@"
    cmake --build "$ROOT/$1" -j "$JOBS"
}
