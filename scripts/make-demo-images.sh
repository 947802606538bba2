#!/usr/bin/env bash
# Draws the demo site's cover and attachment images (deterministic: fixed seeds) with
# ImageMagick. The results are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/../examples/content"
im=/usr/bin/convert
draw() {  # draw OUT SEED COLOURS LABEL
  local out=$1 seed=$2 colours=$3 label=$4
  mkdir -p "$(dirname "$out")"
  "$im" -seed "$seed" -size 1600x900 "plasma:$colours" -blur 0x6 \
    -fill 'rgba(255,255,255,0.85)' -gravity southeast -font /usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf -pointsize 64 -annotate +40+30 "$label" \
    -strip -quality 82 "$out"
}
draw ueber-mich/cover.jpg 11 "steelblue-khaki" "davsite"
draw reisen/cover.jpg 23 "darkorange-navy" "Lisboa"
draw reisen/.attachments/tram.jpg 31 "gold-firebrick" "Tram 28"
draw notizen/cover.jpg 47 "seagreen-black" "x² + y²"
draw garten/cover.jpg 59 "olivedrab-lightyellow" "Garten"
# A PNG attachment with transparency, to show that transparent areas turn black.
mkdir -p garten/.attachments
"$im" -size 800x500 xc:none -fill 'rgba(60,180,90,0.9)' -draw 'circle 400,250 400,40' \
  -fill 'rgba(250,250,250,0.6)' -draw 'rectangle 80,80 360,420' -strip garten/.attachments/beet.png
