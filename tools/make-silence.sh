#!/usr/bin/env bash
# Makes assets/silence.mp3, the engine's idle stream: one second of digital silence.
# Needs sox and lame (Debian packages); the output is committed, so builds do not need them.
set -euo pipefail
cd "$(dirname "$0")/.."
tmp=$(mktemp --suffix=.wav)
trap 'rm -f "$tmp"' EXIT
sox -n -r 44100 -c 2 -b 16 "$tmp" trim 0 1.0
lame --quiet -b 32 -m j --noreplaygain "$tmp" assets/silence.mp3
