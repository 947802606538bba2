#!/usr/bin/env bash
# Builds the Debian package from packaging/debian and checks it as an operator would:
# lintian without errors or warnings, the hardening flags in the binary, the conffile and
# the maintainer scripts; then installs it, reads `man davsite`, checks the installed unit
# with systemd-analyze (verify, and security at an exposure of at most 2.0), upgrades it
# (a changed /etc/davsite/davsite.env survives) and purges it (the file goes).
# Usage: scripts/package-check.sh [work-folder]   (default: build-package)
# It installs and purges the package on this machine, so it needs root: run it in CI or a
# throwaway container. The .deb is left in the work folder.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
work=$(realpath -m "${1:-build-package}")
jobs=${JOBS:-8}
if [ "$(id -u)" -ne 0 ]; then
  # As scripts/install-deps.sh does: through sudo when it asks for no password.
  if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then exec sudo -n -E bash "$(pwd)/scripts/package-check.sh" "$@"; fi
  echo "package-check: needs root (it installs and purges the package)" >&2
  exit 2
fi
if dpkg-query -W -f='${Status}' davsite 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-check: davsite is installed on this machine already; purge it first" >&2
  exit 2
fi

fail=0
failed() {
  echo "FAILED: $*" >&2
  fail=1
}

# The source as it stands (committed or not, without build folders), with the packaging
# directory where dpkg-buildpackage expects it.
rm -rf "$work"
mkdir -p "$work/src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf - | tar -xf - -C "$work/src"
cp -r packaging/debian "$work/src/debian"
(cd "$work/src" && dpkg-buildpackage -b -us -uc -j"$jobs" >"$work/build.log" 2>&1) ||
  { tail -15 "$work/build.log" | cut -c1-400 >&2; echo "package-check: the build failed" >&2; exit 1; }
deb=$(ls "$work"/davsite_*_*.deb)
echo "package: $deb"

# lintian: not one error or warning.
if ! lintian --fail-on error,warning "$deb"; then failed "lintian"; fi

# The files an operator relies on, the conffile and the maintainer scripts.
contents=$(dpkg-deb -c "$deb")
for want in ./usr/bin/davsite ./lib/systemd/system/davsite.service ./etc/davsite/davsite.env \
            ./usr/share/man/man8/davsite.8.gz ./usr/share/davsite/davsite.env.example \
            ./usr/share/davsite/nginx/davsite.conf ./usr/share/davsite/nginx/davsite-proxy.conf \
            ./usr/share/doc/davsite/deploy.md.gz ./usr/share/doc/davsite/copyright \
            ./usr/share/doc/davsite/changelog.gz; do
  grep -q " $want\$" <<<"$contents" || failed "missing from the package: $want"
done
grep -q -- '-rw------- root/root .* ./etc/davsite/davsite.env$' <<<"$contents" ||
  failed "/etc/davsite/davsite.env is not 0600 root:root"
control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
dpkg-deb -e "$deb" "$control"
grep -qx /etc/davsite/davsite.env "$control/conffiles" || failed "/etc/davsite/davsite.env is no conffile"
for script in postinst prerm postrm; do
  [ -x "$control/$script" ] || failed "no $script"
done
grep -q 'daemon-reload' "$control/postinst" || failed "postinst does not reload systemd"
grep -q 'deb-systemd-invoke stop' "$control/prerm" || failed "prerm does not stop the unit on removal"
grep -q 'purge' "$control/postrm" || failed "postrm does nothing on purge"
depends=$(dpkg-deb -f "$deb" Depends)
grep -q libprometheus-cpp-core <<<"$depends" || failed "no dependency on the prometheus-cpp core library: $depends"

# The flags of dpkg-buildflags: bind-now (with relro), the stack protector, fortify.
binary=$(mktemp -d)
dpkg-deb -x "$deb" "$binary"
dynamic=$(readelf -d "$binary/usr/bin/davsite")
grep -qE 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || failed "not linked with -z now"
readelf -lW "$binary/usr/bin/davsite" | grep -q GNU_RELRO || failed "not linked with -z relro"
symbols=$(readelf --dyn-syms -W "$binary/usr/bin/davsite")
grep -q '__stack_chk_fail' <<<"$symbols" || failed "not built with the stack protector"
grep -qE '__[a-z_]+_chk@' <<<"$symbols" || failed "not built with _FORTIFY_SOURCE"
rm -rf "$binary"

# Installed as an operator installs it.
dpkg -i "$deb" >/dev/null || failed "dpkg -i"
version=$(/usr/bin/davsite --version)
echo "installed binary: $version"
want_version=$(sed -n 's/^project(davsite VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ "$version" == "davsite $want_version "* ]] || failed "--version says \"$version\", expected $want_version"
/usr/bin/davsite --help | grep -q SITE_NAME || failed "--help does not list SITE_NAME"
man -P cat davsite 2>/dev/null | grep -q 'davsite - serve a bilingual personal website' ||
  failed "man davsite does not show the manual page"

unit=/lib/systemd/system/davsite.service
out=$(systemd-analyze verify "$unit" 2>&1 || true)
[ -z "$out" ] || failed "systemd-analyze verify: $out"
# The threshold is 2.0 in the exposure score; systemd before 254 takes it in tenths (20).
if ! security=$(systemd-analyze security --offline=true --threshold=2.0 "$unit" 2>&1); then
  grep -q 'Failed to parse threshold' <<<"$security" &&
    security=$(systemd-analyze security --offline=true --threshold=20 "$unit" 2>&1) ||
    failed "systemd-analyze security: $(tail -1 <<<"$security")"
fi
echo "unit: $(grep 'Overall exposure level' <<<"$security")"

# An upgrade keeps the operator's settings: the same package under a later version.
echo "SITE_NAME=changed by the package check" >>/etc/davsite/davsite.env
next=$(mktemp -d)
dpkg-deb -R "$deb" "$next/pkg"
sed -i "s/^Version: .*/&+check1/" "$next/pkg/DEBIAN/control"
dpkg-deb --root-owner-group -b "$next/pkg" "$next/davsite-next.deb" >/dev/null
dpkg -i "$next/davsite-next.deb" >/dev/null || failed "the upgrade"
rm -rf "$next"
dpkg-query -W -f='${Version}' davsite | grep -q '+check1$' || failed "the upgrade did not take"
grep -q '^SITE_NAME=changed by the package check$' /etc/davsite/davsite.env ||
  failed "the upgrade replaced the changed /etc/davsite/davsite.env"

# Purge: the package, its conffile and its folder go.
dpkg --purge davsite >/dev/null || failed "dpkg --purge"
[ ! -e /etc/davsite/davsite.env ] || failed "/etc/davsite/davsite.env survived the purge"
[ ! -e /usr/bin/davsite ] || failed "/usr/bin/davsite survived the purge"

[ "$fail" = 0 ] && echo "package check passed"
exit "$fail"
