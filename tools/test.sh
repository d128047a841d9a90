#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   tools/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
bash tools/install-deps.sh
cmake -S . -B "$build" -DVESK_WERROR=ON "$@"
# VESK_BUILD_TARGETS limits the build to some targets (CI's ThreadSanitizer pass).
cmake --build "$build" -j"$(nproc)" ${VESK_BUILD_TARGETS:+--target $VESK_BUILD_TARGETS}
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" ${VESK_CTEST_ARGS:-}
