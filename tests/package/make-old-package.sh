#!/usr/bin/env bash
# Makes the single package korvan12 0.2.0-1 again from korvan12-0.2.0-1/ (see its README): its
# control file and maintainer scripts, and every path it installed, with the files taken from the
# new packages in DEBS_DIR. Fails when the new packages together lack a file the old one had.
# With --headless, its Depends keep only what korvan12-scpi needs (the window's libraries and fonts
# go), so that it installs into a guest without a desktop, where only its server runs.
# Usage: make-old-package.sh [--headless] DEBS_DIR OUT_DEB
set -euo pipefail
headless=no
[ "${1:-}" != --headless ] || { headless=yes; shift; }
debs=$1 out=$2
fixture=$(cd "$(dirname "$0")/korvan12-0.2.0-1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for deb in "$debs"/*.deb; do
    case $deb in *-dbgsym_*) continue ;; esac
    dpkg-deb -x "$deb" "$work/new"
done
tree=$work/old
mkdir -p "$tree/DEBIAN"
while read -r kind path target; do
    case $kind in
    dir) mkdir -p "$tree$path" ;;
    link) ln -s "$target" "$tree$path" ;;
    file)
        source=$work/new$path
        # debhelper compresses what CPack left as it was, and the other way round.
        [ -f "$source" ] || [ ! -f "$source.gz" ] || { gzip -dc "$source.gz" >"$tree$path"; continue; }
        [ -f "$source" ] || [ ! -f "${source%.gz}" ] || { gzip -9nc "${source%.gz}" >"$tree$path"; continue; }
        [ -f "$source" ] || { echo "the new packages hold no $path, which 0.2.0-1 installed" >&2; exit 1; }
        cp -p "$source" "$tree$path"
        ;;
    *) echo "unknown kind $kind in contents" >&2; exit 1 ;;
    esac
done <"$fixture/contents"
cp "$fixture/control" "$tree/DEBIAN/control"
if [ $headless = yes ]; then
    depends=$(sed -n 's/^Depends: //p' "$fixture/control" | tr ',' '\n' | sed 's/^ *//' |
        grep -Ev '^(libqt6|fonts-)' | paste -sd, | sed 's/,/, /g')
    sed -i "s/^Depends: .*/Depends: $depends/" "$tree/DEBIAN/control"
fi
install -m 755 "$fixture/postinst" "$fixture/prerm" "$fixture/postrm" "$tree/DEBIAN/"
dpkg-deb --root-owner-group -b "$tree" "$out" >/dev/null
