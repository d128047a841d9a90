#!/usr/bin/env bash
# Rebuilds the seeds cut from tests/data under fuzz/corpus/<target>/ (the files named after a
# fixture). Audio fixtures are cut to their headers and the end of the file, where the readers
# look, so that the seeds stay small. The hand-made seeds (named hand-*) are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
data=tests/data
out=fuzz/corpus

# head_tail <file> <head bytes> <tail bytes>: the file's start followed by its end.
head_tail() {
  local size
  size=$(stat -c %s "$1")
  if [ "$size" -le $(($2 + $3)) ]; then cat "$1"; else head -c "$2" "$1"; tail -c "$3" "$1"; fi
}
# seed <target> <name> [selector byte in octal]: stdin becomes the seed, behind the selector.
seed() {
  mkdir -p "$out/$1"
  { if [ $# -ge 3 ]; then printf "\\$3"; fi; cat; } >"$out/$1/$2"
}

for target in mp3 id3v1 id3v2 wav flac ogg opus vorbis png jpeg format meta; do
  find "$out/$target" -type f ! -name 'hand-*' -delete 2>/dev/null || true
done

for f in "$data"/*.mp3; do
  name=$(basename "$f")
  head_tail "$f" 4096 128 | seed mp3 "$name"
  head_tail "$f" 4096 128 | seed format "$name" 000
  head -c 3072 "$f" | seed meta "$name" 000
  head -c 3072 "$f" | seed id3v2 "$name"
  tail -c 128 "$f" | seed id3v1 "$name"
done
for f in "$data"/*.wav; do
  name=$(basename "$f")
  head -c 512 "$f" | seed wav "$name"
  head -c 512 "$f" | seed format "$name" 002
done
for f in "$data"/*.flac; do
  name=$(basename "$f")
  # The metadata blocks (padding included) and the first audio frames.
  head_tail "$f" 12288 0 | seed flac "$name"
  head_tail "$f" 12288 0 | seed format "$name" 001
  head_tail "$f" 12288 0 | seed vorbis "$name"
  head_tail "$f" 12288 0 | seed meta "$name" 001
done
for f in "$data"/*.ogg; do
  name=$(basename "$f")
  head_tail "$f" 8192 4096 | seed ogg "$name"
  head_tail "$f" 8192 4096 | seed format "$name" 003
  head -c 8192 "$f" | seed vorbis "$name"
  head -c 8192 "$f" | seed meta "$name" 002
done
for f in "$data"/*.opus; do
  name=$(basename "$f")
  head_tail "$f" 8192 4096 | seed opus "$name"
  head_tail "$f" 8192 4096 | seed format "$name" 004
  head -c 8192 "$f" | seed vorbis "$name"
  head -c 8192 "$f" | seed meta "$name" 003
done
seed png cover.png <"$data/covers/cover.png"
seed jpeg cover.jpg <"$data/covers/cover.jpg"
