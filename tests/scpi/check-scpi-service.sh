#!/usr/bin/env bash
# The service's unit as systemd rates its sandbox, offline: 2.0 or lower on systemd's scale of
# exposure (0 the most confined, 10 not confined at all), and the options the service relies on.
# (The maintainer scripts are debhelper's own: tests/package/check-package.sh checks them.)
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

# No start limit: an administrator restarts the service after each change of port or address, and
# systemd's limit (its default one too) would refuse a restart after a few of them. The setting
# belongs to [Unit]; systemd ignores it, with a warning only, in [Service].
[ "$(sed -n '/^\[Unit\]/,/^\[/p' "$unit" | grep -c '^StartLimitIntervalSec=0$')" -eq 1 ] ||
    fail "the unit's [Unit] section does not lift the start limit (StartLimitIntervalSec=0)"
! grep -q '^StartLimitBurst=' "$unit" || fail "the unit sets StartLimitBurst="
verify=$(systemd-analyze verify --man=no "$unit" 2>&1 | grep -v 'korvan12-scpi.*No such file' || true)
[ -z "$verify" ] || { echo "$verify"; fail "systemd-analyze verify complains"; }

echo "the unit is confined, restarted after a crash, and never refuses a restart"
