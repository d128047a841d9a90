#!/usr/bin/env bash
# Makes the audio engine's own fixtures in tests/data/engine (committed: builds and tests do not
# need the tools):
#   ramp_*: 1.2 s stereo where the left channel rises linearly from 0.1 to 0.9 and the right one
#     falls from 0.9 to 0.1, so (L - R) / (L + R) tells the time of any stretch of samples
#     whatever gain the codec applies; one per rate the device resamples from. Opus drops the
#     lowest frequencies, so its ramp scales a 1 kHz tone instead, whose level in each channel
#     tells the same.
#   mp3_big_cover_no_xing.mp3: 1 s of tone without a Xing/Info frame, behind an ID3v2 tag that
#     holds a noise JPEG several times larger than the audio.
#   ogg_chained.ogg: two Vorbis streams one after the other, 1 s and 2 s of tone.
#   mp3_vbr_garbage_middle.mp3: 3 s of tone whose middle third is overwritten with noise bytes,
#     as in a damaged download: the decoder gives up about 0.9 s in.
# Needs python3 with python3-mutagen, lame, oggenc, opusenc, flac, sox and ImageMagick (Debian
# packages).
# Reference values in tests/data/engine/manifest.tsv are measured by independent tools (ffprobe,
# mutagen, identify), as for the other fixtures, never by this script.
#   tools/make-test-audio.sh [OUTDIR]   (default: tests/data/engine)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-tests/data/engine}
py=${PY:-/usr/bin/python3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ramp() {  # rate wav [carrier Hz]
  "$py" - "$1" "$2" "${3:-0}" <<'EOF'
import math, struct, sys, wave
rate, path, carrier = int(sys.argv[1]), sys.argv[2], float(sys.argv[3])
n = int(rate * 1.2)
def tone(i):
    return math.sin(2 * math.pi * carrier * i / rate) if carrier else 1.0
with wave.open(path, 'wb') as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(b''.join(struct.pack('<hh', round((0.1 + 0.8 * i / n) * tone(i) * 32767),
                                       round((0.9 - 0.8 * i / n) * tone(i) * 32767)) for i in range(n)))
EOF
}
for rate in 22050 32000 44100 48000; do ramp "$rate" "$work/ramp$rate.wav"; done
ramp 48000 "$work/ramp48000_tone.wav" 1000
# Independent stereo keeps the two channels' gains equal; lame resamples low bit rates unless told.
lame --quiet -b 64 -m s --resample 22.05 "$work/ramp22050.wav" "$out/mp3_ramp_22k.mp3"
lame --quiet -b 96 -m s --resample 32 "$work/ramp32000.wav" "$out/mp3_ramp_32k.mp3"
lame --quiet -b 128 -m s "$work/ramp44100.wav" "$out/mp3_ramp_44k.mp3"
lame --quiet -b 128 -m s "$work/ramp48000.wav" "$out/mp3_ramp_48k.mp3"
oggenc --quiet -q 4 --serial 4848 "$work/ramp48000.wav" -o "$out/ogg_ramp_48k.ogg"
flac --silent --force -8 "$work/ramp48000.wav" -o "$out/flac_ramp_48k.flac"
opusenc --quiet --bitrate 128 --serial 4849 "$work/ramp48000_tone.wav" "$out/opus_ramp_48k.opus"

sox -R -r 44100 -c 1 -n -b 16 "$work/tone.wav" synth 1 sine 440 gain -6
lame --quiet -t -b 64 -m m "$work/tone.wav" "$out/mp3_big_cover_no_xing.mp3"
/usr/bin/convert -seed 23 -size 96x96 xc: +noise Random -strip -quality 92 "$work/noise.jpg"
"$py" - "$work/noise.jpg" "$out/mp3_big_cover_no_xing.mp3" <<'EOF'
import sys
from mutagen.id3 import APIC, ID3, TIT2
tag = ID3()
tag.add(TIT2(encoding=3, text='Large Cover'))
tag.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='', data=open(sys.argv[1], 'rb').read()))
tag.save(sys.argv[2], v2_version=3)
EOF

sox -R -r 44100 -c 2 -n -b 16 "$work/tone3.wav" synth 3 sine 440 sine 660 gain -9
sox -R -r 44100 -c 2 -n -b 16 "$work/tone1.wav" synth 1 sine 440 gain -9
sox -R -r 44100 -c 2 -n -b 16 "$work/tone2.wav" synth 2 sine 660 gain -9
oggenc --quiet -q 2 --serial 11 "$work/tone1.wav" -o "$work/link1.ogg"
oggenc --quiet -q 2 --serial 12 "$work/tone2.wav" -o "$work/link2.ogg"
cat "$work/link1.ogg" "$work/link2.ogg" > "$out/ogg_chained.ogg"
lame --quiet -V 4 "$work/tone3.wav" "$work/vbr.mp3"
"$py" - "$work/vbr.mp3" "$out/mp3_vbr_garbage_middle.mp3" <<'EOF'
import random, sys
audio = open(sys.argv[1], 'rb').read()
third = len(audio) // 3
noise = random.Random(7).randbytes(third)
open(sys.argv[2], 'wb').write(audio[:third] + noise + audio[2 * third:])
EOF
