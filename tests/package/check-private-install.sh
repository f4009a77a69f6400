#!/usr/bin/env bash
# Installs a build the ways an install without the package is made, and checks where the
# settings go: only an install under /usr (the machine's, the package's prefix) has the bench's
# shared settings layout; any other prefix is a private install whose programs keep their settings
# beside themselves, whatever prefix the tree was configured with.
# 1. `cmake --install BUILD --prefix ~/.local` into a private prefix;
# 2. `DESTDIR=... cmake --install BUILD` into the prefix the tree was configured with (/usr/local
#    in the presets and in a plain configure);
# 3. `DESTDIR=... cmake --install BUILD --prefix /usr`, the machine's install.
# Each time: the programs in their folders with the guide beside them, relative launchers.
# Usage: check-private-install.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAILED: $*"
    exit 1
}

# ROOT PREFIX SHARED(yes|no): what an install into ROOT/PREFIX holds.
check() {
    local root=$1 prefix=$2 shared=$3 at=$1$2
    for program in lib/korvan12/korvan12 lib/korvan12/sim/korvan12-sim; do
        [ -f "$at/$program" ] && [ -x "$at/$program" ] || fail "no $prefix/$program"
        [ -f "$(dirname "$at/$program")/korvan10.hlp" ] || fail "no guide beside $prefix/$program"
    done
    for launcher in "$at"/bin/*; do
        target=$(readlink "$launcher") || fail "$prefix/bin/$(basename "$launcher") is no link"
        [[ $target == ../* ]] || fail "$prefix/bin/$(basename "$launcher") leads to $target"
        [ -x "$launcher" ] || fail "$prefix/bin/$(basename "$launcher") leads to no program"
    done
    [ ! -e "$at/lib/korvan12/sim/korvan12.ini" ] || fail "a settings file beside korvan12-sim"
    if [ "$shared" = yes ]; then
        [ -d "$root/var/lib/korvan12" ] || fail "no /var/lib/korvan12 in an install under /usr"
        [ "$(readlink "$at/lib/korvan12/korvan12.ini")" = /var/lib/korvan12/korvan12.ini ] ||
            fail "no link to the shared settings beside korvan12 in an install under /usr"
    else
        [ -z "$(find "$root" -path '*/var*' -print -quit)" ] ||
            fail "an install into $prefix made $(find "$root" -path '*/var*' -print -quit)"
        [ ! -e "$at/lib/korvan12/korvan12.ini" ] && [ ! -L "$at/lib/korvan12/korvan12.ini" ] ||
            fail "a settings link beside korvan12 in an install into $prefix"
    fi
}

private=$work/private/home/user/.local
cmake --install "$build" --prefix "$private" >"$work/log" 2>&1 || {
    cat "$work/log"
    fail "the install into a private prefix failed"
}
check "$work/private" /home/user/.local no

configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
DESTDIR=$work/configured cmake --install "$build" >"$work/log" 2>&1 || {
    cat "$work/log"
    fail "the install into the configured prefix $configured failed"
}
check "$work/configured" "$configured" "$([ "$configured" = /usr ] && echo yes || echo no)"
DESTDIR=$work/machine cmake --install "$build" --prefix /usr >"$work/log" 2>&1 || {
    cat "$work/log"
    fail "the install into /usr failed"
}
check "$work/machine" /usr yes
echo "private install, install into the configured prefix $configured and into /usr: settings as expected"
