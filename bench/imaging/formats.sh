#!/usr/bin/env bash
# bench-rows
# The renditions in each format at width 800, on five photographs as Debian ships them
# (wallpaper packages; camera JPEGs or JPEGs saved again, 2560 to 3264 px wide): a mountain
# landscape, a fig on grainy concrete, a lake at night, a forest stream, a building's
# facade. At q=60, 80 and 90, for each format as served (WebP and AVIF at the setting
# searched per picture, or the JPEG where none found was as close and smaller): the total
# bytes, how much closer than the JPEG the least close picture is (SSIM, luma, 11-tap
# Gaussian, of the decoded rendition against the resampled picture; at least 0 when every
# picture is at least as close), how many pictures were served as JPEG, and at q=80 the
# median encode time. Every bytes ratio is against today's JPEG (the same pixels with the
# standard Huffman tables) and AVIF's time against one AVIF encode as renditions were made
# before the search, both measured in this run. And the shrink on load: PSNR of the miss
# against the full decode resampled.
#
# Usage: bench/imaging/formats.sh [path/to/imaging_formats]   (default:
# build-bench/imaging_formats, built with -DDAVSITE_BENCH=ON). Needs imagemagick and the
# packages plasma-workspace-wallpapers and lomiri-wallpapers-16.04 (about 110 MB, so they are
# installed here, for this benchmark alone, rather than by scripts/install-deps.sh).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/bench/rows.sh"
tool=${1:-$root/build-bench/imaging_formats}
[ -x "$tool" ] || { echo "no $tool: configure with -DDAVSITE_BENCH=ON and build imaging_formats" >&2; exit 1; }
command -v convert >/dev/null || { echo "missing convert (scripts/install-deps.sh)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
jpeg() { convert "$@" -sampling-factor 2x2 -quality 90 "$OUT"; }
. "$root/bench/imaging/photos.sh" || exit 1
pictures=("${photo_files[@]}")

goal() { case $1 in jpeg) echo "about 1.08" ;; webp) echo ">= 1.15" ;; avif) echo ">= 1.5" ;; esac; }
for q in 60 80 90; do
  "$tool" table 800 "$q" "${pictures[@]}" >"table$q.txt"
  # Per format: bytes summed, SSIM lowest and mean, encode ms summed; and the lowest
  # margin of closeness over the JPEG and the pictures served as JPEG.
  awk '$2 == "jpeg" { js[$1] = $4; jb[$1] = $3 }
       { b[$2] += $3; s[$2] += $4; n[$2]++; if (!($2 in lo) || $4 < lo[$2]) lo[$2] = $4; if ($5 != "-") t[$2] += $5
         if ($2 == "webp" || $2 == "avif") { d = $4 - js[$1]; if (!($2 in m) || d < m[$2]) m[$2] = d
           if ($3 == jb[$1] && $4 == js[$1]) j[$2]++ } }
       END { for (f in b) printf "%s %d %.5f %.5f %s %+.5f %d\n", f, b[f], lo[f], s[f] / n[f],
               (f in t) ? sprintf("%.1f", t[f]) : "-", (f in m) ? m[f] : 0, j[f] + 0 }' \
    "table$q.txt" | sort >"sums$q.txt"
  field() { awk -v f="$1" -v c="$2" '$1 == f { print $c }' "sums$q.txt"; }
  today=$(field jpeg-standard-tables 2)
  echo "renditions of five photos at w=800, q=$q (sums over the pictures)"
  printf '  %-22s %10s %9s %9s %12s %12s %8s %12s\n' format bytes "SSIM min" "SSIM mean" "encode ms" "closer by" "as JPEG" "today / it"
  for f in jpeg-standard-tables jpeg webp avif avif-before; do
    printf '  %-22s %10s %9s %9s %12s %12s %8s %12s\n' "$f" "$(field "$f" 2)" "$(field "$f" 3)" "$(field "$f" 4)" \
      "$(field "$f" 5)" "$(field "$f" 6)" "$(field "$f" 7)" "$(ratio "$today" "$(field "$f" 2)")"
  done
  sed 's/^/  /' "table$q.txt"
  [ "$q" = 80 ] && bench_row "rendition bytes as served, jpeg, 5 photos w=800 q=80, vs today's JPEG" \
    "$(field jpeg 2) B" "$today B" "$(ratio "$today" "$(field jpeg 2)")" "$(goal jpeg)"
  for f in webp avif; do
    bench_row "rendition bytes as served, $f (every picture at least as close: least margin $(field "$f" 6); $(field "$f" 7) of 5 as JPEG), 5 photos w=800 q=$q, vs today's JPEG" \
      "$(field "$f" 2) B" "$today B" "$(ratio "$today" "$(field "$f" 2)")" "$(goal "$f")"
  done
  if [ "$q" = 80 ]; then
    for f in webp avif; do
      bench_row "rendition encode time as served (search included), $f vs JPEG, 5 photos w=800 q=80" \
        "$(field "$f" 5) ms" "$(field jpeg 5) ms" "$(ratio "$(field "$f" 5)" "$(field jpeg 5)")" "-"
    done
    bench_row "rendition encode time as served (search included), avif vs one AVIF encode as before (speed 6), 5 photos w=800 q=80" \
      "$(field avif 5) ms" "$(field avif-before 5) ms" "$(ratio "$(field avif 5)" "$(field avif-before 5)")" "<= 1.5"
  fi
done

# Shrink on load against the full decode, resampled as before, on the same pictures and on
# a 4000 x 3000 one at two widths.
OUT=big.jpg jpeg -seed 7 -size 4000x3000 plasma: -blur 0x1 -attenuate 0.4 +noise Gaussian
{ "$tool" psnr 800 "${pictures[@]}" big.jpg; "$tool" psnr 500 big.jpg; } >psnr.txt
echo "shrink on load: PSNR of the miss against the full decode resampled (dB)"
sed 's/^/  /' psnr.txt
low=$(awk 'NR == 1 || $2 < m { m = $2 } END { print m }' psnr.txt)
bench_row "shrink on load: lowest PSNR against the full decode resampled, 6 pictures to w=800 and w=500" \
  "$low dB" "-" "-" ">= 40 dB"
