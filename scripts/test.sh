#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a normal
# build and once under AddressSanitizer + UndefinedBehaviorSanitizer.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages "${PACKAGES[@]}"
export QT_QPA_PLATFORM=offscreen

echo "== Release build and tests =="
build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$ROOT/build" --output-on-failure -j "$JOBS"

echo "== Sanitizer build and tests =="
build_tree build-asan -DCMAKE_BUILD_TYPE=Debug -DBENCH_SANITIZE=ON -DBENCH_BUILD_BENCHMARKS=OFF
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$JOBS"

echo "== Fuzz targets, a short smoke run each =="
bash "$ROOT/scripts/fuzz.sh" 10
