#!/usr/bin/env bash
# Makes tests/data/images: one 8 x 6 picture in every format SDL_image can decode by content, for
# the test that only PNG and JPEG bytes are ever decoded as covers. Needs ImageMagick (Debian
# package); the files are committed, so builds and tests do not need it.
set -euo pipefail
cd "$(dirname "$0")/../tests/data/images"
convert=/usr/bin/convert
source=$(mktemp --suffix=.png)
trap 'rm -f "$source"' EXIT
"$convert" -size 8x6 gradient:'#20a040'-'#f0f060' -fill '#101010' -draw 'rectangle 1,1 3,3' \
  -depth 8 -strip "$source"
"$convert" "$source" -strip -quality 90 picture.jpg
"$convert" "$source" -strip -define png:exclude-chunks=date,time picture.png
"$convert" "$source" picture.xpm
"$convert" "$source" picture.pcx
"$convert" "$source" -strip -compress none picture.tiff
"$convert" "$source" -strip -define webp:lossless=true picture.webp
"$convert" "$source" -strip picture.gif
"$convert" "$source" BMP3:picture.bmp
printf '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="6">%s</svg>\n' \
  '<rect width="8" height="6" fill="#20a040"/>' > picture.svg
