#!/usr/bin/env bash
# Refreshes the README's pictures (not part of CI): every tests/data/screens/*.script runs under
# Xvfb with the X11 driver on a fresh data directory, in docs/, where its "shot" lines write
# their PNG files. The end-to-end tests run the same scripts headless.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v xvfb-run > /dev/null || { echo "xvfb-run is needed: apt-get install xvfb" >&2; exit 1; }
bash tools/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVESK_TESTS=OFF -DVESK_BENCH=OFF
cmake --build build-release -j"$(nproc)" --target vesk
mkdir -p docs
for script in tests/data/screens/*.script; do
  home=$(mktemp -d)
  (cd docs && XDG_DATA_HOME="$home/data" HOME="$home" SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy \
     VESK_TEST_SCRIPT="$PWD/../$script" xvfb-run -a -s "-screen 0 1920x1080x24" ../build-release/src/vesk)
  rm -rf "$home"
done
