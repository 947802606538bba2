#!/usr/bin/env bash
# bench-rows
# Side-by-side cost of one image-cache miss: decode a 4000 x 3000 photo-like JPEG, fit it
# to width 800, resample, encode at quality 80. Everything is measured in this run:
#   ours (in process)   imaging_miss time: median wall time of the whole miss, warm
#   ours (as a process) imaging_miss once: the same plus process start and reading the
#                       file, cold, like the tools below
#   djpeg + cjpeg       full decode of the source plus encode of the 800 x 600 result
#   djpeg -scale 1/4 | cjpeg  the shrink-on-load floor: libjpeg's own reduced decode piped
#                       into the encoder, as processes (the miss decodes at 1/2: 2000 x
#                       1500, at least 1.5 times the 800 x 600 it is fitted to)
#   vipsthumbnail       -s 800
#   ImageMagick         convert -filter Triangle -resize 800x
# and the peak memory of one miss (max RSS minus that of a process that only reads the
# file) as a multiple of the decoded picture (4000 * 3000 * 4 bytes). Then the shrink on
# load on each picture: these two and five photographs (bench/imaging/photos.sh) to width
# 800, the grainy one to 500 too: the PSNR of the miss against the full decode resampled,
# and the miss of each photograph against its own `djpeg -scale 1/4 | cjpeg`.
#
# Usage: bench/imaging/run.sh [path/to/imaging_miss]   (default: build-bench/imaging_miss,
# built with -DDAVSITE_BENCH=ON). Needs libjpeg-turbo-progs, imagemagick, libvips-tools.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/rows.sh"
miss=${1:-$root/build-bench/imaging_miss}
runs=${RUNS:-9}
[ -x "$miss" ] || { echo "no $miss: configure with -DDAVSITE_BENCH=ON and build imaging_miss" >&2; exit 1; }
convert=/usr/bin/convert
for tool in djpeg cjpeg vipsthumbnail "$convert"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A photo-like picture: fractal plasma, slightly blurred, with sensor-like noise; 4:2:0 as
# cameras write it.
"$convert" -seed 7 -size 4000x3000 plasma: -blur 0x1 -attenuate 0.4 +noise Gaussian \
  -sampling-factor 2x2 -quality 90 photo.jpg
"$convert" photo.jpg -filter Triangle -resize 800x small.ppm

# median_ms CMD...: median wall time of $runs runs of a command, in milliseconds.
median_ms() {
  local i s e
  for ((i = 0; i < runs; i++)); do
    s=$(date +%s%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s%N)
    echo $(((e - s) / 1000))
  done | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", v[int((NR + 1) / 2)] / 1000 }'
}

ours=$("$miss" time photo.jpg 800 "$runs" 2>/dev/null)
ours_process=$(median_ms "$miss" once photo.jpg 800)
djpeg_ms=$(median_ms djpeg -outfile /dev/null photo.jpg)
cjpeg_ms=$(median_ms cjpeg -quality 80 -outfile /dev/null small.ppm)
vips_ms=$(median_ms vipsthumbnail photo.jpg -s 800 -o "$work/vips.jpg[Q=80]")
magick_ms=$(median_ms "$convert" photo.jpg -filter Triangle -resize 800x -quality 80 magick.jpg)
ref_ms=$(awk -v a="$djpeg_ms" -v b="$cjpeg_ms" 'BEGIN {print a + b}')  # the reference: djpeg + cjpeg
floor_ms=$(median_ms sh -c 'djpeg -scale 1/4 photo.jpg | cjpeg -quality 80')
# A smoother 12 MP source (no grain): less entropy to decode, the same shrink.
"$convert" -seed 7 -size 4000x3000 plasma: -blur 0x3 -sampling-factor 2x2 -quality 90 smooth.jpg
ours_smooth=$("$miss" time smooth.jpg 800 "$runs" 2>/dev/null)
floor_smooth=$(median_ms sh -c 'djpeg -scale 1/4 smooth.jpg | cjpeg -quality 80')

# Per picture: name, file, width; the PSNR and the eighths decoded at, and for the
# photographs (the synthetic three are timed above) the miss against the floor.
. "$root/bench/imaging/photos.sh"
names=(grainy smooth grainy "${photo_names[@]}")
files=(photo.jpg smooth.jpg photo.jpg "${photo_files[@]}")
widths=(800 800 500 800 800 800 800 800)
: >shrink.txt
for i in "${!names[@]}"; do
  f=${files[$i]} w=${widths[$i]}
  read -r psnr eighths < <("$miss" psnr "$f" "$w")
  ms=- floor=-
  if [ "$i" -ge 3 ]; then
    ms=$("$miss" time "$f" "$w" "$runs" 2>/dev/null)
    floor=$(median_ms sh -c "djpeg -scale 1/4 '$f' | cjpeg -quality 80")
  fi
  echo "${names[$i]} $("$convert" "$f" -ping -format '%wx%h' info:) $w $eighths $psnr $ms $floor" >>shrink.txt
done

rss_kb() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
peak=$(rss_kb "$miss" once photo.jpg 800)
base=$(rss_kb "$miss" baseline photo.jpg)

