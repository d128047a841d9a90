#!/usr/bin/env bash
# Draws the player's pictures in assets/ (icon.png, bg.jpg, but.jpg, nocover.jpg) and copies its
# font, DejaVu Sans, from Debian's fonts-dejavu-core. Needs ImageMagick's convert. The output is
# committed; run this only to remake it. Fixed seeds keep the noise the same from run to run.
set -euo pipefail
cd "$(dirname "$0")/../assets"
convert=${CONVERT:-/usr/bin/convert}

# Background tile: dark grey with a faint grain, 256 x 256 so that the seams stay quiet.
$convert -size 256x256 xc:'#262629' -seed 11 -attenuate 0.25 +noise Gaussian \
  -blur 0x0.6 -colorspace sRGB -quality 92 bg.jpg

# Button face: brushed metal, horizontal strokes; the toolkit takes its parts at (0, 200) and,
# pressed, at (800, 400), so the picture is larger than any button.
$convert -size 1200x800 xc:'#4a4b50' -seed 7 -attenuate 0.5 +noise Gaussian \
  -motion-blur 0x24+0 \( -size 1200x800 gradient:'#5a5b60-#34353a' \) \
  -compose overlay -composite -colorspace sRGB -quality 92 but.jpg

# Placeholder cover: a record on a dark square.
$convert -size 512x512 xc:'#1e1f22' \
  -fill '#0c0c0d' -stroke '#3a3b40' -strokewidth 3 -draw 'circle 256,256 256,40' \
  -fill none -stroke '#2a2b2f' -strokewidth 2 \
  -draw 'circle 256,256 256,80' -draw 'circle 256,256 256,120' -draw 'circle 256,256 256,160' \
  -fill '#5186bb' -stroke none -draw 'circle 256,256 256,196' \
  -fill '#0c0c0d' -draw 'circle 256,256 256,248' -colorspace sRGB -quality 92 nocover.jpg

# Window icon: the same record, on transparency.
$convert -size 128x128 xc:none \
  -fill '#141416' -stroke '#78cfeb' -strokewidth 4 -draw 'circle 64,64 64,6' \
  -fill '#78cfeb' -stroke none -draw 'circle 64,64 64,46' \
  -fill '#141416' -draw 'circle 64,64 64,60' PNG32:icon.png

cp /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf font.ttf
cp /usr/share/doc/fonts-dejavu-core/copyright font-LICENSE.txt
