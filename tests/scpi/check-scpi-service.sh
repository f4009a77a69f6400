#!/usr/bin/env bash
# The service's unit as systemd rates its sandbox, offline: 2.0 or lower on systemd's scale of
# exposure (0 the most confined, 10 not confined at all), and the options the service relies on;
# then the package's maintainer scripts against what dh_installsystemd generates for the unit and
# dh_installsysusers for its user.
# Usage: check-scpi-service.sh UNIT_FILE
set -euo pipefail
unit=$1
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIPPED: systemd-analyze is missing; install the package systemd (scripts/install-deps.sh does)"
    exit 77
fi
fail() {
    echo "FAILED: $*"
    exit 1
}
report=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1) || true
echo "$report" | grep -v '✓' || true
level=$(echo "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$level" ] || fail "systemd-analyze gave no exposure level"
awk -v level="$level" 'BEGIN { exit !(level <= 2.0) }' || fail "exposure $level is above 2.0"
for option in DynamicUser=yes SupplementaryGroups=lp 'DeviceAllow=char-ppdev rw' \
    DevicePolicy=closed ProtectSystem=strict CapabilityBoundingSet= NoNewPrivileges=yes \
    'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' IPAddressDeny=any \
    IPAddressAllow=localhost 'ExecStart=/usr/bin/korvan12-scpi --idle-timeout 600' Restart=on-failure \
    RestartPreventExitStatus=2; do
    grep -qx "$option" "$unit" || fail "the unit lacks $option"
done
echo "exposure $level (at most 2.0)"

# ppdev's devices by their numbers too, for a ppdev loaded after the service started: systemd
# resolves char-ppdev only at the start.
for minor in $(seq 0 15); do
    grep -qx "DeviceAllow=/dev/char/99:$minor rw" "$unit" || fail "the unit lacks DeviceAllow=/dev/char/99:$minor rw"
done

# Restarts are for crashes, and bounded: a crash loop ends in the failed state. The limits belong
# to [Unit]; systemd ignores them, with a warning only, in [Service].
limits=$(sed -n '/^\[Unit\]/,/^\[/p' "$unit" | grep -E '^StartLimit(IntervalSec|Burst)=[0-9]+$' | wc -l)
[ "$limits" -eq 2 ] || fail "the unit's [Unit] section does not bound its restarts (StartLimitIntervalSec=, StartLimitBurst=)"
verify=$(systemd-analyze verify --man=no "$unit" 2>&1 | grep -v 'korvan12-scpi.*No such file' || true)
[ -z "$verify" ] || { echo "$verify"; fail "systemd-analyze verify complains"; }

# The package handles the service as Debian's own packages handle theirs: its maintainer scripts
# carry, word for word, what dh_installsystemd --no-enable generates for this unit (installed, not
# enabled; stopped on removal; restarted after an upgrade when it runs; forgotten on purge). They
# are generated again here, by the installed debhelper in a throwaway debian/ folder, and each
# generated section must stand in the script of the same name, the debhelper version in the
# marker lines aside. What they do under a booted systemd is tests/systemd/'s.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v dh_installsystemd >/dev/null; then
    echo "SKIPPED: dh_installsystemd is missing; install the package debhelper (scripts/install-deps.sh does)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/debian/korvan12/lib/systemd/system"
cp "$unit" "$work/debian/korvan12/lib/systemd/system/korvan12-scpi.service"
printf 'Source: korvan12\nMaintainer: x <x@x.invalid>\nBuild-Depends: debhelper-compat (= 13)\n\nPackage: korvan12\nArchitecture: any\nDescription: x\n x\n' \
    >"$work/debian/control"
# The service's user first, as debhelper's sequence runs dh_installsysusers before
# dh_installsystemd: made before the service is started.
cp "$source_dir/packaging/korvan12-scpi.sysusers" "$work/debian/korvan12.korvan12-scpi.sysusers"
(cd "$work" && dh_installsysusers --name=korvan12-scpi && dh_installsystemd --no-enable) \
    >"$work/dh.log" 2>&1 || {
    cat "$work/dh.log"
    fail "dh_installsysusers or dh_installsystemd failed"
}
unversioned() { sed 's|\(dh_installsystemd\|dh_installsysusers\)/[^ ]*$|\1|' "$@"; }
# What debhelper generated for a script, in the two places it keeps it (the service's sections
# apart from the others); each must stand whole in our script.
generated_files() {
    local file
    for file in "$work/debian/.debhelper/generated/korvan12/$1.service" \
        "$work/debian/korvan12.$1.debhelper"; do
        [ ! -f "$file" ] || echo "$file"
    done
}
generated_for() {
    local file
    for file in $(generated_files "$1"); do
        cat "$file"
    done
}
for script in postinst prerm postrm; do
    [ -n "$(generated_for $script)" ] || fail "debhelper generated nothing for $script"
    ours=$(unversioned "$source_dir/packaging/$script")
    for file in $(generated_files $script); do
        generated=$(unversioned "$file")
        [[ $ours == *"$generated"* ]] || {
            echo "debhelper generates for $script:"
            echo "$generated"
            fail "packaging/$script does not carry what debhelper generates"
        }
    done
done
# The user is made before the service is started or restarted.
[ "$(grep -n 'systemd-sysusers' "$source_dir/packaging/postinst" | head -n 1 | cut -d: -f1)" -lt \
    "$(grep -n 'deb-systemd-invoke' "$source_dir/packaging/postinst" | head -n 1 | cut -d: -f1)" ] ||
    fail "packaging/postinst starts the service before it makes its user"
# The only lines that touch the service are debhelper's.
for script in postinst prerm postrm; do
    ! grep -v '^\s*#' "$source_dir/packaging/$script" | grep -E 'systemctl|deb-systemd|sysusers|korvan12-scpi' |
        grep -qvxF -f <(generated_for $script) || fail "packaging/$script touches the service beyond debhelper's lines"
done
echo "the maintainer scripts carry what dh_installsysusers and dh_installsystemd --no-enable generate"
