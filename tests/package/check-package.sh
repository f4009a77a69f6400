#!/usr/bin/env bash
# Checks the Debian packages that scripts/build-packages.sh built into DEBS_DIR: lintian --pedantic
# without a tag; a package per program, each depending on what its program links (the server on no
# Qt, no X11 and no fonts), the service's maintainer scripts debhelper's; then installs them into a
# temporary root and checks what lands where, for every program (each launcher in /usr/bin): a
# relative launcher, the program in a folder that only root can write, the guide beside the
# windows, a manual page in the program's package; the bench's shared settings folder and the link
# to its file; the desktop entries and the AppStream metadata; that an upgrade keeps the settings
# and an administrator's dpkg-statoverride, and that a purge leaves nothing. It starts the
# installed simulated program for a moment. Then the upgrades from 0.1.0 and from the single
# package 0.2.0-1 (tests/package/korvan12-0.2.0-1/), in both orders dpkg may unpack them in, into a
# merged-/usr root: the settings and every file kept, the old package upgraded, never removed.
# Usage: check-package.sh DEBS_DIR        Exit 77 (skipped) when not run as root.
set -euo pipefail
debs=$(cd "$1" && pwd)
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

changes=$(ls "$debs"/korvan12_*.changes)
version=$(dpkg-parsechangelog -l "$source_dir/debian/changelog" -S Version)
# The packages by name, without the debug symbols' (which dh_strip makes for every program).
declare -A deb
for file in "$debs"/*_"$version"_*.deb; do
    name=$(dpkg-deb -f "$file" Package)
    [[ $name == *-dbgsym ]] && continue
    deb[$name]=$file
done
packages="korvan12 korvan12-cli korvan12-scope korvan12-scpi korvan12-sim korvan12-tester"
[ "$(printf '%s\n' "${!deb[@]}" | sort | paste -sd' ')" = "$packages" ] ||
    fail "the packages are ${!deb[*]}, not $packages"
for name in $packages; do
    [ "$name" = korvan12 ] || ls "$debs/$name-dbgsym_$version"_*.deb >/dev/null 2>&1 ||
        fail "no debug symbols for $name"
done

# No lintian tag at all, pedantic and informational ones included. An override, should one be
# needed, goes into debian/ with the reason beside the tag.
lintian --pedantic --info --fail-on error,warning,info,pedantic "$changes" >"$work/lintian" 2>&1 || {
    cat "$work/lintian"
    fail "lintian reports tags"
}
! grep -E '^[EWIPX]: ' "$work/lintian" || fail "lintian reports tags"

# What each package needs is what its programs link, and the server links no desktop.
depends() { dpkg-deb -f "${deb[$1]}" Depends; }
for name in korvan12-tester korvan12-sim korvan12-scope; do
    for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 fonts-dejavu-core; do
        [[ $(depends $name) == *"$lib"* ]] || fail "$name's Depends lacks $lib: $(depends $name)"
    done
done
for lib in libqt6gui6 libqt6svg6 libzip4 fonts-dejavu-core; do
    [[ $(depends korvan12-cli) == *"$lib"* ]] || fail "korvan12-cli's Depends lacks $lib: $(depends korvan12-cli)"
done
[[ $(depends korvan12-scpi) == *"libavahi-client3"*"libstdc++6"* ]] ||
    fail "korvan12-scpi's Depends lacks its libraries: $(depends korvan12-scpi)"
# Its web side's library, found by dh_shlibdeps.
[[ $(depends korvan12-scpi) == *"libmicrohttpd12"* ]] ||
    fail "korvan12-scpi's Depends lacks libmicrohttpd12: $(depends korvan12-scpi)"
[[ $(depends korvan12-scpi) == *"systemd | systemd-standalone-sysusers"* ]] ||
    fail "korvan12-scpi's Depends lacks the maker of its user: $(depends korvan12-scpi)"
! grep -Eo '(libqt|libx11|libxcb|libgl|fonts-)[^ ,]*' <<<"$(depends korvan12-scpi)" ||
    fail "korvan12-scpi depends on the desktop: $(depends korvan12-scpi)"
[ "$(dpkg-deb -f "${deb[korvan12]}" Architecture)" = all ] && [ -z "$(depends korvan12)" ] ||
    fail "the shared package korvan12 is not one for every machine, without dependencies"
for name in $packages; do
    [ "$name" = korvan12 ] && continue
    # Every program needs the shared part at its own version: so a program is never installed
    # beside 0.2.0-1, which would then be removed and, with its postrm, take the settings.
    [[ $(depends $name) == *"korvan12 (= $version)"* ]] || fail "$name does not depend on korvan12 (= $version)"
    for field in Breaks Replaces; do
        [ "$(dpkg-deb -f "${deb[$name]}" $field)" = "korvan12 (<< 0.2.0-2~)" ] ||
            fail "$name's $field is not korvan12 (<< 0.2.0-2~), which held its files before"
    done
done

# No file carries a set-id bit, and only the programs are executable.
for name in $packages; do
    dpkg-deb -c "${deb[$name]}" | awk '{ print $1, $6 }' >"$work/modes"
    ! grep -E '^.{3}[sS]|^.{6}[sS]' "$work/modes" || fail "$name holds a set-id file"
    odd=$(grep -E '^-..[xX]|^-.....[xX]|^-........[xX]' "$work/modes" | cut -d' ' -f2 |
        grep -vxE '\./usr/lib/korvan12/(korvan12|korvan12-cli|korvan12-scpi|korvan12-scope|sim/korvan12-sim)' || true)
    [ -z "$odd" ] || fail "$name holds executable data files: $odd"
done

# The service's maintainer scripts are debhelper's: its user made (dh_installsysusers) before the
# unit is started (dh_installsystemd, installed and not enabled), stopped on removal, forgotten on
# purge.
script() { dpkg-deb --ctrl-tarfile "${deb[$1]}" | tar -xO "./$2"; }
postinst=$(script korvan12-scpi postinst)
line_of() { grep -n -m 1 -- "$1" <<<"$postinst" | cut -d: -f1; }
[ -n "$(line_of 'dh_installsysusers')" ] && [ -n "$(line_of 'systemd-sysusers.*korvan12-scpi.conf')" ] ||
    fail "korvan12-scpi's postinst does not make its user"
[ -n "$(line_of 'deb-systemd-invoke $_dh_action')" ] || fail "korvan12-scpi's postinst does not (re)start it"
[ "$(line_of 'systemd-sysusers')" -lt "$(line_of 'deb-systemd-invoke')" ] ||
    fail "korvan12-scpi's postinst starts the service before it makes its user"
grep -q "if deb-systemd-helper --quiet was-enabled 'korvan12-scpi.service'" <<<"$postinst" ||
    fail "korvan12-scpi's postinst enables the service where it was not enabled"
grep -q "deb-systemd-invoke stop 'korvan12-scpi.service'" <<<"$(script korvan12-scpi prerm)" ||
    fail "korvan12-scpi's prerm does not stop the service"
grep -q "deb-systemd-helper purge 'korvan12-scpi.service'" <<<"$(script korvan12-scpi postrm)" ||
    fail "korvan12-scpi's postrm does not forget the service on purge"
for name in $packages; do
    for kind in postinst prerm postrm; do
        [ "$name" = korvan12-scpi ] && continue
        ! script "$name" $kind 2>/dev/null | grep -q 'korvan12-scpi' ||
            fail "$name's $kind touches the service"
    done
done
[ "$(dpkg-deb -c "${deb[korvan12-scpi]}" | awk '{print $6}' | grep -E 'systemd/system/|sysusers.d/')" = \
    "./usr/lib/systemd/system/
./usr/lib/systemd/system/korvan12-scpi.service
./usr/lib/sysusers.d/
./usr/lib/sysusers.d/korvan12-scpi.conf" ] || fail "the unit or the user's file is not where 0.2.0-1 had it"

root=$work/root
# A root has its /etc, where systemd-sysusers makes the service's user; MERGED makes /bin, /sbin and
# /lib the links into /usr that a Debian 12 system has.
new_root() {
    rm -rf "$root"
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc" "$root/usr"
    touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/statoverride"
    if [ "${1:-}" = merged ]; then
        for dir in bin sbin lib; do
            mkdir -p "$root/usr/$dir"
            ln -s "usr/$dir" "$root/$dir"
        done
    fi
}
new_root
# The root holds no libraries, so their dependencies cannot be met there; the maintainer scripts
# run here with DPKG_ROOT set. Several packages at once, in the order given, as apt hands them to
# dpkg (which may deconfigure a package that one of them breaks until its new version comes).
install_debs() {
    dpkg --root="$root" --force-script-chrootless --force-depends --auto-deconfigure -i "$@" \
        >"$work/dpkg.log" 2>&1 || {
        cat "$work/dpkg.log"
        fail "dpkg could not install $(basename -a "$@" | paste -sd' ')"
    }
}
all_debs() { for name in $packages; do echo "${deb[$name]}"; done; }
mapfile -t every < <(all_debs)
install_debs "${every[@]}"
# Which package holds a path in the root.
owner() { dpkg-query --root="$root" -S "$1" 2>/dev/null | cut -d: -f1; }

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

# Each program with its launcher, its manual page and (for the windows) its guide in its own
# package.
declare -A package_of=([korvan12]=korvan12-tester [korvan12-sim]=korvan12-sim [korvan12-cli]=korvan12-cli
    [korvan12-scpi]=korvan12-scpi [korvan12-scope]=korvan12-scope)
programs=()
for launcher in "$root"/usr/bin/*; do
    name=$(basename "$launcher")
    programs+=("$name")
    [ -n "${package_of[$name]:-}" ] || fail "/usr/bin/$name is no program of ours"
    for path in "/usr/bin/$name" "/usr/share/man/man1/$name.1.gz"; do
        [ "$(owner "$path")" = "${package_of[$name]}" ] ||
            fail "$path is in $(owner "$path"), not in ${package_of[$name]}"
    done
    target=$(readlink "$launcher") || fail "/usr/bin/$name is not a link"
    [[ $target == ../* ]] || fail "/usr/bin/$name is not a relative link: $target"
    program=$(realpath -m "$root/usr/bin/$target")
    [[ $program == "$root"/usr/lib/korvan12/* ]] || fail "/usr/bin/$name leads outside /usr/lib/korvan12"
    [ -f "$program" ] && [ -x "$program" ] || fail "/usr/bin/$name leads to no program"
    folder=$(dirname "$program")
    [ "$(owner "${program#"$root"}")" = "${package_of[$name]}" ] ||
        fail "${program#"$root"} is in $(owner "${program#"$root"}"), not in ${package_of[$name]}"
    # The windows' help opens the guide beside them.
    if [ "$name" = korvan12 ] || [ "$name" = korvan12-sim ]; then
        guide=$(readlink "$folder/korvan10.hlp") || fail "no guide link beside $name"
        [[ $guide == ../* ]] || fail "the guide link beside $name is not relative: $guide"
        cmp -s "$folder/$guide" "$source_dir/docs/guide/korvan10.html" ||
            fail "the guide beside $name is not the one in docs/guide"
        [ "$(owner "${folder#"$root"}/korvan10.hlp")" = "${package_of[$name]}" ] ||
            fail "the guide link beside $name is not in ${package_of[$name]}"
    fi
    man=$root/usr/share/man/man1/$name.1.gz
    [ -f "$man" ] || fail "no manual page for $name"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$man" 2>&1 >/dev/null | grep . &&
        fail "the manual page of $name has warnings"
done
[ ${#programs[@]} -eq ${#package_of[@]} ] || fail "the packages hold only ${programs[*]}"
# The programming manual that korvan12-scpi's help names is the one the package installs.
if [ -x "$root/usr/lib/korvan12/korvan12-scpi" ]; then
    manual=$("$root/usr/lib/korvan12/korvan12-scpi" --help | grep -o '/usr/share/doc/[^ ;]*' || true)
    [ -n "$manual" ] && [ -f "$root$manual" ] && [ "$(owner "$manual")" = korvan12-scpi ] ||
        fail "the help of korvan12-scpi names no manual its package holds: '$manual'"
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
    [ "$(owner "${entry#"$root"}")" = "${package_of[$exec_name]}" ] ||
        fail "$(basename "$entry") is not in ${package_of[$exec_name]}, with its program"
done
[ "$(ls "$root"/usr/share/applications | paste -sd' ')" = "korvan12-scope.desktop korvan12-sim.desktop korvan12.desktop" ] ||
    fail "the desktop entries are $(ls "$root"/usr/share/applications | paste -sd' ')"
for size in 32x32 48x48 128x128; do
    [ -f "$root/usr/share/icons/hicolor/$size/apps/korvan12.png" ] || fail "no $size icon"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/korvan12.svg" ] || fail "no scalable icon"
for metainfo in "$root"/usr/share/metainfo/*.xml; do
    # Each names the desktop entries of its own package.
    for launchable in $(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo"); do
        [ "$(owner "/usr/share/applications/$launchable")" = "$(owner "${metainfo#"$root"}")" ] ||
            fail "$(basename "$metainfo") names $launchable of another package"
    done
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
next=()
for name in $packages; do
    rm -rf "$work/next"
    dpkg-deb -R "${deb[$name]}" "$work/next"
    sed -i 's/^Version: .*/&+next1/; s/^\(Depends:.*korvan12 (= [^)]*\))/\1+next1)/' "$work/next/DEBIAN/control"
    dpkg-deb --root-owner-group -b "$work/next" "$work/$name-next.deb" >/dev/null
    next+=("$work/$name-next.deb")
