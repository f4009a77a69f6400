#!/usr/bin/env bash
# Builds the Debian packages once with dpkg-buildpackage -b from a copy of this tree, into OUT_DIR
# (inside the tree, e.g. build/debs): dpkg-buildpackage writes its results next to the source tree,
# and the tree's own parent may be read-only or shared. The test suite runs in the project's own
# builds, so the package build skips it (DEB_BUILD_OPTIONS=nocheck, and the nocheck profile, which
# leaves out the test-only build dependencies). A second call for the same
# tree content reuses the packages, so every test of them uses the same files.
# Usage: scripts/build-packages.sh OUT_DIR        Prints the folder holding the .debs.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:?usage: build-packages.sh OUT_DIR}" && cd "$1" && pwd)

# The tree as git sees it (committed or not, ignored files aside): what the packages are made of.
# OUT_DIR itself is left out where git does not ignore it.
inside=${out#"$source_dir"/}
[ "$inside" != "$out" ] || inside=""
files() {
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
        { if [ -n "$inside" ]; then grep -zv "^$inside/"; else cat; fi; } | sort -z
}
key=$(cd "$source_dir" && files | xargs -0 sha256sum -- 2>/dev/null | sha256sum | cut -c1-16)
if [ -f "$out/key" ] && [ "$(cat "$out/key")" = "$key" ] && ls "$out"/*.deb >/dev/null 2>&1; then
    echo "$out"
    exit 0
fi
rm -rf "$out/src" "$out"/*.deb "$out"/*.ddeb "$out"/*.buildinfo "$out"/*.changes "$out/key" "$out/build.log"
mkdir -p "$out/src"
(cd "$source_dir" && files | while IFS= read -r -d '' f; do [ -e "$f" ] || [ -L "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$out/src"
jobs=${KORVAN_PACKAGE_JOBS:-6}
start=$SECONDS
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="nocheck parallel=$jobs" \
    dpkg-buildpackage -b -uc -us -Pnocheck >"$out/build.log" 2>&1); then
    tail -n 60 "$out/build.log" >&2
    echo "dpkg-buildpackage failed; the whole log: $out/build.log" >&2
    exit 1
fi
rm -rf "$out/src"
echo "$key" >"$out/key"
echo "built the packages in $((SECONDS - start)) s" >&2
echo "$out"
