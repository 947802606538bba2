#!/usr/bin/env bash
# Installs every Debian package that building, running and testing davsite needs.
# Idempotent: prints nothing and does nothing when everything is already present.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libboost1.81-dev libboost-url1.81-dev libboost-json1.81-dev
  libfmt-dev libhiredis-dev libcurl4-openssl-dev libexpat1-dev
  libjpeg62-turbo-dev libspng-dev libdeflate-dev zlib1g-dev libre2-dev libhwy-dev libssl-dev libxxhash-dev
  libwebp-dev libavif-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14
  redis-server apache2 apache2-utils rclone
  nodejs chromium fonts-liberation
  libcmark-gfm-dev libcmark-gfm-extensions-dev
  nginx-light wrk libjpeg-turbo-progs curl ca-certificates
  imagemagick libvips-tools
  libbrotli-dev prometheus-cpp-dev
  libnginx-mod-http-dav-ext lighttpd lighttpd-mod-webdav php-cli php-sabre-dav chezdav
  debhelper lintian man-db prometheus
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=300 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The packaged apache2, nginx, lighttpd and redis-server start system services on install; the project
# runs its own instances on loopback ports, so the services of the packages just installed
# are stopped (and kept from starting at boot) again where a service manager runs.
for pair in apache2:apache2 nginx-light:nginx lighttpd:lighttpd redis-server:redis-server; do
  package=${pair%%:*} service=${pair#*:}
  [[ " ${missing[*]} " == *" $package "* ]] || continue
  if [ -d /run/systemd/system ]; then
    $SUDO systemctl disable --now "$service" >/dev/null 2>&1 || true
  elif [ -x "/etc/init.d/$service" ] && command -v service >/dev/null; then
    $SUDO service "$service" stop >/dev/null 2>&1 || true
  fi
done
