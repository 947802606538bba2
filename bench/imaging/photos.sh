# shellcheck shell=bash disable=SC2034 # sourced: the caller uses the names
# The photographs the imaging benchmarks run on (sourced, not run): five JPEGs as Debian's
# wallpaper packages ship them (camera JPEGs or JPEGs saved again, 2560 to 3264 px wide).
# Sets photo_names and photo_files (the same order) and installs the packages, about
# 110 MB and so not part of scripts/install-deps.sh, when a file is missing; returns 1 when
# one still is.
backgrounds=/usr/share/backgrounds wallpapers=/usr/share/wallpapers
photo_names=(landscape concrete night forest facade)
photo_files=(
  "$backgrounds/picosdeeuropa_by_Aitzol_Berasategi.jpg"    # a mountain landscape, 3264 x 2448, progressive
  "$backgrounds/Picture_0B_by_freespace.jpg"               # a fig on grainy concrete, 2572 x 1740, progressive
  "$wallpapers/DarkestHour/contents/images/2560x1600.jpg"  # a lake at dusk, 4:4:4
  "$backgrounds/life_by_Aitzol_Berasategi.jpg"             # a forest stream, 3088 x 2056, 4:2:2, progressive
  "$wallpapers/Grey/contents/images/2560x1600.jpg"         # a building's facade, grey
)
photo_packages=(plasma-workspace-wallpapers lomiri-wallpapers-16.04)

for p in "${photo_files[@]}"; do
  [ -r "$p" ] && continue
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends \
    "${photo_packages[@]}" >/dev/null
  break
done
for p in "${photo_files[@]}"; do
  [ -r "$p" ] || { echo "missing $p: apt-get install ${photo_packages[*]}" >&2; return 1; }
done
