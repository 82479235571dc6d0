#!/usr/bin/env bash
# Makes the Debian package of the bench: installs what is missing, builds in
# Release with Debian's hardening flags (no tests, benchmarks or fuzzers),
# packs build-package/lora-uart-bench_<version>_<arch>.deb with CPack and
# checks it with lintian, which must report no error and no warning.
# `bash scripts/test_package.sh` then tries it in a clean Debian root.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

BUILD="$ROOT/build-package"
PACKAGE_NEEDS=(
    cmake g++ make pkg-config          # the build
    qt6-base-dev qt6-serialport-dev    # Qt Core, Widgets and Serial Port
    qt6-tools-dev qt6-l10n-tools       # lrelease: the window's translations, built into the program
    libgl-dev                          # OpenGL headers that Qt's Widgets CMake package asks for
    dpkg-dev file                      # dpkg-shlibdeps and file: the package's Depends line
    lintian                            # checks the package against Debian's rules
)
install_missing_packages "${PACKAGE_NEEDS[@]}"

# The flags a Debian package build uses: -O2 (Debian's level; GCC 12 at -O3
# also warns falsely about libstdc++'s string concatenation), stack
# protector, fortify, read-only relocations and immediate binding. No -g:
# the binaries are stripped.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
export DEB_CXXFLAGS_MAINT_STRIP="-g"
cd "$ROOT"
CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)"

echo "== Release build in build-package/ =="
# Only what the package ships is built: installing doesn't wait for the
# tools that stay in the source tree (window_tour, the pacing probe).
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_TESTING=OFF -DBENCH_BUILD_BENCHMARKS=OFF -DBENCH_BUILD_FUZZERS=OFF \
    -DCMAKE_CXX_FLAGS="$CXX_FLAGS" -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" \
    -DCMAKE_EXE_LINKER_FLAGS="$LINKER_FLAGS" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build "$BUILD" -j "$JOBS" --target lora-uart-test lora-link-sim packaging_files

# The package's version and revision come from packaging/changelog; the
# project's version must agree with its latest entry.
CHANGELOG_VERSION="$(dpkg-parsechangelog -l "$ROOT/packaging/changelog" -S Version)"
PROJECT_VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")"
if [ "${CHANGELOG_VERSION%-*}" != "$PROJECT_VERSION" ]; then
    echo "packaging/changelog's latest entry is $CHANGELOG_VERSION but the project is" \
        "$PROJECT_VERSION: add an entry for this release first." >&2
    exit 1
fi

echo "== Debian package =="
# Files in the package carry the release's date, not the build's.
SOURCE_DATE_EPOCH="$(dpkg-parsechangelog -l "$ROOT/packaging/changelog" -S Timestamp)"
export SOURCE_DATE_EPOCH
DEB="$BUILD/lora-uart-bench_${CHANGELOG_VERSION}_$(dpkg --print-architecture).deb"
rm -f "$DEB"
(cd "$BUILD" && cpack -G DEB)
[ -f "$DEB" ] || { echo "CPack made no $DEB" >&2; exit 1; }
dpkg-deb --info "$DEB"
dpkg-deb --contents "$DEB"

echo "== lintian =="
# Errors and warnings fail the package; info tags are shown for reading.
# lintian advises against running as root; when we are root, it reads the
# package as nobody.
AS_READER=()
[ "$(id -u)" -eq 0 ] && AS_READER=(runuser -u nobody --)
"${AS_READER[@]}" lintian --info --display-info --fail-on error,warning "$DEB"
echo "lintian: no errors, no warnings"
echo
echo "Package: $DEB"
