#!/usr/bin/env bash
# Builds the Debian package from a build folder and checks it: lintian without any error or warning;
# then installs it into a temporary root and checks what lands where, for every program the package
# holds (each launcher in /usr/bin): a relative launcher, the program in a folder that only root
# can write, the guide beside it, a manual page; the bench's shared settings folder and the link to
# its file; the desktop entries and the AppStream metadata; that an upgrade keeps the settings and
# an administrator's dpkg-statoverride, and that a purge leaves nothing. Then it starts the
# installed simulated program for a moment.
# Usage: check-package.sh BUILD_DIR        Exit 77 (skipped) when not run as root.
set -euo pipefail
build=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: installing a package into a root needs root (run ctest as root to check it)"
    exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/korvan12_*.deb)

# The package needs no lintian overrides; should one ever be needed, it goes into the package
# (usr/share/lintian/overrides/korvan12) with the reason beside the tag.
lintian --fail-on error,warning "$deb" >"$work/lintian" 2>&1 || {
    cat "$work/lintian"
    fail "lintian reports errors or warnings"
}

# The maintainer scripts are packaging/'s, executable, with nothing of CPack's added.
for script in postinst prerm postrm; do
    dpkg-deb --ctrl-tarfile "$deb" | tar -xO "./$script" >"$work/$script" 2>/dev/null ||
        fail "the package has no $script"
    cmp -s "$work/$script" "$source_dir/packaging/$script" || fail "the package's $script is not packaging/$script"
    [ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -tv "./$script" | cut -c1-10)" = -rwxr-xr-x ] ||
        fail "the package's $script is not executable"
