#!/usr/bin/env bash
# Installs what is missing, builds, and starts the bench.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

install_missing_packages "${PACKAGES[@]}"
build_tree build -DCMAKE_BUILD_TYPE=RelWithDebInfo

exec "$ROOT/build/src/lora-uart-test"