awk -v ours="$ours" -v proc="$ours_process" -v dj="$djpeg_ms" -v cj="$cjpeg_ms" -v ref="$ref_ms" \
    -v vips="$vips_ms" -v magick="$magick_ms" -v peak="$peak" -v base="$base" -v runs="$runs" \
    -v floor="$floor_ms" -v smooth="$ours_smooth" -v floor_smooth="$floor_smooth" -v size="$(stat -c %s photo.jpg)" '
BEGIN {
  printf "miss on a 4000x3000 JPEG (%.1f MB) to width 800, median of %d runs\n", size / 1e6, runs
  printf "  %-34s %9s %12s\n", "", "ms", "ours / it"
  printf "  %-34s %9.1f %12s\n", "ours, in process", ours, "-"
  printf "  %-34s %9.1f %12s\n", "ours, as a process", proc, "-"
  printf "  %-34s %9.1f %12.2f\n", "djpeg (full decode)", dj, ours / dj
  printf "  %-34s %9.1f %12s\n", "cjpeg (800x600 encode)", cj, "-"
  printf "  %-34s %9.1f %12.2f   (goal <= 1.20)\n", "djpeg + cjpeg", ref, ours / ref
  printf "  %-34s %9.1f %12.2f   (goal <= 1.10)\n", "djpeg -scale 1/4 | cjpeg", floor, ours / floor
  printf "  %-34s %9.1f %12s\n", "ours, in process, smooth source", smooth, "-"
  printf "  %-34s %9.1f %12.2f   (goal <= 1.10)\n", "djpeg -scale 1/4 | cjpeg, smooth", floor_smooth, smooth / floor_smooth
  printf "  %-34s %9.1f %12.2f\n", "vipsthumbnail -s 800", vips, ours / vips
  printf "  %-34s %9.1f %12.2f\n", "convert -filter Triangle -resize", magick, ours / magick
  decoded = 4000 * 3000 * 4 / 1024
  printf "peak memory of one miss: %.1f MB above baseline = %.2f x the decoded picture (goal < 2.5)\n", \
    (peak - base) / 1024, (peak - base) / decoded
}'
echo "shrink on load, per picture: PSNR of the miss against the full decode resampled (goal >= 40 dB),"
echo "and the miss against djpeg -scale 1/4 | cjpeg of the same picture (goal <= 1.10)"
printf '  %-10s %10s %6s %8s %8s %9s %9s %9s\n' picture size width decoded "PSNR dB" "ours ms" "floor ms" "ours / it"
while read -r name size w eighths psnr ms floor; do
  printf '  %-10s %10s %6s %8s %8s %9s %9s %9s\n' "$name" "$size" "$w" "$eighths/8" "$psnr" "$ms" "$floor" \
    "$([ "$ms" = - ] && echo - || ratio "$ms" "$floor")"
done <shrink.txt

bench_row "image miss 4000x3000 JPEG to w=800, in process, vs djpeg + cjpeg" "$ours ms" \
  "$(printf '%.1f' "$ref_ms") ms" "$(ratio "$ours" "$ref_ms")" "<= 1.2"
bench_row "image miss 4000x3000 JPEG to w=800 (shrink on load), in process, vs djpeg -scale 1/4 | cjpeg" \
  "$ours ms" "$floor_ms ms" "$(ratio "$ours" "$floor_ms")" "<= 1.1"
bench_row "image miss, smoother 4000x3000 JPEG to w=800, in process, vs djpeg -scale 1/4 | cjpeg" \
  "$ours_smooth ms" "$floor_smooth ms" "$(ratio "$ours_smooth" "$floor_smooth")" "<= 1.1"
while read -r name size w eighths psnr ms floor; do
  [ "$ms" = - ] && continue
  bench_row "image miss, photograph ($name, $size) to w=$w (shrink on load at $eighths/8), in process, vs djpeg -scale 1/4 | cjpeg" \
    "$ms ms" "$floor ms" "$(ratio "$ms" "$floor")" "<= 1.1"
done <shrink.txt
bench_row "shrink on load: lowest PSNR against the full decode resampled, $(wc -l <shrink.txt) pictures ($(
  awk '{ printf "%s%s %s w=%s %.1f", (NR > 1 ? ", " : ""), $1, $2, $3, $5 }' shrink.txt))" \
  "$(awk 'NR == 1 || $5 < m { m = $5 } END { print m }' shrink.txt) dB" "-" "-" ">= 40 dB"
bench_row "image miss 4000x3000 JPEG to w=800, in process, vs vipsthumbnail" "$ours ms" "$vips_ms ms" \
  "$(ratio "$ours" "$vips_ms")" "-"
bench_row "image miss 4000x3000 JPEG to w=800, in process, vs ImageMagick" "$ours ms" "$magick_ms ms" \
  "$(ratio "$ours" "$magick_ms")" "-"
bench_row "peak memory of one image miss vs the decoded picture (4000x3000x4 bytes)" \
  "$(awk -v p="$peak" -v b="$base" 'BEGIN {printf "%.1f", (p - b) / 1024}') MB" "45.8 MB" \
  "$(ratio "$((peak - base))" "$((4000 * 3000 * 4 / 1024))")" "< 2.5"
