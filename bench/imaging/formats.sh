#!/usr/bin/env bash
# bench-rows
# The renditions in each format at width 800, on five photographs as Debian ships them
# (wallpaper packages; camera JPEGs or JPEGs saved again, 2560 to 3264 px wide): a mountain
# landscape, a fig on grainy concrete, a lake at night, a forest stream, a building's
# facade. At the default quality (q=80), for each format: the total bytes, the lowest and
# the mean SSIM (luma, 11-tap Gaussian) of the decoded rendition against the resampled
# picture, and the median encode time, as served (a format that is not as close as the JPEG
# in fewer bytes is served as JPEG). At q=60, 80 and 90, each format's bytes at equal SSIM:
# at its lowest setting that is at least as close as the JPEG on every picture. Every ratio
# is against today's JPEG (the same pixels with the standard Huffman tables) measured in
# this run. And the shrink on load: PSNR of the miss against the full decode resampled.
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
backgrounds=/usr/share/backgrounds wallpapers=/usr/share/wallpapers
pictures=(
  "$backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg"  # landscape, 3264 x 2448
  "$backgrounds/Picture_0B_by_freespace.jpg"             # texture: concrete grain, 2572 x 1740
  "$wallpapers/DarkestHour/contents/images/2560x1600.jpg"  # night: a lake at dusk
  "$backgrounds/life_by_Aitzol_Berasategi.jpg"           # foliage: a forest stream, 3088 x 2056
  "$wallpapers/Grey/contents/images/2560x1600.jpg"       # architecture: a facade
)
photo_packages=(plasma-workspace-wallpapers lomiri-wallpapers-16.04)
for p in "${pictures[@]}"; do
  [ -r "$p" ] && continue
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends \
    "${photo_packages[@]}" >/dev/null
  break
done
for p in "${pictures[@]}"; do
  [ -r "$p" ] || { echo "missing $p: apt-get install ${photo_packages[*]}" >&2; exit 1; }
done

"$tool" table 800 80 "${pictures[@]}" >table.txt
# Per format: bytes summed, SSIM lowest and mean, encode ms summed.
awk '{ b[$2] += $3; s[$2] += $4; n[$2]++; if (!($2 in lo) || $4 < lo[$2]) lo[$2] = $4; if ($5 != "-") t[$2] += $5 }
     END { for (f in b) printf "%s %d %.5f %.5f %s\n", f, b[f], lo[f], s[f] / n[f], (f in t) ? sprintf("%.1f", t[f]) : "-" }' \
  table.txt | sort >sums.txt
field() { awk -v f="$1" -v c="$2" '$1 == f { print $c }' sums.txt; }
today=$(field jpeg-standard-tables 2)

echo "renditions of five photos at w=800, q=80 (sums over the pictures)"
printf '  %-22s %10s %9s %9s %12s %14s\n' format bytes "SSIM min" "SSIM mean" "encode ms" "today / it"
for f in jpeg-standard-tables jpeg webp avif; do
  printf '  %-22s %10s %9s %9s %12s %14s\n' "$f" "$(field "$f" 2)" "$(field "$f" 3)" "$(field "$f" 4)" \
    "$(field "$f" 5)" "$(ratio "$today" "$(field "$f" 2)")"
done
sed 's/^/  /' table.txt

goal() { case $1 in jpeg) echo "about 1.08" ;; webp) echo ">= 1.15" ;; avif) echo ">= 1.5" ;; esac; }
for f in jpeg webp avif; do
  bench_row "rendition bytes as served, $f (SSIM min $(field "$f" 3) vs today's $(field jpeg-standard-tables 3)), 5 photos w=800 q=80, vs today's JPEG" \
    "$(field "$f" 2) B" "$today B" "$(ratio "$today" "$(field "$f" 2)")" "$(goal "$f")"
done
for f in webp avif; do
  bench_row "rendition encode time as served, $f vs JPEG, 5 photos w=800" "$(field "$f" 5) ms" "$(field jpeg 5) ms" \
    "$(ratio "$(field "$f" 5)" "$(field jpeg 5)")" "-"
done

# Equal SSIM: the first setting of each format, from the lowest quality up, at least as
# close as the JPEG on every picture; "none" when no setting was.
equal() { awk -v f="$1" '$1 == f && $3 ~ /worst_dssim=\+/ { sub("bytes=", "", $5); print $2, $5; exit }' "$2"; }
for q in 60 80 90; do
  "$tool" sweep 800 "$q" "${pictures[@]}" >"sweep$q.txt"
  standard=$(awk 'NR == 1 { sub("standard_tables=", "", $4); print $4 }' "sweep$q.txt")
  echo "at equal SSIM (every picture at least as close as the JPEG at q=$q; today's JPEG $standard bytes):"
  for f in webp avif; do
    read -r setting bytes < <(equal "$f" "sweep$q.txt"; echo "none -")
    echo "  $f at setting $setting: $bytes bytes, today's JPEG / it = $(ratio "$standard" "$bytes")"
    bench_row "rendition bytes at equal SSIM (every picture at least as close), $f (setting $setting) vs today's JPEG q=$q, 5 photos w=800" \
      "$([ "$bytes" = - ] && echo - || echo "$bytes B")" "$standard B" "$(ratio "$standard" "$bytes")" "$(goal "$f")"
  done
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
