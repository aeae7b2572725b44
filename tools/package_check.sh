#!/usr/bin/env bash
# CI check of the Debian package: lintian (no errors), install it with dpkg,
# run the installed launcher-console and the demo update with the installed
# programs, and remove the package again so the machine is left as it was.
#
#   bash tools/package_check.sh DEB_FILE
#
# Needs root (or sudo) for dpkg. Ends with the package removed, also when a
# step fails.
set -euo pipefail
deb=$(realpath "${1:?path of the .deb}")
cd "$(dirname "$0")/.."
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)

if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"; then
    echo "package_check: $name is already installed; not touching it" >&2
    exit 1
fi

echo "== lintian $deb"
lintian --fail-on error "$deb"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/launcher-package.XXXXXX")
cleanup() {
    $SUDO dpkg -r "$name" >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
echo "== dpkg -i"
$SUDO dpkg -i "$deb"

echo "== installed programs"
out=$(launcher-console --version)
echo "$out"
[ "$out" = "launcher-console $version" ] || { echo "package_check: unexpected version" >&2; exit 1; }
patchtool --version
[ ! -x /usr/bin/launcher ] || launcher --version

echo "== the demo update with the installed programs"
TMPDIR=$scratch LAUNCHER_DEMO_WINDOW=0 DISPLAY= WAYLAND_DISPLAY= bash tools/demo.sh --installed /usr/bin

echo "== dpkg -r"
$SUDO dpkg -r "$name"
! dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q "install ok installed"
[ ! -e /usr/bin/launcher-console ]
echo "package_check: $deb passed"
