#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each one over its seed corpus, then fuzzes it for a
# few seconds. Any crash, leak, hang (2 s per input) or sanitizer report fails the run.
#   fuzz/smoke.sh [build-dir] [seconds per target]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-5}
CC=clang CXX=clang++ cmake -S . -B "$build" -DVESK_WERROR=ON -DVESK_FUZZ=ON -DVESK_TESTS=OFF \
  -DVESK_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
targets=$(basename -s .cpp fuzz/*_fuzz.cpp | tr '\n' ' ')
# shellcheck disable=SC2086
cmake --build "$build" -j"$(nproc)" --target $targets

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$build/fuzz-artifacts  # the input of a failure, kept for the report
mkdir -p "$artifacts"
for source in fuzz/*_fuzz.cpp; do
  target=$(basename "$source" .cpp)
  name=${target%_fuzz}
  seeds=fuzz/corpus/$name
  echo "== $target"
  # New inputs go to a scratch folder so that the committed corpus stays as it is.
  mkdir -p "$scratch/$name"
  "$build/fuzz/$target" -runs=0 -timeout=2 -rss_limit_mb=1024 \
    -artifact_prefix="$artifacts/$name-" "$seeds"
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=2 -rss_limit_mb=1024 \
    -artifact_prefix="$artifacts/$name-" "$scratch/$name" "$seeds"
done
