#!/usr/bin/env bash
# Builds the Debian package and checks it: the files it holds, and that the binary it
# installs runs `davsite --version` from a temporary root.
# Usage: scripts/package-check.sh [build-folder]   (default: build-package)
# The build is Release without tests, in its own folder; the package is left there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${1:-build-package}
jobs=${JOBS:-8}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DDAVSITE_WERROR=${DAVSITE_WERROR:-OFF}" -DDAVSITE_TESTS=OFF -DDAVSITE_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target davsite
rm -f "$build"/davsite_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/davsite_*.deb)
echo "package: $deb"

fail=0
contents=$(dpkg-deb -c "$deb")
for want in ./usr/bin/davsite ./usr/lib/systemd/system/davsite.service \
            ./usr/share/davsite/davsite.env.example ./usr/share/davsite/nginx/davsite.conf \
            ./usr/share/davsite/nginx/davsite-proxy.conf ./usr/share/doc/davsite/deploy.md; do
  if ! grep -q " $want\$" <<<"$contents"; then
    echo "missing from the package: $want" >&2
    fail=1
  fi
done
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
if ! grep -q "libprometheus-cpp-core" <<<"$depends"; then
  echo "the package does not depend on the prometheus-cpp core library" >&2
  fail=1
fi

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp"
version=$("$tmp/usr/bin/davsite" --version)
echo "installed binary: $version"
want_version=$(sed -n 's/^project(davsite VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [[ "$version" != "davsite $want_version "* ]]; then
  echo "--version says \"$version\", expected version $want_version" >&2
  fail=1
fi
"$tmp/usr/bin/davsite" --help | grep -q METRICS_ADDR || { echo "--help does not list METRICS_ADDR" >&2; fail=1; }
if command -v systemd-analyze >/dev/null; then
  # Checks the unit's syntax; the binary path it names is the installed one.
  out=$(systemd-analyze verify "$tmp/usr/lib/systemd/system/davsite.service" 2>&1 | grep -v "/usr/bin/davsite" || true)
  if [ -n "$out" ]; then
    echo "systemd-analyze: $out" >&2
    fail=1
  fi
fi
[ "$fail" = 0 ] && echo "package check passed"
exit "$fail"
