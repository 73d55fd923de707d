#!/usr/bin/env bash
# Builds the Debian packages from debian/ (dh + cmake, the demo and tests
# off) in a copy of the source under build/deb, and runs lintian on them.
#   make-deb.sh [JOBS]
# The packages and the lintian report land in build/deb/.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-$(nproc)}
out=build/deb
rm -rf "$out"
mkdir -p "$out/src"
# dpkg-buildpackage writes beside the source tree: give it a folder of its own.
tar --exclude=./build --exclude=./.git --exclude=./screenshots -cf - . | tar -C "$out/src" -xf -
start=$(date +%s)
(cd "$out/src" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b)
echo "make deb: packages built in $(( $(date +%s) - start )) s"
ls "$out"/*.deb
lintian --info --display-info "$out"/*.changes | tee "$out/lintian.txt"
if grep -q '^E:' "$out/lintian.txt"; then
    echo "make deb: lintian reports errors" >&2
    exit 1
fi
