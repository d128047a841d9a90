#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one over its seed corpus, then fuzzes it for a
# few seconds; as many targets run at once as there are cores. Any crash, leak, hang (2 s per
# input) or sanitizer report fails the run.
#   fuzz/smoke.sh [build-dir] [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-5}
# -O1 and line tables only: a short smoke run gains nothing from a slower, fuller build.
CC=clang CXX=clang++ cmake -S . -B "$build" -DVESK_WERROR=ON -DVESK_FUZZ=ON -DVESK_TESTS=OFF \
  -DVESK_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1"
targets=$(basename -s .cpp fuzz/*_fuzz.cpp | tr '\n' ' ')
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$build/fuzz-artifacts  # the input of a failure, kept for the report
mkdir -p "$artifacts"
export build seconds scratch artifacts

# One target: its seeds once, then fuzzing. Its output goes to a log that is shown when it fails
# (and its last lines when it passes), so that parallel runs do not interleave.
run_target() {
  local target=$1 name=${1%_fuzz}
  local log=$scratch/$name.log
  # New inputs go to a scratch folder so that the committed corpus stays as it is.
  mkdir -p "$scratch/$name"
  if "$build/fuzz/$target" -runs=0 -timeout=2 -rss_limit_mb=1024 \
       -artifact_prefix="$artifacts/$name-" "fuzz/corpus/$name" > "$log" 2>&1 &&
     "$build/fuzz/$target" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=1024 \
       -artifact_prefix="$artifacts/$name-" "$scratch/$name" "fuzz/corpus/$name" >> "$log" 2>&1; then
    echo "== $target: passed ($(grep -c '' "$log") lines of output; last: $(tail -n 1 "$log"))"
  else
    echo "== $target: FAILED"
    cat "$log"
    return 1
  fi
}
export -f run_target
# shellcheck disable=SC2086
printf '%s\n' $targets | xargs -P "$(nproc)" -I{} bash -c 'run_target {}'
