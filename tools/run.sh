#!/usr/bin/env bash
# Installs what is missing, builds the player and starts it with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=OFF
cmake --build build-release -j"$(nproc)" --target vesk
exec ./build-release/src/vesk "$@"