done
install_debs "${next[@]}"
for name in $packages; do
    [ "$(dpkg-query --root="$root" -W -f='${Version}' "$name")" = "$version+next1" ] ||
        fail "the upgrade of $name was not installed"
done
[ "$(cat "$state/korvan12.ini")" = $'[Setup]\nPort=LPT2\nAddress=100' ] ||
    fail "the upgrade changed the shared settings"
[ "$(stat -c '%U:%G %a' "$state")" = "root:lp 2770" ] || fail "the upgrade ignored dpkg-statoverride: $(stat -c "%U:%G %a" "$state")"
dpkg-statoverride --root "$root" --remove /var/lib/korvan12

# The close box's remedy for a settings folder removed by hand: reinstalling makes it again.
rm -rf "$state"
install_debs "$work/korvan12-next.deb"
[ "$(stat -c '%U:%G %a' "$state")" = "root:lp 2775" ] ||
    fail "a reinstall left /var/lib/korvan12 as $(stat -c '%U:%G %a' "$state" 2>&1)"
[ "$(stat -c '%U:%G %a' "$state/korvan12.ini")" = "root:lp 664" ] ||
    fail "a reinstall did not make the shared settings file again"

# Removing the programs keeps the settings, and so does removing them all; purge takes everything.
# shellcheck disable=SC2086
dpkg --root="$root" --force-script-chrootless -r ${packages#korvan12 } >/dev/null 2>&1 || fail "remove failed"
[ -f "$state/korvan12.ini" ] || fail "removing the programs took the shared settings"
# shellcheck disable=SC2086
dpkg --root="$root" --force-script-chrootless -P ${packages#korvan12 } >/dev/null 2>&1 || fail "purge failed"
[ -f "$state/korvan12.ini" ] || fail "purging the programs took the shared settings"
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
    new_root
    install_debs "$work/old.deb"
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
    install_debs "${every[@]}"
    [ "$(cat "$root/var/lib/korvan12/korvan12.ini")" = "$expected" ] ||
        fail "the upgrade from 0.1.0 with a $kind for settings gave: $(cat "$root/var/lib/korvan12/korvan12.ini")"
    [ ! -e "$root/opt/korvan12" ] || fail "the upgrade from 0.1.0 left $(find "$root/opt")"
done

# An upgrade from the single package 0.2.0-1 on a merged-/usr system, with the shared package
# unpacked first and last (apt may order them either way): the old package is upgraded by the new
# korvan12, never removed (its postrm would take the settings on purge), every path it installed is
# still there and held by a new package, and the settings keep their text, mode and group. Then
# only the headless server over 0.2.0-1, and its purge afterwards: the settings stay the shared
# package's.
bash "$source_dir/tests/package/make-old-package.sh" "$debs" "$work/korvan12-0.2.deb"
settings=$'[Setup]\nPort=LPT2\nAddress=152'
old_install() {
    new_root merged
    install_debs "$work/korvan12-0.2.deb"
    printf '%s\n' "$settings" >"$state/korvan12.ini"
    [ "$(stat -c '%U:%G %a' "$state/korvan12.ini")" = "root:lp 664" ] || fail "0.2.0-1 did not set up its settings"
}
kept() { # WHAT: the settings as 0.2.0-1 left them, and the old package upgraded
    [ "$(cat "$state/korvan12.ini")" = "$settings" ] || fail "$1 changed the settings: $(cat "$state/korvan12.ini" 2>&1)"
    [ "$(stat -c '%U:%G %a' "$state" "$state/korvan12.ini" | paste -sd' ')" = "root:lp 2775 root:lp 664" ] ||
        fail "$1 left the settings as $(stat -c '%U:%G %a' "$state" "$state/korvan12.ini" | paste -sd' ')"
    [ "$(dpkg-query --root="$root" -W -f='${Version} ${db:Status-Abbrev}' korvan12)" = "$version ii " ] ||
        fail "$1 left korvan12 at $(dpkg-query --root="$root" -W -f='${Version} ${db:Status-Abbrev}' korvan12)"
}
rest=()
for name in $packages; do [ "$name" = korvan12 ] || rest+=("${deb[$name]}"); done
for order in first last; do
    old_install
    if [ $order = first ]; then install_debs "${deb[korvan12]}" "${rest[@]}"; else install_debs "${rest[@]}" "${deb[korvan12]}"; fi
    kept "the upgrade from 0.2.0-1 (korvan12 unpacked $order)"
    while read -r kind path _; do
        [ "$kind" = dir ] && continue
        [ -e "$root$path" ] || [ -L "$root$path" ] || fail "the upgrade from 0.2.0-1 (korvan12 $order) lost $path"
        [ -n "$(owner "$path")" ] || fail "no package holds $path after the upgrade from 0.2.0-1"
    done <"$source_dir/tests/package/korvan12-0.2.0-1/contents"
done
old_install
install_debs "${deb[korvan12]}" "${deb[korvan12-scpi]}"
kept "korvan12-scpi over 0.2.0-1"
for program in korvan12 korvan12-sim korvan12-cli korvan12-scope; do
    [ ! -e "$root/usr/bin/$program" ] || fail "korvan12-scpi over 0.2.0-1 left $program"
done
[ -f "$root/usr/lib/systemd/system/korvan12-scpi.service" ] || fail "korvan12-scpi over 0.2.0-1 has no unit"
dpkg --root="$root" --force-script-chrootless -P korvan12-scpi >/dev/null 2>&1 || fail "purge of korvan12-scpi failed"
kept "korvan12-scpi's purge after the upgrade from 0.2.0-1"

echo "packages $packages are lintian-clean, install, upgrade (from 0.1.0 and 0.2.0-1 too) and purge; programs: ${programs[*]}"
