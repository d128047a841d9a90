#!/usr/bin/env bash
# Builds the program and the random-session harness, then runs the harness with the options
# given (see tests/random_sessions.cpp or --help), for example a long run:
#   tools/random-sessions.sh --first 1 --count 500 --frames 3000 --jobs 16
# VESK_BUILD names the build folder (build/ of the source tree). Failing sessions are kept, with
# their scripts, in random-sessions-failed/ of the current folder unless --keep says otherwise.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"
build=${VESK_BUILD:-$source_dir/build}
cmake -S "$source_dir" -B "$build" -DVESK_WERROR=ON >/dev/null
cmake --build "$build" -j3 --target random_sessions
exec "$build/tests/random_sessions" "$@"
