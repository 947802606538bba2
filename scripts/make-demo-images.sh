#!/usr/bin/env bash
# Draws the demo site's cover and attachment images with ImageMagick: soft-focus landscapes
# (a sky gradient with the glow of a low sun and clouds from plasma noise, two ridges of hills,
# a vignette and a little grain), so the demo looks like a small personal site with photos
# while each image stays around 30 KB. Deterministic (fixed seeds); the results are committed,
# run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/../examples/content"
im=/usr/bin/convert

# ridge W H Y0 Y1 Y2 Y3 Y4: an SVG path of a line of hills through the given heights (percent
# of H at 0, 25, 50, 75 and 100 % of W), closed along the bottom edge.
ridge() {
  local w=$1 h=$2
  shift 2
  echo "M 0 $((h * $1 / 100)) C $((w * 12 / 100)) $((h * $1 / 100 - h / 36)) $((w * 18 / 100)) $((h * $2 / 100))" \
    "$((w * 25 / 100)) $((h * $2 / 100)) S $((w * 42 / 100)) $((h * $3 / 100)) $((w * 50 / 100)) $((h * $3 / 100))" \
    "S $((w * 68 / 100)) $((h * $4 / 100)) $((w * 75 / 100)) $((h * $4 / 100))" \
    "S $((w * 92 / 100)) $((h * $5 / 100)) $w $((h * $5 / 100)) L $w $h L 0 $h Z"
}

# landscape OUT WxH QUALITY SEED SKY_TOP SKY_LOW FAR NEAR SUN_X% SUN_Y% "FAR RIDGE" "NEAR RIDGE"
landscape() {
  local out=$1 size=$2 quality=$3 seed=$4 top=$5 low=$6 far=$7 near=$8 sx=$9 sy=${10} farRidge=${11} nearRidge=${12}
  local w=${size%x*} h=${size#*x}
  local glow=$((w * 3 / 4))
  mkdir -p "$(dirname "$out")"
  # shellcheck disable=SC2086 # the ridge heights are meant to split into words
  "$im" -size "${w}x${h}" "gradient:$top-$low" \
    \( -size "${glow}x${glow}" radial-gradient:'#fff0c8'-black -evaluate multiply 0.85 \) \
    -geometry "+$((w * sx / 100 - glow / 2))+$((h * sy / 100 - glow / 2))" -compose screen -composite \
    \( -seed "$seed" -size "$((w / 10))x$((h / 10))" plasma:grey50-grey50 -modulate 100,0 -resize "${w}x${h}!" \
    -blur 0x10 -level 30%,70% \) -compose soft-light -composite \
    \( -size "${w}x${h}" xc:none -fill "$far" -draw "path '$(ridge "$w" "$h" $farRidge)'" -blur 0x2 \) \
    -compose over -composite \
    \( -size "${w}x${h}" xc:none -fill "$near" -draw "path '$(ridge "$w" "$h" $nearRidge)'" -blur 0x1 \) \
    -compose over -composite \
    \( -size "$((w * 3 / 2))x$((h * 3 / 2))" radial-gradient:white-'#303030' -gravity center -crop "${w}x${h}+0+0" +repage \) \
    -gravity northwest -compose multiply -composite \
    -attenuate 0.2 +noise Gaussian -blur 0x0.5 \
    -strip -sampling-factor 4:2:0 -interlace JPEG -quality "$quality" "$out"
}

cover=1280x720
landscape ueber-mich/cover.jpg $cover 76 11 '#8fb3d9' '#e8eef2' '#7d95a8' '#3d5a4a' 25 30 "55 50 57 48 52" "75 80 70 76 72"
landscape reisen/cover.jpg $cover 76 23 '#1d2b53' '#f29e4c' '#6b4a63' '#201726' 70 65 "58 55 60 52 56" "78 72 80 70 75"
landscape notizen/cover.jpg $cover 76 47 '#0b1026' '#3c5a8a' '#27304f' '#0d0f1c' 50 85 "60 62 56 60 58" "80 76 82 78 80"
landscape garten/cover.jpg $cover 76 59 '#b9d7a8' '#f4f1c9' '#8aa66a' '#3f5f2a' 80 20 "50 56 52 58 54" "72 78 74 80 76"
# The Tagus at dusk: a flat far "ridge" is the river, the near one the far bank.
landscape reisen/.attachments/tram.jpg 1200x800 74 31 '#2b3a67' '#f6b26b' '#4f6d8f' '#1b1f2e' 40 55 "62 62 62 62 62" "70 66 69 65 68"
# The gallery: four pictures of one walk, from morning to evening.
landscape wanderung/cover.jpg $cover 76 71 '#5f84b0' '#f3d9b1' '#8c7f8f' '#2f3b2c' 15 45 "52 47 55 45 50" "76 70 78 68 74"
landscape wanderung/.attachments/morgen.jpg 960x640 72 73 '#a7c4e0' '#fbe8c8' '#9aa9b8' '#4b6a45' 20 35 "56 52 58 50 55" "78 74 80 72 76"
landscape wanderung/.attachments/mittag.jpg 960x640 72 79 '#3f7cc4' '#cfe3f5' '#6d8ca6' '#47703a' 55 10 "50 54 48 52 49" "74 70 76 72 70"
landscape wanderung/.attachments/nachmittag.jpg 960x640 72 83 '#6a8fb8' '#f1dba8' '#7b8a6e' '#38502e' 75 30 "54 58 50 55 52" "70 76 72 78 74"
landscape wanderung/.attachments/abend.jpg 960x640 72 89 '#24214a' '#f08a5d' '#5b3f5e' '#1a1424' 60 70 "57 53 59 51 55" "79 73 81 71 77"
# A PNG attachment with transparency, to show that transparent areas turn black.
mkdir -p garten/.attachments
"$im" -size 800x500 xc:none -fill 'rgba(60,180,90,0.9)' -draw 'circle 400,250 400,40' \
  -fill 'rgba(250,250,250,0.6)' -draw 'rectangle 80,80 360,420' -strip garten/.attachments/beet.png