done

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 fonts-dejavu-core; do
    [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib: $depends"
done

root=$work/root
# A root has its /etc, where systemd-sysusers makes the service's user.
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/statoverride"
# The root holds no libraries, so their dependencies cannot be met there; the maintainer scripts
# run here with DPKG_ROOT set.
install_deb() {
    dpkg --root="$root" --force-script-chrootless --force-depends -i "$1" >"$work/dpkg.log" 2>&1 ||
        {
            cat "$work/dpkg.log"
            fail "dpkg could not install $(basename "$1")"
        }
}
install_deb "$deb"

# No folder that holds an executable may be writable by anyone but root: a program replaced there
# would run as whoever starts it next.
while IFS= read -r -d '' program; do
    folder=$(dirname "$program")
    while [ "$folder" != "$root" ]; do
        owner_mode=$(stat -c '%u %a' "$folder")
        mode=${owner_mode#* }
        [ "${owner_mode% *}" = 0 ] || fail "${folder#"$root"} holds an executable and is not root's"
        (((8#$mode & 8#022) == 0)) ||
            fail "${folder#"$root"} holds an executable and is writable by others than root ($mode)"
        folder=$(dirname "$folder")
    done
done < <(find "$root" -path "$root/var/lib/dpkg" -prune -o -type f -perm /111 -print0)

programs=()
for launcher in "$root"/usr/bin/*; do
    name=$(basename "$launcher")
    programs+=("$name")
    target=$(readlink "$launcher") || fail "/usr/bin/$name is not a link"
    [[ $target == ../* ]] || fail "/usr/bin/$name is not a relative link: $target"
    program=$(realpath -m "$root/usr/bin/$target")
    [[ $program == "$root"/usr/lib/korvan12/* ]] || fail "/usr/bin/$name leads outside /usr/lib/korvan12"
    [ -f "$program" ] && [ -x "$program" ] || fail "/usr/bin/$name leads to no program"
    folder=$(dirname "$program")
    guide=$(readlink "$folder/korvan10.hlp") || fail "no guide link beside $name"
    [[ $guide == ../* ]] || fail "the guide link beside $name is not relative: $guide"
    cmp -s "$folder/$guide" "$source_dir/docs/guide/korvan10.html" ||
        fail "the guide beside $name is not the one in docs/guide"
    man=$root/usr/share/man/man1/$name.1.gz
    [ -f "$man" ] || fail "no manual page for $name"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null | grep . &&
        fail "the manual page of $name has warnings"
done
[ ${#programs[@]} -ge 2 ] || fail "the package holds only ${programs[*]}"
# The programming manual that korvan12-scpi's help names is the one the package installs.
if [ -x "$root/usr/lib/korvan12/korvan12-scpi" ]; then
    manual=$("$root/usr/lib/korvan12/korvan12-scpi" --help | grep -o '/usr/share/doc/[^ ;]*' || true)
    [ -n "$manual" ] && [ -f "$root$manual" ] ||
        fail "the help of korvan12-scpi names no manual the package holds: '$manual'"
fi

# The bench's settings: shared by group lp in /var/lib, reached from beside the real tester.
state=$root/var/lib/korvan12
[ "$(stat -c '%U:%G %a' "$state")" = "root:lp 2775" ] ||
    fail "/var/lib/korvan12 is $(stat -c '%U:%G %a' "$state"), not root:lp 2775"
[ "$(stat -c '%U:%G %a' "$state/korvan12.ini")" = "root:lp 664" ] ||
    fail "the shared settings file is $(stat -c '%U:%G %a' "$state/korvan12.ini")"
[ -z "$(find "$state" -type f -perm /111)" ] || fail "/var/lib/korvan12 holds an executable"
[ "$(readlink "$root/usr/lib/korvan12/korvan12.ini")" = /var/lib/korvan12/korvan12.ini ] ||
    fail "no link to the shared settings beside korvan12"
[ ! -e "$root/usr/lib/korvan12/sim/korvan12.ini" ] || fail "korvan12-sim keeps settings beside itself"

for entry in "$root"/usr/share/applications/*.desktop; do
    desktop-file-validate "$entry" || fail "$(basename "$entry") is not a valid desktop entry"
    exec_name=$(sed -n 's/^Exec=//p' "$entry")
    [ -L "$root/usr/bin/$exec_name" ] || fail "$(basename "$entry") starts $exec_name, no launcher"
done
for size in 32x32 48x48 128x128; do
    [ -f "$root/usr/share/icons/hicolor/$size/apps/korvan12.png" ] || fail "no $size icon"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/korvan12.svg" ] || fail "no scalable icon"
for metainfo in "$root"/usr/share/metainfo/*.xml; do
    appstreamcli validate --no-net "$metainfo" >"$work/appstream" 2>&1 || {
        cat "$work/appstream"
        fail "$(basename "$metainfo") does not validate"
    }
done

# The installed program starts and keeps running until it is stopped.
set +e
QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/lib/korvan12/sim/korvan12-sim" >/dev/null 2>&1
status=$?
set -e
[ $status -eq 124 ] || fail "the installed korvan12-sim ended by itself with status $status"

# An upgrade keeps the operators' settings and the administrator's mode for their folder.
printf '[Setup]\nPort=LPT2\nAddress=100\n' >"$state/korvan12.ini"
dpkg-statoverride --root "$root" --update --add root lp 2770 /var/lib/korvan12
dpkg-deb -R "$deb" "$work/next"
sed -i 's/^Version: .*/&+next1/' "$work/next/DEBIAN/control"
dpkg-deb -b "$work/next" "$work/next.deb" >/dev/null
install_deb "$work/next.deb"
[ "$(dpkg-query --root="$root" -W -f='${Version}' korvan12)" = "$(dpkg-deb -f "$deb" Version)+next1" ] ||
    fail "the upgrade was not installed"
[ "$(cat "$state/korvan12.ini")" = $'[Setup]\nPort=LPT2\nAddress=100' ] ||
    fail "the upgrade changed the shared settings"
[ "$(stat -c '%U:%G %a' "$state")" = "root:lp 2770" ] || fail "the upgrade ignored dpkg-statoverride: $(stat -c "%U:%G %a" "$state")"
dpkg-statoverride --root "$root" --remove /var/lib/korvan12

# The close box's remedy for a settings folder removed by hand: reinstalling makes it again.
rm -rf "$state"
install_deb "$work/next.deb"
[ "$(stat -c '%U:%G %a' "$state")" = "root:lp 2775" ] ||
    fail "a reinstall left /var/lib/korvan12 as $(stat -c '%U:%G %a' "$state" 2>&1)"
[ "$(stat -c '%U:%G %a' "$state/korvan12.ini")" = "root:lp 664" ] ||
    fail "a reinstall did not make the shared settings file again"

# Remove keeps the settings, purge takes everything.
dpkg --root="$root" --force-script-chrootless -r korvan12 >/dev/null 2>&1 || fail "remove failed"
[ -f "$state/korvan12.ini" ] || fail "remove took the shared settings"
dpkg --root="$root" --force-script-chrootless -P korvan12 >/dev/null 2>&1 || fail "purge failed"
left=$(find "$root" -path "$root/var/lib/dpkg" -prune -o -path '*korvan12*' -print)
[ -z "$left" ] || fail "purge left: $left"

# An upgrade from 0.1.0, whose programs kept their settings beside them in /opt/korvan12, takes the
# real tester's settings over and clears the old folders; a link planted there is not followed.
old_package() {
    rm -rf "$work/old"
    mkdir -p "$work/old/DEBIAN" "$work/old/opt/korvan12/sim"
    printf '#!/bin/sh\n' >"$work/old/opt/korvan12/korvan12"
    cp "$work/old/opt/korvan12/korvan12" "$work/old/opt/korvan12/sim/korvan12-sim"
    chmod 755 "$work/old/opt/korvan12/korvan12" "$work/old/opt/korvan12/sim/korvan12-sim"
    printf 'Package: korvan12\nVersion: 0.1.0-1\nArchitecture: all\nMaintainer: x <x@x.invalid>\nDescription: old\n' \
        >"$work/old/DEBIAN/control"
    dpkg-deb -b "$work/old" "$work/old.deb" >/dev/null
}
old_package
for kind in file link; do
    rm -rf "$root"
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
    touch "$root/var/lib/dpkg/status"
    install_deb "$work/old.deb"
    printf 'secret\n' >"$work/secret"
    if [ $kind = file ]; then
        printf '[Setup]\nPort=LPT2\nAddress=77\n' >"$root/opt/korvan12/korvan12.ini"
        expected=$'[Setup]\nPort=LPT2\nAddress=77'
    else
        ln -s "$work/secret" "$root/opt/korvan12/korvan12.ini"
        expected=
    fi
    printf 'x' >"$root/opt/korvan12/korvan12.ini.Ab12Cd"
    printf '[Setup]\nPort=\n' >"$root/opt/korvan12/sim/korvan12.ini"
    install_deb "$deb"
    [ "$(cat "$root/var/lib/korvan12/korvan12.ini")" = "$expected" ] ||
        fail "the upgrade from 0.1.0 with a $kind for settings gave: $(cat "$root/var/lib/korvan12/korvan12.ini")"
    [ ! -e "$root/opt/korvan12" ] || fail "the upgrade from 0.1.0 left $(find "$root/opt")"
done

echo "package $(basename "$deb") is lintian-clean, installs, upgrades and purges; programs: ${programs[*]}"
